/*
 * Implements a value that holds one of several kinds in a small buffer, with m_kind telling how to
 * read it. Short texts lie in the buffer itself; longer ones and byte arrays are reached through a
 * pointer, which the value owns except for table texts. The to...() conversions switch on the kind
 * and send text through the parsers at the top, while the if...() readers convert nothing. Dates
 * and decimals in text follow RegionalFormats::current(), so the same text can convert differently
 * under other settings. Conversions that fail throw ConvertError.
 */
#include "Variant.h"

#include "Error.h"
#include "RegionalFormats.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace zabros {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

[[noreturn]] void notAnInteger(std::string_view text)
{
    throw ConvertError("'" + std::string(text) + "' is not a valid integer value");
}

[[noreturn]] void notAFloat(std::string_view text)
{
    throw ConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

[[noreturn]] void badCast(const char *to)
{
    throw ConvertError(std::string("Could not convert variant to ") + to);
}

// Parses the whole text as a signed integer, decimal or "$"/"0x" hexadecimal.
// Returns false on anything else, including blanks and overflow past int64.
bool parseInteger(std::string_view text, std::int64_t &out)
{
    const char *p = text.data();
    const char *end = p + text.size();
    bool negative = false;
    // The sign is taken here because from_chars reads no minus into an unsigned type; a second
    // sign therefore makes the parse fail.
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    int base = 10;
    if (p != end && *p == '$') {
        base = 16;
        // More than two characters are required, so a bare "0x" is read as decimal and fails at
        // the 'x'.
        ++p;
    } else if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (p == end)
        return false;
    // Accumulate as a magnitude so that the most negative value still fits.
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(p, end, magnitude, base);
    // Stopping before the end means trailing characters, so "12a" is refused and not read as 12.
    if (ec != std::errc() || ptr != end)
        return false;
    if (base == 16 && !negative) {
        // Hexadecimal text names a bit pattern: "$FFFFFFFFFFFFFFFF" is -1.
        out = static_cast<std::int64_t>(magnitude);
        return true;
    }
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative side reaches one further: 9223372036854775808 is accepted with a minus
        // only, and is set directly because its positive form does not fit int64.
        if (magnitude > limit + 1)
            return false;
        out = magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
    } else {
        if (magnitude > limit)
            return false;
        out = static_cast<std::int64_t>(magnitude);
    }
    return true;
}

std::int64_t doubleToInt64(double d)
{
    // Round half to even, as the classic Round() of the desktop runtime does.
    const double r = std::nearbyint(d);
    // The upper bound is exclusive because 2^63 is a double but 2^63 - 1 is not. The test must
    // precede the cast, which is undefined for values out of range.
    if (!std::isfinite(r) || r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        throw ConvertError("Floating point value out of integer range");
    return static_cast<std::int64_t>(r);
}

// Folds only `a`, and only ASCII letters, so `b` has to be given in lower case. The final test
// makes both end together: "tru" does not match "true".
bool equalsNoCase(std::string_view a, const char *b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i])
            return false;
    }
    return i == a.size() && b[i] == 0;
}

// Reads up to `maxDigits` digits at `pos`; false when there is none.
bool readNumber(std::string_view s, std::size_t &pos, int maxDigits, int &out)
{
    int n = 0, count = 0;
    // Stops after maxDigits even if more digits follow; the caller then finds a digit where it
    // expects a separator, so "123/01/2020" fails as a day.
    while (pos < s.size() && count < maxDigits && s[pos] >= '0' && s[pos] <= '9') {
        n = n * 10 + (s[pos] - '0');
        ++pos;
        ++count;
    }
    out = n;
    return count > 0;
}

