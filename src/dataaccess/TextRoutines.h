#pragma once

#include "platform/Error.h"

#include <bitset>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace zabros {

enum ReplaceFlag : unsigned { rfReplaceAll = 1, rfIgnoreCase = 2 };
using ReplaceFlags = unsigned;
using DelimiterSet = std::bitset<256>;

/// Tab, line feed, carriage return, space, '!', '(', ')', ',', '.', '?'.
const DelimiterSet &inlineDelimiters();

/// The first whole-word occurrence of `word`; `start` and `end` are 1-based
/// positions of its first and last character.
bool FindWholeWord(const std::string &text, const std::string &word, ReplaceFlags flags,
                   int &start, int &end, const DelimiterSet &delimiters);
std::string ReplaceWholeWord(const std::string &text, const std::string &word,
                             const std::string &replacement, ReplaceFlags flags,
                             const DelimiterSet &delimiters);
/// The text as an SQL string literal: in single quotes, quotes inside doubled.
std::string quotedSqlText(const std::string &text);

/// "0.0000" with a point whatever the locale.
std::string FloatToSQL(double value);

/// A zlib stream that does not inflate ("Error"), or inflates past the limit.
class DecompressionError : public Error
{
public:
    using Error::Error;
    std::string className() const override { return "DecompressionError"; }
};

/// 256 MiB unless the environment's ZABROS_INFLATE_LIMIT says otherwise.
std::uint64_t defaultInflateLimit();

/// Inflates a zlib stream (RFC 1950) from the source's current position to
/// its end and appends the result to the destination, which is then rewound.
/// Raises Error("Error") on a damaged stream; stops with a clear error past
/// `limit` inflated bytes. The destination is untouched on failure.
void DecompressStream(std::istream &source, std::iostream &destination,
                      std::uint64_t limit = defaultInflateLimit());

} // namespace zabros
