#include "Variant.h"

#include "Error.h"
#include "RegionalFormats.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zabros {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

[[noreturn]] void notAnInteger(const std::string &text)
{
    throw ConvertError("'" + text + "' is not a valid integer value");
}

[[noreturn]] void notAFloat(const std::string &text)
{
    throw ConvertError("'" + text + "' is not a valid floating point value");
}

[[noreturn]] void badCast(const char *to)
{
    throw ConvertError(std::string("Could not convert variant to ") + to);
}

// Parses the whole text as a signed integer, decimal or "$"/"0x" hexadecimal.
// Returns false on anything else, including blanks and overflow past int64.
bool parseInteger(const std::string &text, std::int64_t &out)
{
    const char *p = text.data();
    const char *end = p + text.size();
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    int base = 10;
    if (p != end && *p == '$') {
        base = 16;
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
    if (ec != std::errc() || ptr != end)
        return false;
    if (base == 16 && !negative) {
        // Hexadecimal text names a bit pattern: "$FFFFFFFFFFFFFFFF" is -1.
        out = static_cast<std::int64_t>(magnitude);
        return true;
    }
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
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
    if (!std::isfinite(r) || r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        throw ConvertError("Floating point value out of integer range");
    return static_cast<std::int64_t>(r);
}

bool equalsNoCase(const std::string &a, const char *b)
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
bool readNumber(const std::string &s, std::size_t &pos, int maxDigits, int &out)
{
    int n = 0, count = 0;
    while (pos < s.size() && count < maxDigits && s[pos] >= '0' && s[pos] <= '9') {
        n = n * 10 + (s[pos] - '0');
        ++pos;
        ++count;
    }
    out = n;
    return count > 0;
}

int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Text to date-time in the regional short date order, optionally followed by
// a time "hh:mm[:ss[.zzz]]"; a time alone gives a time of day on day 0.
bool parseDateTime(const std::string &raw, DateTime &out)
{
    std::size_t b = 0, e = raw.size();
    while (b < e && isBlank(raw[b]))
        ++b;
    while (e > b && isBlank(raw[e - 1]))
        --e;
    const std::string s = raw.substr(b, e - b);
    if (s.empty())
        return false;
    const RegionalFormats &rf = RegionalFormats::current();
    const char sep = rf.dateSeparator.empty() ? '/' : rf.dateSeparator[0];

    DateTime::Parts p;
    std::size_t pos = 0;
    bool haveDate = false;
    if (s.find(sep) != std::string::npos && sep != ':') {
        // Field order from the short date format: the first of d, M, y seen.
        std::string order;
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
        if (yearDigits <= 2)
            year += year < 50 ? 2000 : 1900;
        if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
            return false;
        p.year = year;
        p.month = month;
        p.day = day;
        haveDate = true;
        while (pos < s.size() && s[pos] == ' ')
            ++pos;
    }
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
            std::string ampm = s.substr(pos);
            if (equalsNoCase(ampm, "pm") && p.hour < 12)
                p.hour += 12;
            else if (equalsNoCase(ampm, "am") && p.hour == 12)
                p.hour = 0;
            else if (!equalsNoCase(ampm, "am") && !equalsNoCase(ampm, "pm"))
                return false;
        }
        if (p.hour > 23 || p.minute > 59 || p.second > 59)
            return false;
    } else if (!haveDate) {
        return false;
    }
    out = DateTime::fromParts(p);
    return true;
}

} // namespace

std::int32_t strToInt(const std::string &text)
{
    std::int64_t v = 0;
    if (!parseInteger(text, v))
        notAnInteger(text);
    // Eight hex digits name a 32-bit pattern, so "$FFFFFFFF" is -1 as well.
    const bool hex = text.find('$') != std::string::npos || text.find('x') != std::string::npos
                     || text.find('X') != std::string::npos;
    if (hex && v > std::numeric_limits<std::int32_t>::max() && v <= 0xFFFFFFFFLL && text[0] != '-'
        && text[0] != '+')
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        notAnInteger(text);
    return static_cast<std::int32_t>(v);
}

std::int64_t strToInt64(const std::string &text)
{
    std::int64_t v = 0;
    if (!parseInteger(text, v))
        notAnInteger(text);
    return v;
}

