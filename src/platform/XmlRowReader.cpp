#include "XmlRowReader.h"

#include "CodePage.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zabros::detail {

namespace {

// --- Values ----------------------------------------------------------------------

// The plain decimals writers put out ("-12.5", "3") read exactly without the
// general algorithm: a mantissa of at most 2^53 and a power of ten up to 1e22
// are both exact doubles, so one division rounds correctly, as from_chars
// would. Anything else (exponents, long mantissas, INF/NAN) is left to
// from_chars.
bool parsePlainDecimal(const char *p, const char *end, double &out)
{
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool negative = p != end && *p == '-';
    if (negative)
        ++p;
    std::uint64_t mantissa = 0;
    int digits = 0;
    int fractionDigits = 0;
    bool point = false;
    for (; p != end; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (++digits > 16)
                return false;
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
            if (point)
                ++fractionDigits;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (digits == 0 || mantissa > (std::uint64_t{1} << 53))
        return false;
    const double value = static_cast<double>(mantissa) / kPowersOfTen[fractionDigits];
    out = negative ? -value : value;
    return true;
}

// Up to 18 digits cannot overflow; longer ones and anything unusual go the
// general way.
bool parsePlainInteger(const char *p, const char *end, std::int64_t &out)
{
    const bool negative = p != end && *p == '-';
    if (negative)
        ++p;
    if (p == end || end - p > 18)
        return false;
    std::int64_t n = 0;
    for (; p != end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + (*p - '0');
    }
    out = negative ? -n : n;
    return true;
}

bool parseFixed(const char *&p, const char *end, int digits, int &out)
{
    if (end - p < digits)
        return false;
    int n = 0;
    for (int i = 0; i < digits; ++i, ++p) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + (*p - '0');
    }
    out = n;
    return true;
}

bool validDate(int y, int m, int d)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || m < 1 || m > 12 || d < 1)
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= (m == 2 && leap ? 29 : days[m - 1]);
}

bool parseTimePart(const char *&p, const char *end, DateTime::Parts &parts)
{
    if (!parseFixed(p, end, 2, parts.hour) || p == end || *p++ != ':' || !parseFixed(p, end, 2, parts.minute)
        || p == end || *p++ != ':' || !parseFixed(p, end, 2, parts.second))
        return false;
    // Milliseconds are written always, but older writers leave them out.
    parts.msec = 0;
    if (p != end && !parseFixed(p, end, 3, parts.msec))
        return false;
    return parts.hour < 24 && parts.minute < 60 && parts.second < 60;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// Converts one attribute value into a cell of the table's last row; false
// when it does not parse for its type.
bool parseValue(XmlWire wire, std::string_view text, RowTable &rows, Variant &out)
{
    const char *begin = text.data();
    const char *end = begin + text.size();
    switch (wire) {
    case XmlWire::I4:
    case XmlWire::I2:
    case XmlWire::I8: {
        std::int64_t n = 0;
        if (!parsePlainInteger(begin, end, n)) {
            auto r = std::from_chars(begin, end, n);
            if (r.ec != std::errc() || r.ptr != end || begin == end)
                return false;
        }
        if (wire == XmlWire::I4
            && (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()))
            return false;
        if (wire == XmlWire::I2 && (n < -32768 || n > 65535))
            return false;
        out.emplace(n);
        return true;
    }
    case XmlWire::R8: {
        double d = 0.0;
        if (!parsePlainDecimal(begin, end, d)) {
            auto r = std::from_chars(begin, end, d);
            if (r.ec != std::errc() || r.ptr != end || begin == end)
                return false;
        }
        out.emplace(d);
        return true;
    }
    case XmlWire::String:
    case XmlWire::Text: rows.setText(out, text); return true;
    case XmlWire::Date:
    case XmlWire::DateTime:
    case XmlWire::Time: {
        DateTime::Parts parts;
        const char *p = begin;
        if (wire != XmlWire::Time) {
            if (!parseFixed(p, end, 4, parts.year) || !parseFixed(p, end, 2, parts.month)
                || !parseFixed(p, end, 2, parts.day) || !validDate(parts.year, parts.month, parts.day))
                return false;
        }
        if (wire == XmlWire::DateTime && (p == end || *p++ != 'T'))
            return false;
        if (wire != XmlWire::Date && !parseTimePart(p, end, parts))
            return false;
        if (p != end)
            return false;
        if (wire == XmlWire::Time) {
            out.emplace(DateTime((((parts.hour * 60.0 + parts.minute) * 60.0 + parts.second) * 1000.0 + parts.msec)
                                   / 86400000.0));
        } else {
            out.emplace(DateTime::fromParts(parts));
        }
        return true;
    }
    case XmlWire::Boolean:
        if (equalsNoCase(text, "TRUE")) {
            out.emplace(true);
            return true;
        }
        if (equalsNoCase(text, "FALSE")) {
            out.emplace(false);
            return true;
        }
        return false;
    case XmlWire::Binary: {
        if (text.size() % 2 != 0)
            return false;
        Bytes bytes(text.size() / 2);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
        }
        out.emplace(std::move(bytes));
        return true;
    }
    }
    return false;
}

