/*
 * Converts text between Windows-1252 bytes and UTF-8, and repairs, upper-cases, counts and cuts
 * UTF-8 text by code point. Whatever reads UTF-8 here steps through it with decodeUtf8, which
 * moves the position forward by at least one byte per call, so the loops end on any input. The
 * callers differ in how they treat a malformed byte: it becomes '?', fails the whole conversion,
 * is read as Windows-1252, passes through, or counts as one character. No state is kept between
 * calls.
 */
#include "CodePage.h"

#include <cstdint>

namespace zabros {

namespace {

// Code points of bytes 0x80..0x9F; the five bytes Windows-1252 leaves
// undefined map to the C1 control of the same number, so every byte
// survives a round trip.
constexpr char16_t kHighBlock[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98-9F
};

// Lies above U+10FFFF, so it cannot be mistaken for a decoded code point.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at `pos` and advances past it. A malformed
// sequence (bad lead byte, missing continuation, overlong form, surrogate,
// beyond U+10FFFF) yields kInvalid and consumes one byte, so decoding
// resynchronises at the next byte.
char32_t decodeUtf8(std::string_view s, std::size_t &pos)
{
    // Needs pos < s.size(), which the loops below test before each call. The cast matters where
    // char is signed: 0xE9 would otherwise compare as a negative number.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They end
    // in the last branch, as do stray continuation bytes 0x80..0xBF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
        cp = b0 & 0x1F;
        minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        cp = b0 & 0x0F;
        minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        cp = b0 & 0x07;
        minimum = 0x10000;
    } else {
        ++pos;
        return kInvalid;
    }
    // pos + extra is the index of the sequence's last byte. A three-byte lead at position 0 of a
    // two-byte text gives 0 + 2 >= 2 and is rejected before any read past the end.
    if (pos + static_cast<std::size_t>(extra) >= s.size()) {
        ++pos;
        return kInvalid;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + static_cast<std::size_t>(i)]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kInvalid;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC, the euro sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, below its minimum of
    // 0x800, and F4 90 80 80 to 0x110000.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kInvalid;
    }
    pos += static_cast<std::size_t>(extra) + 1;
    return cp;
}

// The Windows-1252 byte of a code point, or -1 when it has none.
int toCp1252(char32_t cp)
{
    // Outside 0x80..0x9F byte and code point are the same number. U+0080 itself has no byte, since
    // 0x80 is the euro sign, and ends at -1.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i)
        if (kHighBlock[i] == cp)
            return 0x80 + i;
    return -1;
}

} // namespace

std::string cp1252ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80)
            out += ch;
        else if (b < 0xA0)
            appendUtf8(out, kHighBlock[b - 0x80]);
        else
            appendUtf8(out, b);
    }
    return out;
}

std::string utf8ToCp1252(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = decodeUtf8(text, pos);
        const int b = cp == kInvalid ? -1 : toCp1252(cp);
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

std::optional<std::string> utf8ToCp1252Exact(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = decodeUtf8(text, pos);
        const int b = cp == kInvalid ? -1 : toCp1252(cp);
        if (b < 0)
            return std::nullopt;
        out += static_cast<char>(b);
    }
    return out;
}

std::string repairUtf8(std::string_view text, bool &repaired)
{
    repaired = false;
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t cp = decodeUtf8(text, pos);
        if (cp != kInvalid) {
            // Well-formed sequences are copied byte for byte; only the rejected byte is converted,
            // so a lone E9 becomes C3 A9.
            out.append(text, start, pos - start);
            continue;
        }
        repaired = true;
        out += cp1252ToUtf8(text.substr(start, 1));
    }
    return out;
}

std::string upperCp1252(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const std::size_t start = pos;
        char32_t cp = decodeUtf8(utf8, pos);
        if (cp == kInvalid) {
            // Not ours to repair: pass the stray byte through untouched.
            out += utf8[start];
            continue;
        }
        // Lower and upper case lie 0x20 apart in both ranges, as in 0xE7 to 0xC7. 0xF7 is the
        // division sign and has no upper case.
        if (cp >= 'a' && cp <= 'z')
            cp -= 0x20;
        else if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)
            cp -= 0x20;
        else if (cp == 0xFF)
            cp = 0x178; // ÿ -> Ÿ
        else if (cp == 0x161 || cp == 0x153 || cp == 0x17E)
            cp -= 1; // š œ ž -> Š Œ Ž
        appendUtf8(out, cp);
    }
    return out;
}

std::size_t utf8Length(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        decodeUtf8(text, pos);
        ++count;
    }
    return count;
}

// The cut falls between code points, so no sequence is split: two characters of "ação" are three
// bytes. A shorter text comes back whole.
std::string utf8Left(std::string_view text, std::size_t n)
{
    std::size_t pos = 0;
    for (std::size_t count = 0; count < n && pos < text.size(); ++count)
        decodeUtf8(text, pos);
    return std::string(text.substr(0, pos));
}

void appendUtf8(std::string &out, char32_t cp)
{
    // The range of cp sets the length, and the lead byte takes the bits left over by the six-bit
    // groups: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace zabros
