#include "RegionalFormats.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <langinfo.h>
#include <string_view>
#include <vector>

namespace zabros {

namespace {

RegionalFormats &storage()
{
    // The first call runs fromSystem, which switches the locale of the whole process for a moment,
    // so it is best made before other threads depend on the locale.
    static RegionalFormats formats = RegionalFormats::fromSystem();
    return formats;
}

// The magnitude as 15 significant digits and the decimal exponent of the
// first one. A double holds 15 decimal digits reliably, so rounding on these
// digits gives what a person expects (2.675 -> 2.68) where the exact binary
// value (2.67499999...) would not.
void significantDigits(double magnitude, std::string &digits, int &exponent)
{
    char buf[64];
    // Precision 14 means one digit before the point and 14 after it, fifteen in all: 2.675 is
    // written "2.67500000000000e+00", which leaves "267500000000000" in digits and 0 in exponent.
    auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 14);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t ePos = sci.find('e');
    digits.clear();
    for (std::size_t i = 0; i < ePos; ++i)
        if (sci[i] != '.')
            digits += sci[i];
    exponent = 0;
    // from_chars accepts a minus sign but not a plus, so a '+' is stepped over.
    std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
}

// One section of a number pattern after parsing. Literal text before the first '0' or '#' is kept
// in prefix; literal text after it, even between two placeholders, is gathered in suffix.
struct NumberSection {
    std::string prefix;
    std::string suffix;
    int minIntDigits = 0;
    int minDecimals = 0;
    int maxDecimals = 0;
    bool grouping = false;
    bool hasPlaceholder = false;
};

// A semicolon inside quotes does not split. The quotes stay in the pieces, because parseSection
// needs them to tell literals from placeholders. Even an empty pattern gives one section, so the
// first may be read without a check.
std::vector<std::string> splitSections(const std::string &pattern)
{
    std::vector<std::string> sections(1);
    char quote = 0;
    for (char c : pattern) {
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';') {
            sections.emplace_back();
            continue;
        }
        sections.back() += c;
    }
    return sections;
}

// "#,##0.0#" gives grouping, one integer digit at least, and one to two decimals. A quote that is
// never closed makes the rest of the section literal.
NumberSection parseSection(const std::string &text)
{
    NumberSection s;
    bool afterPoint = false;
    int decimalIndex = 0;
    char quote = 0;
    for (char c : text) {
        std::string &literal = s.hasPlaceholder ? s.suffix : s.prefix;
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                literal += c;
            continue;
        }
        switch (c) {
        case '"':
        case '\'':
            quote = c;
            break;
        case '0':
        case '#':
            s.hasPlaceholder = true;
            if (afterPoint) {
                ++decimalIndex;
                s.maxDecimals = decimalIndex;
                // A '0' makes the decimals before it obligatory too: "0.#0" ends with minDecimals
                // 2.
                if (c == '0')
                    s.minDecimals = decimalIndex;
            } else if (c == '0') {
                ++s.minIntDigits;
            }
            break;
        case ',':
            if (!afterPoint)
                s.grouping = true;
            break;
        case '.':
            if (!afterPoint)
                afterPoint = true;
            else
                literal += c;
            break;
        default:
            literal += c;
            break;
        }
    }
    return s;
}

// Adds one unit in the last place of a string of decimal digits; true when
// the carry runs out of the front.
bool incrementDigits(std::string &digits)
{
    // Testing before the decrement lets the unsigned index reach 0 without wrapping. "199" becomes
    // "200" and stops at the first digit that is not 9; "999" becomes "000" and leaves the caller
    // to put a 1 in front.
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] == '9') {
            digits[i] = '0';
        } else {
            ++digits[i];
            return false;
        }
    }
    return true;
}

std::string group(const std::string &intDigits, const std::string &separator)
{
    if (separator.empty() || intDigits.size() <= 3)
        return intDigits;
    std::string out;
    // The leftover digits form the first group, so that the rest divides into threes: "1234567"
    // starts with one digit and gives "1,234,567" with a comma.
    const std::size_t first = intDigits.size() % 3 == 0 ? 3 : intDigits.size() % 3;
    out.append(intDigits, 0, first);
    for (std::size_t i = first; i < intDigits.size(); i += 3) {
        out += separator;
        out.append(intDigits, i, 3);
    }
    return out;
}