// The month must be 1 to 12, as it indexes the table. February has 29 days in 2000 but 28 in 1900.
int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Text to date-time in the regional short date order, optionally followed by
// a time "hh:mm[:ss[.zzz]]"; a time alone gives a time of day on day 0.
bool parseDateTime(std::string_view raw, DateTime &out)
{
    std::size_t b = 0, e = raw.size();
    while (b < e && isBlank(raw[b]))
        ++b;
    while (e > b && isBlank(raw[e - 1]))
        --e;
    const std::string_view s = raw.substr(b, e - b);
    if (s.empty())
        return false;
    const RegionalFormats &rf = RegionalFormats::current();
    const char sep = rf.dateSeparator.empty() ? '/' : rf.dateSeparator[0];

    DateTime::Parts p;
    std::size_t pos = 0;
    bool haveDate = false;
    // A ':' separator could not be told from a time, so with that setting no date is looked for.
    if (s.find(sep) != std::string_view::npos && sep != ':') {
        // Field order from the short date format: the first of d, M, y seen.
        std::string order;
        // Repeated letters count once: "dd/MM/yyyy" gives "dmy" and "M/d/yy" gives "mdy". A format
        // lacking one of the three falls back to "dmy" below.
        for (char c : rf.shortDateFormat) {
            const char lc = c == 'M' ? 'm' : (c == 'D' ? 'd' : (c == 'Y' ? 'y' : c));
            if ((lc == 'd' || lc == 'm' || lc == 'y') && order.find(lc) == std::string::npos)
                order += lc;
        }
        if (order.size() != 3)
            order = "dmy";
        int values[3] = {0, 0, 0};
        int yearDigits = 0;
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                if (pos >= s.size() || s[pos] != sep)
                    return false;
                ++pos;
            }
            const std::size_t start = pos;
            // Only the year may take four digits. Its digit count is kept because the century is
            // added by length, not by value.
            if (!readNumber(s, pos, order[static_cast<std::size_t>(i)] == 'y' ? 4 : 2, values[i]))
                return false;
            if (order[static_cast<std::size_t>(i)] == 'y')
                yearDigits = static_cast<int>(pos - start);
        }
        int day = 0, month = 0, year = 0;
        for (int i = 0; i < 3; ++i) {
            switch (order[static_cast<std::size_t>(i)]) {
            case 'd': day = values[i]; break;
            case 'm': month = values[i]; break;
            default: year = values[i]; break;
            }
        }
        // Two-digit years fall in 1950 to 2049: "49" becomes 2049 and "50" becomes 1950. A year
        // typed as "0050" stays 50.
        if (yearDigits <= 2)
            year += year < 50 ? 2000 : 1900;
        // The month is tested first, so daysInMonth() is not reached with a month outside its
        // table.
        if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
            return false;
        p.year = year;
        p.month = month;
        p.day = day;
        haveDate = true;
        while (pos < s.size() && s[pos] == ' ')
            ++pos;
    }
    // Whatever follows the date must be a time with at least hour and minute; other trailing text
    // makes the whole value fail.
    if (pos < s.size()) {
        if (!readNumber(s, pos, 2, p.hour) || pos >= s.size() || s[pos] != ':')
            return false;
        ++pos;
        if (!readNumber(s, pos, 2, p.minute))
            return false;
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            if (!readNumber(s, pos, 2, p.second))
                return false;
            if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
                ++pos;
                if (!readNumber(s, pos, 3, p.msec))
                    return false;
            }
        }
        while (pos < s.size() && s[pos] == ' ')
            ++pos;
        if (pos < s.size()) {
            const std::string_view ampm = s.substr(pos);
            // "1:30 pm" becomes 13:30 and "12:05 am" becomes 0:05, while "12:05 pm" stays as it
            // is. Any other suffix is refused.
            if (equalsNoCase(ampm, "pm") && p.hour < 12)
                p.hour += 12;
            else if (equalsNoCase(ampm, "am") && p.hour == 12)
                p.hour = 0;
            else if (!equalsNoCase(ampm, "am") && !equalsNoCase(ampm, "pm"))
                return false;
        }
        // Checked after the am/pm shift, so it covers the final hour. readNumber() yields no
        // negative numbers, so upper bounds are enough.
        if (p.hour > 23 || p.minute > 59 || p.second > 59)
            return false;
    } else if (!haveDate) {
        return false;
    }
    out = DateTime::fromParts(p);
    return true;
}

} // namespace

