/*
 * Checks the text that numbers, dates and times get under given regional settings. The formatting
 * tests fill in a RegionalFormats value themselves, so their results do not depend on the
 * machine's locale. Another test goes the other way: it clears the locale variables, lets
 * fromSystem choose the formats and checks both the fields and the text they produce. The last one
 * goes through setCurrent and current, the state shared by the whole process.
 */
#include "platform/RegionalFormats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>
#include <vector>
#include <string>

namespace zabros::test {
namespace {

// Sets the two number separators only; the date and time fields keep what a default
// RegionalFormats holds, so use it where numbers alone are formatted.
RegionalFormats pinned(const char *decimal, const char *thousands)
{
    RegionalFormats f;
    f.decimalSeparator = decimal;
    f.thousandSeparator = thousands;
    return f;
}

struct FloatCase {
    const char *pattern;
    double value;
    const char *commaDecimal; ///< with ',' decimal and '.' thousands
    const char *pointDecimal; ///< with '.' decimal and ',' thousands
};

TEST(RegionalFormats, FormatFloatTable)
{
    // Halves round away from zero, on the decimal digits as written: 2.675 is stored slightly
    // below that figure and still gives 2,68, and "0" turns 2.5 into 3. A carry may open a new
    // group, as 999.995 does with 1.000,00, and -0.001 loses its sign once it rounds to zero. A
    // second section after ";" formats negatives and brings its own sign, so -2 prints as (2,00);
    // a third one is for zero.
    const FloatCase cases[] = {
        {"#,###,##0.00", 200.0, "200,00", "200.00"},
        {"#,###,##0.0000", 20.0, "20,0000", "20.0000"},
        {"#,###,##0.00", 1234567.891, "1.234.567,89", "1,234,567.89"},
        {"#,###,##0.00", 100.0 / 12.0, "8,33", "8.33"},
        {"#,###,##0.00", -1234.5, "-1.234,50", "-1,234.50"},
        {"#,###,##0.00", 0.0, "0,00", "0.00"},
        {"#,###,##0.00", 0.5, "0,50", "0.50"},
        {"#,###,##0.00", 0.125, "0,13", "0.13"},
        {"#,###,##0.00", -0.125, "-0,13", "-0.13"},
        {"#,###,##0.00", 2.675, "2,68", "2.68"},
        {"#,###,##0.00", 1.005, "1,01", "1.01"},
        {"#,###,##0.00", 999.995, "1.000,00", "1,000.00"},
        {"#,###,##0.00", -0.001, "0,00", "0.00"},
        {"#,###,##0.0000", 0.83325, "0,8333", "0.8333"},
        {"#,###,##0.0000", 0.00005, "0,0001", "0.0001"},
        {"#,###,##0.0000", 1e15, "1.000.000.000.000.000,0000", "1,000,000,000,000,000.0000"},
        {"#,###,##0.00", 123456789012.34, "123.456.789.012,34", "123,456,789,012.34"},
        {"0.0000", 3.14159265, "3,1416", "3.1416"},
        {"0.00", 1234567.0, "1234567,00", "1234567.00"},
        {"0.00", -5.0, "-5,00", "-5.00"},
        {"0", 2.5, "3", "3"},
        {"#.##", 0.5, ",5", ".5"},
        {"0.0#", 1.5, "1,5", "1.5"},
        {"0.0#", 1.556, "1,56", "1.56"},
        {"000", 7.0, "007", "007"},
        {"0.00;(0.00)", -2.0, "(2,00)", "(2.00)"},
        {"0.00;-0.00;'zero'", 0.0, "zero", "zero"},
        {"R$ #,##0.00", 1500.0, "R$ 1.500,00", "R$ 1,500.00"},
    };
    const RegionalFormats comma = pinned(",", ".");
    const RegionalFormats point = pinned(".", ",");
    for (const FloatCase &c : cases) {
        EXPECT_EQ(comma.formatFloat(c.pattern, c.value), c.commaDecimal) << c.pattern << " of " << c.value;
        EXPECT_EQ(point.formatFloat(c.pattern, c.value), c.pointDecimal) << c.pattern << " of " << c.value;
    }
}

TEST(RegionalFormats, NonFiniteValuesGiveText)
{
    const RegionalFormats f = pinned(",", ".");
    EXPECT_EQ(f.formatFloat(kMoneyFormat, std::numeric_limits<double>::quiet_NaN()), "NAN");
    EXPECT_EQ(f.formatFloat(kMoneyFormat, std::numeric_limits<double>::infinity()), "INF");
    EXPECT_EQ(f.formatFloat(kFigureFormat, -std::numeric_limits<double>::infinity()), "-INF");
    EXPECT_EQ(f.formatGeneral(std::numeric_limits<double>::quiet_NaN()), "NAN");
    // For the extremes of the double range the exact text is left open; the call has only to
    // return something.
    EXPECT_FALSE(f.formatFloat(kMoneyFormat, 1e300).empty());
    EXPECT_FALSE(f.formatFloat(kMoneyFormat, std::numeric_limits<double>::denorm_min()).empty());
}

TEST(RegionalFormats, DatesAndTimesFollowTheirFormats)
{
    // The slash in shortDateFormat is a placeholder for dateSeparator, so "dd/MM/yyyy" with "."
    // gives 05.03.2024.
    RegionalFormats f;
    f.dateSeparator = ".";
    f.shortDateFormat = "dd/MM/yyyy";
    f.longTimeFormat = "HH:mm:ss";
    const DateTime dt = DateTime::fromParts({2024, 3, 5, 7, 8, 9, 0});
    EXPECT_EQ(f.formatDate(dt), "05.03.2024");
    EXPECT_EQ(f.formatTime(dt), "07:08:09");
    EXPECT_EQ(f.formatDateTime(dt), "05.03.2024 07:08:09");

    f.dateSeparator = "/";
    f.shortDateFormat = "M/d/yy";
    // With AP in the format, h counts on a twelve-hour clock: 19 becomes 7 PM and hour 0 becomes
    // 12 AM.
    f.longTimeFormat = "h:mm:ss AP";
    const DateTime evening = DateTime::fromParts({2024, 12, 25, 19, 5, 0, 0});
    EXPECT_EQ(f.formatDate(evening), "12/25/24");
    EXPECT_EQ(f.formatTime(evening), "7:05:00 PM");
    EXPECT_EQ(f.formatTime(DateTime::fromParts({2024, 12, 25, 0, 1, 2, 0})), "12:01:02 AM");
}

TEST(RegionalFormats, QtShortDateFormatPutsTheSeparatorInPlaceOfTheSlash)
{
    struct Case {
        const char *shortDate;
        const char *separator;
        const char *qt;
    };
    // Literal text is put in quotes so that Qt does not read it as a date field: "g" comes out as
    // ' g' together with the blank before it. A separator that is itself a quote needs four of
    // them, two to open and close and a doubled one for the character.
    const Case cases[] = {
        {"dd/MM/yyyy", "/", "dd'/'MM'/'yyyy"},
        {"dd/MM/yyyy", ".", "dd'.'MM'.'yyyy"},
        {"dd/MM/yyyy", "-", "dd'-'MM'-'yyyy"},
        {"yyyy/MM/dd", ". ", "yyyy'. 'MM'. 'dd"},
        {"M/d/yy", "/", "M'/'d'/'yy"},
        {"dd/MM/yyyy", "'", "dd''''MM''''yyyy"},
        {"d. MMMM yyyy", "/", "d'. 'MMMM' 'yyyy"},
        {"yyyy/MM/dd g", "/", "yyyy'/'MM'/'dd' g'"},
    };
    for (const Case &c : cases) {
        RegionalFormats f;
        f.shortDateFormat = c.shortDate;
        f.dateSeparator = c.separator;
        EXPECT_EQ(f.qtShortDateFormat(), c.qt) << c.shortDate << " with '" << c.separator << "'";
    }
}

// With no locale chosen the window's formats are Brazilian, as its texts
// are Portuguese: under C, POSIX, C.UTF-8, a locale that is not installed,
// or no locale variable at all, 4 January 2027 reads "04/01/2027".
TEST(RegionalFormats, FromSystemWithNoLocaleChosenIsBrazilian)
{
    // Each of these can select a locale, so they are cleared together before one case sets LC_ALL;
    // a value left in LANG would otherwise decide the "nothing set" case.
    const char *variables[] = {"LC_ALL", "LC_NUMERIC", "LC_TIME", "LANG"};
    struct Case {
        const char *name;
        const char *lcAll;
    };
    const Case cases[] = {
        {"C", "C"}, {"POSIX", "POSIX"}, {"C.UTF-8", "C.UTF-8"},
        {"not installed", "xx_ZZ.UTF-8"}, {"nothing set", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        for (const char *v : variables) {
            const char *old = std::getenv(v);
            // The optional keeps a variable that was unset apart from one set to an empty string,
            // so that each goes back to exactly what it was.
            saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(v);
        }
        if (c.lcAll)
            setenv("LC_ALL", c.lcAll, 1);
        const RegionalFormats f = RegionalFormats::fromSystem();
        // The formats are already held in `f`, so the environment is restored before the checks
        // and the next case starts from the original values.
        for (const auto &[name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        EXPECT_EQ(f.decimalSeparator, ",");
        EXPECT_EQ(f.thousandSeparator, ".");
        EXPECT_EQ(f.shortDateFormat, "dd/MM/yyyy");
        EXPECT_EQ(f.dateSeparator, "/");
        EXPECT_EQ(f.longTimeFormat, "HH:mm:ss");
        EXPECT_EQ(f.formatDate(DateTime::fromDate(2027, 1, 4)), "04/01/2027");
        EXPECT_EQ(f.formatFloat("#,###,##0.00", 1234.5), "1.234,50");
    }
}

TEST(RegionalFormats, PinnedFormatsAreCurrent)
{
    // The separators are deliberately unusual, so the text below can come only from setCurrent. It
    // also shows the rounding: 1234.25 with one decimal gives 1_234;3, the exact half going up.
    RegionalFormats f = pinned(";", "_");
    RegionalFormats::setCurrent(f);
    EXPECT_EQ(RegionalFormats::current().decimalSeparator, ";");
    EXPECT_EQ(RegionalFormats::current().formatFloat("#,##0.0", 1234.25), "1_234;3");
}

} // namespace
} // namespace zabros::test