std::string twoDigits(int n)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

std::size_t runLength(const std::string &s, std::size_t pos)
{
    std::size_t n = 1;
    while (pos + n < s.size() && s[pos + n] == s[pos])
        ++n;
    return n;
}

// Copies the C library's texts before anything can call setlocale again.
std::string langinfo(nl_item item)
{
    const char *s = nl_langinfo(item);
    return s ? std::string(s) : std::string();
}

// Writes out strftime's composite conversions ("%D", "%T", ...) as the
// plain ones they stand for, so the converters below see only those.
std::string expandComposites(const std::string &fmt,
                             std::initializer_list<std::pair<char, const char *>> composites)
{
    std::string expanded;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == '%' && i + 1 < fmt.size()) {
            const char c = fmt[i + 1];
            const char *plain = nullptr;
            for (const auto &[name, text] : composites)
                if (name == c)
                    plain = text;
            if (plain)
                expanded += plain;
            else
                expanded.append(fmt, i, 2);
            // The character after '%' is consumed with it, so in "%%D" the second '%' is not taken
            // for the start of "%D".
            ++i;
        } else {
            expanded += fmt[i];
        }
    }
    return expanded;
}

// Reads the conversion after the '%' at `i`, stepping over an E or O
// modifier, and leaves `i` on it; '\0' when the format ends first.
char conversionAt(const std::string &format, std::size_t &i)
{
    // The caller must have checked that a character follows the '%', because this first step has
    // no bounds check of its own.
    char c = format[++i];
    if (c == 'E' || c == 'O') {
        if (i + 1 >= format.size())
            return '\0';
        c = format[++i];
    }
    return c;
}

// Converts a strftime date format ("%d/%m/%Y") into our tokens and the
// separator; false when the format uses something we cannot express.
bool dateFromStrftime(const std::string &fmt, std::string &out, std::string &separator)
{
    // The separator is returned apart from the pattern, where '/' stands in for it: "%d.%m.%Y"
    // gives "dd/MM/yyyy" and ".".
    const std::string expanded = expandComposites(fmt, {{'D', "%m/%d/%y"}, {'F', "%Y-%m-%d"}});
    out.clear();
    separator.clear();
    int fields = 0;
    for (std::size_t i = 0; i < expanded.size(); ++i) {
        if (expanded[i] == '%' && i + 1 < expanded.size()) {
            const char c = conversionAt(expanded, i);
            if (c == '\0')
                return false;
            switch (c) {
            case 'd': out += "dd"; break;
            case 'e': out += "d"; break;
            case 'm': out += "MM"; break;
            case 'Y': out += "yyyy"; break;
            case 'y': out += "yy"; break;
            default: return false;
            }
            ++fields;
        } else if (fields > 0 && fields < 3) {
            if (separator.empty())
                separator = std::string(1, expanded[i]);
            if (expanded[i] == separator[0])
                out += '/';
            else
                out += expanded[i];
        }
    }
    // Fields that run together, as in "%Y%m%d", leave no separator and are refused, as is a format
    // with more or fewer than three fields.
    return fields == 3 && !separator.empty();
}

bool timeFromStrftime(const std::string &fmt, std::string &out)
{
    // Composites must be opened up first, as the switch below knows single fields only: "%r" ends
    // up as "hh:mm:ss AP".
    const std::string expanded =
        expandComposites(fmt, {{'T', "%H:%M:%S"}, {'r', "%I:%M:%S %p"}, {'R', "%H:%M"}});
    out.clear();
    for (std::size_t i = 0; i < expanded.size(); ++i) {
        if (expanded[i] == '%' && i + 1 < expanded.size()) {
            const char c = conversionAt(expanded, i);
            if (c == '\0')
                return false;
            switch (c) {
            case 'H': out += "HH"; break;
            case 'k': out += "H"; break;
            case 'I': out += "hh"; break;
            case 'l': out += "h"; break;
            case 'M': out += "mm"; break;
            case 'S': out += "ss"; break;
            case 'p':
            case 'P': out += "AP"; break;
            case 'Z':
            case 'z':
                // A time zone has no place in the time of day we show.
                while (!out.empty() && out.back() == ' ')
                    out.pop_back();
                break;
            default: return false;
            }
        } else {
            out += expanded[i];
        }
    }
    // A format without an hour, an empty one included, is refused, and fromSystem then falls back
    // to "HH:mm:ss".
    return out.find('H') != std::string::npos || out.find('h') != std::string::npos;
}

