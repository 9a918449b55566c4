#pragma once

#include "platform/Error.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zabros {

/// Text holds a character that has no Windows-1252 byte, in which the gateway
/// receives every field: it cannot arrive as typed, so nothing is sent. The
/// message is the engine's own for the same text in direct mode.
class TransliterationError : public Error
{
public:
    TransliterationError();
    std::string className() const override { return "TransliterationError"; }
};

/// Raises TransliterationError unless every character of the UTF-8 `text`
/// has a Windows-1252 byte.
void requireCp1252(std::string_view text);

/// Encodes form fields the way the gateway expects them. Each entry is
/// "name=value" (UTF-8); the value is converted to Windows-1252 and encoded
/// byte by byte: A-Z, a-z and 0-9 kept, a space as "+", every other byte as
/// "%XX" in upper-case hexadecimal. Names are not encoded. Every field is
/// followed by "&". A value with a character outside Windows-1252 raises
/// TransliterationError: it is never sent as "?".
std::string encodeFormBody(const std::vector<std::string> &fields);

/// The reverse, for the gateway server: "+" is a space, "%XX" a byte; the
/// bytes are Windows-1252 and come back as UTF-8. Raises Error on a
/// malformed escape.
std::vector<std::pair<std::string, std::string>> decodeFormBody(const std::string &body);

} // namespace zabros
