#pragma once

#include <string>

namespace zabros {

/// The "FileVersion" string of the version resource of the file at `path`
/// (UTF-8 path and result), in the string table its first translation names;
/// empty when the file, the resource, the table or the string is missing.
/// Never throws.
std::string GetFileVersionText(const std::string &path);

} // namespace zabros
