#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zabros {

/// Encodes form fields the way the gateway expects them. Each entry is
/// "name=value" (UTF-8); the value is converted to Windows-1252 and encoded
/// byte by byte: A-Z, a-z and 0-9 kept, a space as "+", every other byte as
/// "%XX" in upper-case hexadecimal. Names are not encoded. Every field is
/// followed by "&".
std::string encodeFormBody(const std::vector<std::string> &fields);

/// The reverse, for the gateway server: "+" is a space, "%XX" a byte; the
/// bytes are Windows-1252 and come back as UTF-8. Raises Error on a
/// malformed escape.
std::vector<std::pair<std::string, std::string>> decodeFormBody(const std::string &body);

} // namespace zabros