/// Whether a category's locale name is one the user chose: the C locale
/// (also as POSIX or C.UTF-8) is what the C library runs under when the
/// environment names none, or names one that is not installed.
bool isChosenLocale(const char *name)
{
    if (!name)
        return false;
    const std::string n = name;
    return !(n == "C" || n == "POSIX" || n.rfind("C.", 0) == 0);
}

/// The separators of a chosen numeric locale.
RegionalFormats fromSeparators(const std::string &decimal, const std::string &thousands)
{
    RegionalFormats f;
    f.decimalSeparator = decimal.empty() ? "." : decimal;
    if (!thousands.empty())
        f.thousandSeparator = thousands;
    else
        f.thousandSeparator = f.decimalSeparator == "," ? "." : ",";
    return f;
}

} // namespace

const RegionalFormats &RegionalFormats::current()
{
    return storage();
}

void RegionalFormats::setCurrent(const RegionalFormats &f)
{
    storage() = f;
}

RegionalFormats RegionalFormats::fromSystem()
{
    RegionalFormats f;
    // Read the user's locale, then put back what the process had: printf and
    // strtod elsewhere in the program must keep the locale they started with.
    const char *previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, ""))
        std::setlocale(LC_ALL, "C");

    const std::string decimal = langinfo(RADIXCHAR);
    const std::string thousands = langinfo(THOUSEP);
    const std::string dateFormat = langinfo(D_FMT);
    const std::string timeFormat = langinfo(T_FMT);
    const bool numbersChosen = isChosenLocale(std::setlocale(LC_NUMERIC, nullptr));
    const bool timesChosen = isChosenLocale(std::setlocale(LC_TIME, nullptr));
    std::setlocale(LC_ALL, saved.c_str());

    // A category with no locale chosen (C or POSIX, what the environment
    // gives when it names none) keeps the Brazilian formats the fields start
    // with: the window's texts are Portuguese, and so are its numbers and dates.
    if (numbersChosen) {
        const RegionalFormats numbers = fromSeparators(decimal, thousands);
        f.decimalSeparator = numbers.decimalSeparator;
        f.thousandSeparator = numbers.thousandSeparator;
    }
    if (!timesChosen)
        return f;

    std::string shortDate, separator;
    if (dateFromStrftime(dateFormat, shortDate, separator)) {
        f.shortDateFormat = shortDate;
        f.dateSeparator = separator;
    } else {
        f.shortDateFormat = "dd/MM/yyyy";
        f.dateSeparator = "/";
    }
    std::string longTime;
    f.longTimeFormat = timeFromStrftime(timeFormat, longTime) ? longTime : "HH:mm:ss";
    return f;
}

std::string RegionalFormats::formatGeneral(double value) const
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Negative zero compares equal to 0.0 as well, so it is shown without a sign.
    if (value == 0.0)
        return "0";
    std::string digits;
    int exponent = 0;
    significantDigits(std::fabs(value), digits, exponent);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out = value < 0 ? "-" : "";
    // With a decimal point, 1.5e15 gives "1.5E15" and 0.000001 gives "1E-6", while 0.00001, with
    // exponent -5, is still written out in full.
    if (exponent >= 15 || exponent < -5) {
        out += digits[0];
        if (digits.size() > 1)
            out += decimalSeparator + digits.substr(1);
        out += "E" + std::to_string(exponent);
        return out;
    }
    if (exponent < 0)
        return out + "0" + decimalSeparator + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    const auto intDigits = static_cast<std::size_t>(exponent + 1);
    // Trailing zeros were stripped above and may have to come back: 100 has the digits "1" but
    // three integer places, so two zeros are added. 12.5 has "125" and is split after the second
    // digit.
    if (digits.size() <= intDigits)
        return out + digits + std::string(intDigits - digits.size(), '0');
    return out + digits.substr(0, intDigits) + decimalSeparator + digits.substr(intDigits);
}

