#pragma once

#include "platform/Params.h"

#include <string>
#include <vector>

namespace zabros {

/// One ":" token of a statement text outside quoted literals: an escaped
/// colon ("::"), or a parameter marker with its name (quotes removed when the
/// name is written in quotes). The name may be empty (a colon before a
/// delimiter, at the end, or before nothing but quotes): it is still a
/// parameter, so that the positions after it do not shift.
struct ParamMarker {
    std::size_t begin = 0; ///< position of the colon
    std::size_t end = 0;   ///< one past the marker
    bool escapedColon = false;
    std::string name;
};

/// Every ":" token in text order, by the rules the statements rely on (their
/// parameters are set by position).
std::vector<ParamMarker> findParamMarkers(const std::string &text);

/// The names of the parameters of a statement text, in the order they
/// appear, one entry per occurrence (":X" markers outside quoted literals,
/// empty names included; "::" is an escaped colon).
std::vector<std::string> parseParamNames(const std::string &text);

/// Empties `params` and fills it from the statement text.
void rebuildParams(const std::string &text, Params &params);

} // namespace zabros