// --- The plain form of ROW elements ----------------------------------------------

// What a byte is to the plain form, looked up once per byte.
enum CharClass : std::uint8_t {
    kSpace = 1,     ///< blank, tab, line break
    kNameStart = 2, ///< may begin an attribute name
    kName = 4,      ///< may continue one
    kValueStop = 8, ///< ends the plain run of a value: quotes, '&', '<', controls
};

// Names keep to ASCII letters, digits, '_', '-', '.' and the bytes of
// multi-byte UTF-8 characters, a part of what XML allows: a name with
// anything else (':' among them) is left to the general way.
constexpr std::array<std::uint8_t, 256> kCharClasses = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
        if (letter)
            t[c] |= kNameStart | kName;
        if ((c >= '0' && c <= '9') || c == '-' || c == '.')
            t[c] |= kName;
        if (c < 0x20 || c == '"' || c == '\'' || c == '&' || c == '<')
            t[c] |= kValueStop;
    }
    t[' '] |= kSpace;
    t['\t'] |= kSpace;
    t['\r'] |= kSpace;
    t['\n'] |= kSpace;
    return t;
}();

inline bool is(char c, CharClass k)
{
    return (kCharClasses[static_cast<unsigned char>(c)] & k) != 0;
}

bool isSpace(char c)
{
    return is(c, kSpace);
}

// Resolves the five predefined entities and character references of a code
// point that is a character, as an XML parser does. False for anything else
// (an unknown or unterminated reference, "&#0;", surrogates, past U+10FFFF),
// where parsers differ or leave the text as it is.
bool decodeReferences(std::string_view raw, std::string &out)
{
    out.clear();
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t amp = raw.find('&', i);
        out.append(raw.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
        if (amp == std::string_view::npos)
            break;
        const std::size_t semicolon = raw.find(';', amp);
        if (semicolon == std::string_view::npos)
            return false;
        const std::string_view ref = raw.substr(amp + 1, semicolon - amp - 1);
        if (ref == "amp") {
            out += '&';
        } else if (ref == "lt") {
            out += '<';
        } else if (ref == "gt") {
            out += '>';
        } else if (ref == "quot") {
            out += '"';
        } else if (ref == "apos") {
            out += '\'';
        } else if (ref.size() >= 2 && ref[0] == '#') {
            const bool hex = ref[1] == 'x';
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            if (digits.empty() || digits.size() > 7)
                return false;
            std::uint32_t code = 0;
            for (char c : digits) {
                const int d = hex ? hexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
                if (d < 0)
                    return false;
                code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            }
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return false;
            appendUtf8(out, static_cast<char32_t>(code));
        } else {
            return false;
        }
        i = semicolon + 1;
    }
    return true;
}

#if defined(__SSE2__)
// The first byte from `p` on that ends the plain run of a value, sixteen
// bytes at a time.
const char *findValueStop(const char *p, const char *end)
{
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i apostrophe = _mm_set1_epi8('\'');
    const __m128i ampersand = _mm_set1_epi8('&');
    const __m128i less = _mm_set1_epi8('<');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, apostrophe)),
                                   _mm_or_si128(_mm_cmpeq_epi8(x, ampersand), _mm_cmpeq_epi8(x, less)));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(x, lastControl), x)); // x <= 0x1F
        if (const int bits = _mm_movemask_epi8(hit))
            return p + __builtin_ctz(static_cast<unsigned>(bits));
        p += 16;
    }
    while (p != end && !is(*p, kValueStop))
        ++p;
    return p;
}
#else
const char *findValueStop(const char *p, const char *end)
{
    while (p != end && !is(*p, kValueStop))
        ++p;
    return p;
}
#endif

// Names are short: an inline loop beats a library call per attribute.
inline bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

} // namespace

const char *xmlWireName(XmlWire wire)
{
    switch (wire) {
    case XmlWire::I4: return "i4";
    case XmlWire::I2: return "i2";
    case XmlWire::I8: return "i8";
    case XmlWire::R8: return "r8";
    case XmlWire::String: return "string";
    case XmlWire::Date: return "date";
    case XmlWire::DateTime: return "dateTime";
    case XmlWire::Time: return "time";
    case XmlWire::Boolean: return "boolean";
    case XmlWire::Binary:
    case XmlWire::Text: return "bin.hex";
    }
    return "?";
}