std::string RegionalFormats::formatFloat(const std::string &pattern, double value) const
{
    if (pattern.empty())
        return formatGeneral(value);
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";

    const std::vector<std::string> sections = splitSections(pattern);
    const bool negative = value < 0;
    // The second section has to write its own sign, since the minus is added below only when a
    // negative value uses the first section. An empty second section counts as absent.
    const bool useNegativeSection = negative && sections.size() > 1 && !sections[1].empty();
    NumberSection sec = parseSection(useNegativeSection ? sections[1] : sections[0]);
    // A section of literals alone replaces the number, and no minus is added to it.
    if (!sec.hasPlaceholder)
        return sec.prefix + sec.suffix;

    std::string intDigits, fraction;
    if (value != 0.0) {
        std::string digits;
        int exponent = 0;
        significantDigits(std::fabs(value), digits, exponent);
        // The exponent places the decimal point: 1234.5 has exponent 3, so four digits go to the
        // integer part; 0.05 has exponent -2, so one zero goes in front of its digits in the
        // fraction.
        if (exponent >= 0) {
            const auto n = static_cast<std::size_t>(exponent + 1);
            if (digits.size() >= n) {
                intDigits = digits.substr(0, n);
                fraction = digits.substr(n);
            } else {
                intDigits = digits + std::string(n - digits.size(), '0');
            }
        } else {
            intDigits = "0";
            fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        }
    } else {
        intDigits = "0";
    }

    // Round half away from zero at the last decimal shown.
    const auto maxDec = static_cast<std::size_t>(sec.maxDecimals);
    if (fraction.size() > maxDec) {
        const bool up = fraction[maxDec] >= '5';
        fraction.resize(maxDec);
        if (up) {
            std::string all = intDigits + fraction;
            if (incrementDigits(all))
                all.insert(all.begin(), '1');
            // Split from the end, because a carry may have made the integer part longer. With two
            // decimals 9.995 is held as "999", turns into "000", gets its 1 in front and is split
            // into "10" and "00".
            intDigits = all.substr(0, all.size() - maxDec);
            fraction = all.substr(all.size() - maxDec);
        }
    }
    // Filled up to the most decimals allowed, then cut back to the fewest: 2.5 with "0.0##" goes
    // from "500" to "5".
    fraction.resize(maxDec, '0');
    while (fraction.size() > static_cast<std::size_t>(sec.minDecimals) && fraction.back() == '0')
        fraction.pop_back();

    // Leading zeros are removed first, so that minIntDigits alone decides how many are shown: 0.5
    // is ".5" with "#.0" and "0.5" with "0.0".
    const std::size_t firstNonZero = intDigits.find_first_not_of('0');
    intDigits = firstNonZero == std::string::npos ? std::string() : intDigits.substr(firstNonZero);
    // Judged on the rounded digits, so 0.001 with "0.00" counts as zero and would also take a zero
    // section.
    const bool isZero = intDigits.empty() && fraction.find_first_not_of('0') == std::string::npos;
    if (intDigits.size() < static_cast<std::size_t>(sec.minIntDigits))
        intDigits.insert(0, static_cast<std::size_t>(sec.minIntDigits) - intDigits.size(), '0');

    // The recursion goes one level deep, since a split section holds no semicolon outside quotes
    // and so has no third section of its own.
    if (isZero && sections.size() > 2 && !sections[2].empty()) {
        // The zero section alone, as its own one-section pattern.
        return formatFloat(sections[2], 0.0);
    }

    std::string out;
    // A value that rounds to zero shows no sign: "-0,00" reads as a fault.
    if (negative && !useNegativeSection && !isZero)
        out += '-';
    out += sec.prefix;
    // Padding zeros are grouped along with the rest: 5 with "0,000" gives "0,005" when the
    // separator is a comma.
    out += sec.grouping ? group(intDigits, thousandSeparator) : intDigits;
    if (!fraction.empty())
        out += decimalSeparator + fraction;
    out += sec.suffix;
    return out;
}

