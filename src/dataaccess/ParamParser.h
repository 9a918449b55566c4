#pragma once

#include "platform/Params.h"

#include <string>
#include <vector>

namespace zabros {

/// The names of the parameters of a statement text, in the order they
/// appear, one entry per occurrence (":X" markers outside quoted literals;
/// "::" is an escaped colon).
std::vector<std::string> parseParamNames(const std::string &text);

/// Empties `params` and fills it from the statement text.
void rebuildParams(const std::string &text, Params &params);

} // namespace zabros
