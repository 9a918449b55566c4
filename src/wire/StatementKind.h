#pragma once

#include <string>

namespace zabros::wire {

/// The module's SELECT test: the text, with the characters of code 32 and
/// below trimmed from both ends, begins with "select " in any letter case.
/// It decides the "z" field the module sends and the log's kind the gateway
/// writes.
bool isSelectStatement(const std::string &q);

} // namespace zabros::wire