// Takes a whole run of the same letter at a time, and its length picks the form: 5 March 2024 with
// "d/MM/yy" gives "5/03/24" when the separator is "/". Three or more of d or M still give a
// two-digit number, not a name.
std::string RegionalFormats::formatDate(DateTime d) const
{
    const DateTime::Parts p = d.parts();
    std::string out;
    const std::string &f = shortDateFormat;
    for (std::size_t i = 0; i < f.size();) {
        const char c = f[i];
        const std::size_t n = runLength(f, i);
        if (c == 'd') {
            out += n >= 2 ? twoDigits(p.day) : std::to_string(p.day);
        } else if (c == 'M') {
            out += n >= 2 ? twoDigits(p.month) : std::to_string(p.month);
        } else if (c == 'y') {
            if (n >= 3) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%04d", p.year);
                out += buf;
            } else {
                // The % operator keeps the sign of a negative year, so 100 is added to bring the
                // result into 0 to 99.
                out += twoDigits(((p.year % 100) + 100) % 100);
            }
        } else if (c == '/') {
            for (std::size_t k = 0; k < n; ++k)
                out += dateSeparator;
        } else {
            out.append(n, c);
        }
        i += n;
    }
    return out;
}

std::string RegionalFormats::qtShortDateFormat() const
{
    // Qt reads any letter as a possible field and a quote as the start of a
    // literal, so everything that is not d, M or y goes inside quotes.
    std::string out;
    std::string literal;
    // Neighbouring literals are collected to share one pair of quotes, and a quote among them is
    // doubled. "dd/MM/yyyy" with separator "." becomes "dd'.'MM'.'yyyy".
    const auto flush = [&] {
        if (literal.empty())
            return;
        out += '\'';
        for (char c : literal)
            out += c == '\'' ? std::string("''") : std::string(1, c);
        out += '\'';
        literal.clear();
    };
    for (char c : shortDateFormat) {
        if (c == 'd' || c == 'M' || c == 'y') {
            flush();
            out += c;
        } else if (c == '/') {
            literal += dateSeparator;
        } else {
            literal += c;
        }
    }
    // Literal text after the last field is still waiting and would be lost without this call.
    flush();
    return out;
}

std::string RegionalFormats::formatTime(DateTime t) const
{
    const DateTime::Parts p = t.parts();
    const std::string &f = longTimeFormat;
    // Looked for in the whole format beforehand, because the marker may stand after the hour it
    // affects. Without a marker, "h" shows the 24-hour value just as "H" does.
    const bool twelveHour = f.find("AP") != std::string::npos || f.find("ap") != std::string::npos;
    std::string out;
    for (std::size_t i = 0; i < f.size();) {
        const char c = f[i];
        // The two letters form one token, so they are handled before runLength, which would see
        // only the first. That first letter decides between capitals and small letters.
        if ((c == 'A' || c == 'a') && i + 1 < f.size() && (f[i + 1] == 'P' || f[i + 1] == 'p')) {
            const bool pm = p.hour >= 12;
            out += c == 'A' ? (pm ? "PM" : "AM") : (pm ? "pm" : "am");
            i += 2;
            continue;
        }
        const std::size_t n = runLength(f, i);
        if (c == 'H' || c == 'h') {
            int hour = p.hour;
            if (c == 'h' && twelveHour) {
                // 13 becomes 1, while 0 and 12 both leave 0 and are shown as 12.
                hour %= 12;
                if (hour == 0)
                    hour = 12;
            }
            out += n >= 2 ? twoDigits(hour) : std::to_string(hour);
        } else if (c == 'm') {
            out += n >= 2 ? twoDigits(p.minute) : std::to_string(p.minute);
        } else if (c == 's') {
            out += n >= 2 ? twoDigits(p.second) : std::to_string(p.second);
        } else {
            out.append(n, c);
        }
        i += n;
    }
    return out;
}

std::string RegionalFormats::formatDateTime(DateTime dt) const
{
    return formatDate(dt) + " " + formatTime(dt);
}

} // namespace zabros