bool XmlRowReader::addColumn(std::string_view name, XmlWire wire)
{
    if (!m_byName.emplace(name, m_columns.size()).second)
        return false;
    bool plain = !name.empty() && is(name[0], kNameStart);
    for (char c : name)
        plain = plain && is(c, kName);
    m_columns.push_back({name, wire, plain});
    return true;
}

void XmlRowReader::startRow()
{
    m_rows.startRow();
    ++m_rowNumber;
    m_guess = 0;
}

void XmlRowReader::endRow()
{
    if (!m_columns.empty())
        m_rows.lastRowCell(m_columns.size() - 1);
}

std::size_t XmlRowReader::findColumn(std::string_view name) const
{
    // Attributes come in field order nearly always, and a null column is an
    // absent attribute: the next one present is usually a step or two on.
    const std::size_t width = m_columns.size();
    for (std::size_t ahead = m_guess; ahead < width && ahead < m_guess + 4; ++ahead)
        if (sameName(m_columns[ahead].name, name))
            return ahead;
    auto it = m_byName.find(name);
    return it == m_byName.end() ? width : it->second;
}

bool XmlRowReader::store(std::size_t column, std::string_view value)
{
    m_guess = column + 1;
    // In field order each cell is built once, where it belongs, with the
    // absent columns before it null.
    Variant &cell = m_rows.lastRowCell(column);
    if (parseValue(m_columns[column].wire, value, m_rows, cell))
        return true;
    m_failedColumn = column;
    return false;
}

XmlRowReader::Result XmlRowReader::cell(std::string_view name, std::string_view value)
{
    const std::size_t column = findColumn(name);
    if (column == m_columns.size()) {
        // The change log the classic writers add says nothing about values.
        return name == "RowState" ? Result::Ignored : Result::UnknownAttribute;
    }
    return store(column, value) ? Result::Stored : Result::InvalidValue;
}

std::size_t XmlRowReader::matchColumn(const char *&p, const char *end) const
{
    // The expected column first, compared in place: most rows name the
    // fields in order. Only a name in the plain form can match this way.
    const std::size_t width = m_columns.size();
    const auto left = static_cast<std::size_t>(end - p);
    for (std::size_t ahead = m_guess; ahead < width && ahead < m_guess + 4; ++ahead) {
        const Column &c = m_columns[ahead];
        const std::size_t n = c.name.size();
        if (c.plain && n < left && sameName(std::string_view(p, n), c.name) && !is(p[n], kName)) {
            p += n;
            return ahead;
        }
    }
    const char *name = p;
    if (!is(*p, kNameStart))
        return kNoColumn;
    while (p != end && is(*p, kName))
        ++p;
    const std::string_view attribute(name, static_cast<std::size_t>(p - name));
    auto it = m_byName.find(attribute);
    if (it != m_byName.end())
        return it->second;
    return attribute == "RowState" ? kIgnored : kNoColumn;
}

bool XmlRowReader::scanRows(std::string_view content)
{
    const char *p = content.data();
    const char *const end = p + content.size();
    auto skipSpace = [&] {
        while (p != end && isSpace(*p))
            ++p;
    };
    for (;;) {
        skipSpace();
        if (p == end)
            return true;
        if (end - p < 5 || std::memcmp(p, "<ROW", 4) != 0)
            return false;
        p += 4;
        startRow();
        for (;;) {
            // After the element name or a value: blanks before the next
            // attribute, or the end of an empty element.
            if (p == end)
                return false;
            if (*p == '/')
                break;
            if (!isSpace(*p))
                return false;
            skipSpace();
            if (p == end)
                return false;
            if (*p == '/')
                break;
            const std::size_t column = matchColumn(p, end);
            if (column == kNoColumn)
                return false;
            skipSpace();
            if (p == end || *p++ != '=')
                return false;
            skipSpace();
            if (p == end || (*p != '"' && *p != '\''))
                return false;
            const char quote = *p++;
            const char *value = p;
            bool references = false;
            for (;;) {
                p = findValueStop(p, end);
                if (p == end)
                    return false;
                if (*p == quote)
                    break;
                if (*p == '&') {
                    references = true;
                } else if (*p != '"' && *p != '\'') {
                    // Line breaks and tabs are normalised by parsers, and '<'
                    // is not allowed: both are left to the general way.
                    return false;
                }
                ++p;
            }
            std::string_view text(value, static_cast<std::size_t>(p - value));
            ++p;
            if (references) {
                if (!decodeReferences(text, m_decoded))
                    return false;
                text = m_decoded;
            }
            if (column != kIgnored && !store(column, text))
                return false;
        }
        if (end - p < 2 || p[1] != '>')
            return false;
        p += 2;
        endRow();
    }
}

} // namespace zabros::detail