std::int32_t strToInt(std::string_view text)
{
    std::int64_t v = 0;
    if (!parseInteger(text, v))
        notAnInteger(text);
    // Eight hex digits name a 32-bit pattern, so "$FFFFFFFF" is -1 as well.
    const bool hex = text.find('$') != std::string_view::npos || text.find('x') != std::string_view::npos
                     || text.find('X') != std::string_view::npos;
    // "$80000000" parses as 2147483648 and becomes -2147483648. The same number in decimal, or
    // with a sign in front, goes on to the range check and is refused.
    if (hex && v > std::numeric_limits<std::int32_t>::max() && v <= 0xFFFFFFFFLL && text[0] != '-'
        && text[0] != '+')
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        notAnInteger(text);
    return static_cast<std::int32_t>(v);
}

std::int64_t strToInt64(std::string_view text)
{
    std::int64_t v = 0;
    if (!parseInteger(text, v))
        notAnInteger(text);
    return v;
}

double strToFloat(std::string_view text)
{
    const std::string &decimal = RegionalFormats::current().decimalSeparator;
    std::size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    // from_chars knows only '.', so the regional separator is swapped in; a
    // '.' that is not the regional separator must not be accepted silently.
    std::string plain;
    plain.reserve(e - b);
    for (std::size_t i = b; i < e;) {
        // The separator may be longer than one byte, so it is compared and skipped as a whole.
        // Testing it before the '.' below lets a regional '.' through.
        if (!decimal.empty() && text.compare(i, decimal.size(), decimal) == 0) {
            plain += '.';
            i += decimal.size();
        } else if (text[i] == '.' || text[i] == ' ') {
            // With ',' as the decimal separator, "1.234,5" is refused here: grouped numbers are
            // not read. Blanks inside the number are refused too, those around it were trimmed.
            notAFloat(text);
        } else {
            plain += text[i++];
        }
    }
    const char *p = plain.data();
    const char *end = p + plain.size();
    if (p != end && *p == '+')
        ++p;
    if (p == end)
        notAFloat(text);
    // from_chars also takes "inf" and "nan", which are not numbers an operator types.
    for (const char *q = p; q != end; ++q)
        if (!((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E' || *q == '-' || *q == '+'))
            notAFloat(text);
    double v = 0.0;
    auto [ptr, ec] = std::from_chars(p, end, v);
    // A second separator ends the parse early, so "1,2,3" turned into "1.2.3" fails here.
    if (ec != std::errc() || ptr != end)
        notAFloat(text);
    return v;
}

// --- Storage -------------------------------------------------------------------

Variant::Variant(Bytes v)
{
    set(Kind::Bytes, new Bytes(std::move(v)));
}

// Valid only for text kinds, since the other kinds keep something else in these bytes. A short
// text's view points into this object and ends with it; a longer one's points to the heap or to
// the table's store.
std::string_view Variant::text() const noexcept
{
    if (m_kind == Kind::ShortText)
        return std::string_view(reinterpret_cast<const char *>(m_data), m_shortLength);
    return std::string_view(get<const char *>(), get<std::uint32_t, 8>());
}

// Lays out the pointer at offset 0 and the length at offset 8, where text() reads them. The length
// is narrowed unchecked, so setHeapText() and RowTable::setLongText() test it before they call.
void Variant::setLongText(Kind kind, const char *chars, std::size_t length) noexcept
{
    set(kind, chars);
    const auto length32 = static_cast<std::uint32_t>(length);
    std::memcpy(m_data + 8, &length32, sizeof length32);
}

void Variant::setHeapText(std::string_view text)
{
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("Text too long for a value");
    // Exactly the characters are allocated, with no closing zero, so they must be read together
    // with the stored length. releaseOwned() pairs this with delete[].
    char *chars = new char[text.size()];
    std::memcpy(chars, text.data(), text.size());
    setLongText(Kind::HeapText, chars, text.size());
}

// Overwrites this value without freeing what it held, so it must own nothing on entry. Heap and
// table texts are copied by their characters and byte arrays in full; the remaining kinds lie
// wholly inside the object, so copying its bytes is enough.
void Variant::copyFrom(const Variant &other)
{
    switch (other.m_kind) {
    case Kind::HeapText:
    case Kind::TableText: setText(other.text()); break;
    case Kind::Bytes: set(Kind::Bytes, new Bytes(*other.get<Bytes *>())); break;
    default: std::memcpy(static_cast<void *>(this), &other, sizeof *this); break;
    }
}

// Table texts are left alone because their characters belong to the RowTable. m_kind is not reset,
// so the value must be overwritten or ended afterwards, or a second call would free the same
// memory again.
void Variant::releaseOwned() noexcept
{
    if (m_kind == Kind::HeapText)
        delete[] get<const char *>();
    else if (m_kind == Kind::Bytes)
        delete get<Bytes *>();
}

Variant &Variant::operator=(const Variant &other)
{
    if (this != &other) {
        // The copy is made before the old content is released, so a failed allocation leaves this
        // value unchanged.
        Variant copy(other);
        release();
        takeFrom(copy);
    }
    return *this;
}


bool operator==(const Variant &a, const Variant &b)
{
    using Kind = Variant::Kind;
    // Texts are compared by their characters wherever they are stored, so a table text equals its
    // heap copy.
    if (a.isString() && b.isString())
        return a.text() == b.text();
    // Beyond text nothing is converted: integer 1 differs from float 1.0, and Empty differs from
    // Null.
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case Kind::Empty:
    case Kind::Null: return true;
    case Kind::Integer: return a.get<std::int64_t>() == b.get<std::int64_t>();
    case Kind::Float:
    case Kind::DateTime: return a.get<double>() == b.get<double>();
    case Kind::Bool: return a.get<bool>() == b.get<bool>();
    case Kind::Bytes: return *a.get<Bytes *>() == *b.get<Bytes *>();
    default: return false;
    }
}

// Answers only for the exact kind: a float 3.0 or the text "3" gives nullopt, where toInt64()
// would give 3.
std::optional<std::int64_t> Variant::ifInteger() const
{
    if (m_kind == Kind::Integer)
        return get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> Variant::ifFloat() const
{
    if (m_kind == Kind::Float)
        return get<double>();
    return std::nullopt;
}

// The view shares the lifetime described at text(), so it must not outlast the value or the table
// behind it.
std::optional<std::string_view> Variant::ifString() const
{
    if (isString())
        return text();
    return std::nullopt;
}

std::optional<DateTime> Variant::ifDateTime() const
{
    if (m_kind == Kind::DateTime)
        return DateTime(get<double>());
    return std::nullopt;
}

// --- Conversions ---------------------------------------------------------------

std::int64_t Variant::toInt64() const
{
    switch (m_kind) {
    case Kind::Empty:
    case Kind::Null: return 0;
    case Kind::Integer: return get<std::int64_t>();
    case Kind::Float:
    // Rounds instead of cutting: 2.5 gives 2 and 3.5 gives 4, and a date-time past noon gives the
    // next day's number.
    case Kind::DateTime: return doubleToInt64(get<double>());
    case Kind::Bool: return get<bool>() ? 1 : 0;
    case Kind::ShortText:
    case Kind::HeapText:
    case Kind::TableText: return strToInt64(text());
    case Kind::Bytes: break;
    }
    // Reached by the kinds that leave the switch with break; badCast() does not return, so no
    // value is needed here.
    badCast("integer");
}

std::int32_t Variant::toInt32() const
{
    // Text goes through strToInt() for its 32-bit hexadecimal rule. By way of toInt64(),
    // "$FFFFFFFF" would be 4294967295 and fail the range check instead of giving -1.
    if (isString())
        return strToInt(text());
    const std::int64_t v = toInt64();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        notAnInteger(std::to_string(v));
    return static_cast<std::int32_t>(v);
}

double Variant::toDouble() const
{
    switch (m_kind) {
    case Kind::Empty:
    case Kind::Null: return 0.0;
    case Kind::Float:
    case Kind::DateTime: return get<double>();
    case Kind::Integer: return static_cast<double>(get<std::int64_t>());
    case Kind::Bool: return get<bool>() ? 1.0 : 0.0;
    case Kind::ShortText:
    case Kind::HeapText:
    case Kind::TableText: return strToFloat(text());
    case Kind::Bytes: break;
    }
    badCast("double");
}

bool Variant::toBool() const
{
    switch (m_kind) {
    case Kind::Empty:
    case Kind::Null: return false;
    case Kind::Bool: return get<bool>();
    case Kind::Integer: return get<std::int64_t>() != 0;
    case Kind::Float: return get<double>() != 0.0;
    case Kind::ShortText:
    case Kind::HeapText:
    case Kind::TableText: {
        const std::string_view s = text();
        // The words are tried first, in any case, then whole numbers: "TRUE" and "$10" are true
        // and "0" is false. Empty text, surrounding blanks and "1.5" throw.
        if (equalsNoCase(s, "true"))
            return true;
        if (equalsNoCase(s, "false"))
            return false;
        std::int64_t v = 0;
        if (parseInteger(s, v))
            return v != 0;
        throw ConvertError("'" + std::string(s) + "' is not a valid boolean value");
    }
    case Kind::DateTime:
    case Kind::Bytes: break;
    }
    badCast("boolean");
}

std::string Variant::toString() const
{
    switch (m_kind) {
    case Kind::Empty:
    case Kind::Null: return {};
    case Kind::ShortText:
    case Kind::HeapText:
    case Kind::TableText: return std::string(text());
    case Kind::Integer: return std::to_string(get<std::int64_t>());
    case Kind::Float: return RegionalFormats::current().formatGeneral(get<double>());
    case Kind::Bool: return get<bool>() ? "True" : "False";
    case Kind::DateTime: {
        const RegionalFormats &rf = RegionalFormats::current();
        const DateTime dt(get<double>());
        // A value without a time part is written as the date alone, not with a row of zeros behind
        // it.
        return dt.hasTime() ? rf.formatDateTime(dt) : rf.formatDate(dt);
    }
    case Kind::Bytes: {
        const Bytes &bytes = *get<Bytes *>();
        // The bytes become characters one for one, zero bytes included, without any change of
        // encoding.
        return std::string(bytes.begin(), bytes.end());
    }
    }
    // Each case above returns, so this line serves only a kind that has no case.
    return {};
}

DateTime Variant::toDateTime() const
{
    switch (m_kind) {
    case Kind::Empty:
    case Kind::Null: return DateTime();
    case Kind::DateTime:
    case Kind::Float: return DateTime(get<double>());
    // Numbers are taken as the date-time's own double value, so no regional setting plays a part;
    // only text depends on the short date order.
    case Kind::Integer: return DateTime(static_cast<double>(get<std::int64_t>()));
    case Kind::ShortText:
    case Kind::HeapText:
    case Kind::TableText: {
        DateTime out;
        if (!parseDateTime(text(), out))
            throw ConvertError("'" + std::string(text()) + "' is not a valid date and time");
        return out;
    }
    case Kind::Bool:
    case Kind::Bytes: break;
    }
    badCast("date");
}

Bytes Variant::toBytes() const
{
    switch (m_kind) {
    case Kind::Empty:
    case Kind::Null: return {};
    case Kind::Bytes: return *get<Bytes *>();
    case Kind::ShortText:
    case Kind::HeapText:
    case Kind::TableText: {
        const std::string_view s = text();
        return Bytes(s.begin(), s.end());
    }
    // Numbers, booleans and date-times have no byte form here and end in the error below, unlike
    // Empty and Null, which give an empty array.
    default: break;
    }
    badCast("bytes");
}

} // namespace zabros
