#pragma once

#include <string>

namespace zabros {

/// The statement text as the Firebird client library takes it: every
/// parameter marker that parseParamNames() finds (":NAME", ":"quoted"", a
/// bare ":" before a delimiter) becomes "?", in the same order, and an
/// escaped "::" becomes ":". Text inside quoted literals is left alone.
std::string positionalSql(const std::string &text);

} // namespace zabros