double strToFloat(const std::string &text)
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
        if (!decimal.empty() && text.compare(i, decimal.size(), decimal) == 0) {
            plain += '.';
            i += decimal.size();
        } else if (text[i] == '.' || text[i] == ' ') {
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
    if (ec != std::errc() || ptr != end)
        notAFloat(text);
    return v;
}

std::int64_t Variant::toInt64() const
{
    if (isEmptyOrNull())
        return 0;
    if (auto *i = std::get_if<std::int64_t>(&m_value))
        return *i;
    if (auto *d = std::get_if<double>(&m_value))
        return doubleToInt64(*d);
    if (auto *b = std::get_if<bool>(&m_value))
        return *b ? 1 : 0;
    if (auto *s = std::get_if<std::string>(&m_value))
        return strToInt64(*s);
    if (auto *dt = std::get_if<DateTime>(&m_value))
        return doubleToInt64(dt->days());
    badCast("integer");
}

std::int32_t Variant::toInt32() const
{
    if (auto *s = std::get_if<std::string>(&m_value))
        return strToInt(*s);
    const std::int64_t v = toInt64();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        notAnInteger(std::to_string(v));
    return static_cast<std::int32_t>(v);
}

double Variant::toDouble() const
{
    if (isEmptyOrNull())
        return 0.0;
    if (auto *d = std::get_if<double>(&m_value))
        return *d;
    if (auto *i = std::get_if<std::int64_t>(&m_value))
        return static_cast<double>(*i);
    if (auto *b = std::get_if<bool>(&m_value))
        return *b ? 1.0 : 0.0;
    if (auto *s = std::get_if<std::string>(&m_value))
        return strToFloat(*s);
    if (auto *dt = std::get_if<DateTime>(&m_value))
        return dt->days();
    badCast("double");
}

bool Variant::toBool() const
{
    if (isEmptyOrNull())
        return false;
    if (auto *b = std::get_if<bool>(&m_value))
        return *b;
    if (auto *i = std::get_if<std::int64_t>(&m_value))
        return *i != 0;
    if (auto *d = std::get_if<double>(&m_value))
        return *d != 0.0;
    if (auto *s = std::get_if<std::string>(&m_value)) {
        if (equalsNoCase(*s, "true"))
            return true;
        if (equalsNoCase(*s, "false"))
            return false;
        std::int64_t v = 0;
        if (parseInteger(*s, v))
            return v != 0;
        throw ConvertError("'" + *s + "' is not a valid boolean value");
    }
    badCast("boolean");
}

std::string Variant::toString() const
{
    if (isEmptyOrNull())
        return {};
    if (auto *s = std::get_if<std::string>(&m_value))
        return *s;
    if (auto *i = std::get_if<std::int64_t>(&m_value))
        return std::to_string(*i);
    if (auto *d = std::get_if<double>(&m_value))
        return RegionalFormats::current().formatGeneral(*d);
    if (auto *b = std::get_if<bool>(&m_value))
        return *b ? "True" : "False";
    if (auto *dt = std::get_if<DateTime>(&m_value)) {
        const RegionalFormats &rf = RegionalFormats::current();
        return dt->hasTime() ? rf.formatDateTime(*dt) : rf.formatDate(*dt);
    }
    if (auto *bytes = std::get_if<Bytes>(&m_value))
        return std::string(bytes->begin(), bytes->end());
    return {};
}

DateTime Variant::toDateTime() const
{
    if (isEmptyOrNull())
        return DateTime();
    if (auto *dt = std::get_if<DateTime>(&m_value))
        return *dt;
    if (auto *d = std::get_if<double>(&m_value))
        return DateTime(*d);
    if (auto *i = std::get_if<std::int64_t>(&m_value))
        return DateTime(static_cast<double>(*i));
    if (auto *s = std::get_if<std::string>(&m_value)) {
        DateTime out;
        if (!parseDateTime(*s, out))
            throw ConvertError("'" + *s + "' is not a valid date and time");
        return out;
    }
    badCast("date");
}

Bytes Variant::toBytes() const
{
    if (isEmptyOrNull())
        return {};
    if (auto *b = std::get_if<Bytes>(&m_value))
        return *b;
    if (auto *s = std::get_if<std::string>(&m_value))
        return Bytes(s->begin(), s->end());
    badCast("bytes");
}

} // namespace zabros
