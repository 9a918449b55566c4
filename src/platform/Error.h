#pragma once

#include <stdexcept>
#include <string>

namespace zabros {

/// Base of every error the project raises. `className()` names the error's
/// kind as the error log reports it ("Tipo de Erro").
class Error : public std::runtime_error
{
public:
    explicit Error(const std::string &message) : std::runtime_error(message) {}
    virtual std::string className() const { return "Error"; }
};

/// A text that does not convert to the number or date asked for.
class ConvertError : public Error
{
public:
    using Error::Error;
    std::string className() const override { return "ConvertError"; }
};

/// Failures of the in-memory dataset and of data packets.
class DatabaseError : public Error
{
public:
    using Error::Error;
    std::string className() const override { return "DatabaseError"; }
};

/// The class name of any exception, for the error log.
std::string errorClassName(const std::exception &e);

} // namespace zabros
