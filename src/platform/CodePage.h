#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zabros {

/// Windows-1252 <-> UTF-8. Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to the
/// C1 controls of the same number. Characters with no Windows-1252 form
/// become '?'.
std::string cp1252ToUtf8(std::string_view bytes);
std::string utf8ToCp1252(std::string_view text);
/// The Windows-1252 bytes of UTF-8 text, or nullopt when it holds a character
/// that has no Windows-1252 form (or a byte that is not UTF-8): for text that
/// must arrive as typed or not at all.
std::optional<std::string> utf8ToCp1252Exact(std::string_view text);

/// UTF-8 text with every byte that is not part of a well-formed UTF-8
/// sequence read as the Windows-1252 character of that byte; `repaired` says
/// whether there was one.
std::string repairUtf8(std::string_view text, bool &repaired);

/// Upper case under the Windows-1252 rules, on UTF-8 text ("ç" -> "Ç",
/// "ÿ" -> "Ÿ"); characters without an upper-case form pass unchanged.
std::string upperCp1252(std::string_view utf8);

/// Number of characters (code points) of UTF-8 text, and the text cut to at
/// most n characters: field widths count characters, not bytes.
std::size_t utf8Length(std::string_view text);
std::string utf8Left(std::string_view text, std::size_t n);

/// Appends the UTF-8 form of one code point.
void appendUtf8(std::string &out, char32_t codePoint);

} // namespace zabros
