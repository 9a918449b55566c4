#pragma once

#include "DateTime.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zabros {

using Bytes = std::vector<std::uint8_t>;

/// A dynamically typed value of a field or parameter: empty (never assigned),
/// null, integer, float, boolean, text (UTF-8), date-time or bytes.
class Variant
{
public:
    struct Null {
        friend bool operator==(Null, Null) { return true; }
    };

    Variant() = default;
    static Variant null() { Variant v; v.m_value = Null{}; return v; }
    Variant(std::int32_t v) : m_value(static_cast<std::int64_t>(v)) {}
    Variant(std::int64_t v) : m_value(v) {}
    Variant(double v) : m_value(v) {}
    Variant(bool v) : m_value(v) {}
    Variant(std::string v) : m_value(std::move(v)) {}
    Variant(const char *v) : m_value(std::string(v)) {}
    Variant(DateTime v) : m_value(v) {}
    Variant(Bytes v) : m_value(std::move(v)) {}

    bool isEmpty() const { return std::holds_alternative<std::monostate>(m_value); }
    bool isNull() const { return std::holds_alternative<Null>(m_value); }
    /// Empty and null both count as "no value" for field reads.
    bool isEmptyOrNull() const { return isEmpty() || isNull(); }
    bool isInteger() const { return std::holds_alternative<std::int64_t>(m_value); }
    bool isFloat() const { return std::holds_alternative<double>(m_value); }
    bool isBool() const { return std::holds_alternative<bool>(m_value); }
    bool isString() const { return std::holds_alternative<std::string>(m_value); }
    bool isDateTime() const { return std::holds_alternative<DateTime>(m_value); }
    bool isBytes() const { return std::holds_alternative<Bytes>(m_value); }

    /// Conversions. Empty and null give 0, false, empty text or date 0. Text
    /// converts with the standard conversions and raises ConvertError
    /// ("'abc' is not a valid integer value", "... floating point value").
    std::int64_t toInt64() const;
    std::int32_t toInt32() const;
    double toDouble() const;
    bool toBool() const;
    /// The plain text form: integers in decimal, floats in the general form
    /// with at most 15 significant digits and the regional decimal separator
    /// (2.5 -> "2,5"), dates in the short date format (with a blank and the
    /// long time when there is a time of day), booleans "True"/"False".
    std::string toString() const;
    DateTime toDateTime() const;
    Bytes toBytes() const;

    const std::int64_t *ifInteger() const { return std::get_if<std::int64_t>(&m_value); }
    const double *ifFloat() const { return std::get_if<double>(&m_value); }
    const std::string *ifString() const { return std::get_if<std::string>(&m_value); }
    const DateTime *ifDateTime() const { return std::get_if<DateTime>(&m_value); }

    friend bool operator==(const Variant &a, const Variant &b) { return a.m_value == b.m_value; }

private:
    std::variant<std::monostate, Null, std::int64_t, double, bool, std::string, DateTime, Bytes> m_value;
};

/// The standard text-to-integer conversion into a signed 32-bit value:
/// optional blanks are not allowed, a leading sign is, "$"/"0x" hexadecimal is
/// accepted; anything else raises ConvertError "'%s' is not a valid integer value".
std::int32_t strToInt(const std::string &text);
/// The same rules into a signed 64-bit value.
std::int64_t strToInt64(const std::string &text);
/// The standard text-to-float conversion with the regional decimal separator
/// (blanks around the number allowed, no grouping); raises ConvertError
/// "'%s' is not a valid floating point value".
double strToFloat(const std::string &text);

} // namespace zabros
