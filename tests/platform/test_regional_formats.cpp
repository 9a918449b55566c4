/*
 * Checks how numbers, dates and times turn into text under given regional conventions. Most tests
 * fill a RegionalFormats by hand, so the results do not depend on the machine; one reads the
 * conventions from the environment and another installs a shared current set. Number patterns are
 * run with both comma and point as the decimal mark, to show that the pattern's own characters are
 * only placeholders.
 */
#include "platform/RegionalFormats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace zabros::test {
namespace {

// Only the two number separators are set; the date and time fields keep their defaults, which the
// number tests do not use.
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
    // Ties round away from zero: 0.125 gives 0.13 and -0.125 gives -0.13. The double nearest 1.005
    // lies slightly below it, yet 1.01 is expected, so rounding must not work on the exact binary
    // value. A negative that rounds to zero loses its sign, as -0.001 does. A second pattern
    // section replaces the minus sign, and a third is used for zero.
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
    // For the extremes of the double range only some text is required, not particular digits.
    EXPECT_FALSE(f.formatFloat(kMoneyFormat, 1e300).empty());
    EXPECT_FALSE(f.formatFloat(kMoneyFormat, std::numeric_limits<double>::denorm_min()).empty());
}

TEST(RegionalFormats, DatesAndTimesFollowTheirFormats)
{
    RegionalFormats f;
    f.dateSeparator = ".";
    // The slash stands for dateSeparator and is not printed as such: with a point, 5 March 2024
    // becomes 05.03.2024.
    f.shortDateFormat = "dd/MM/yyyy";
    f.longTimeFormat = "HH:mm:ss";
    const DateTime dt = DateTime::fromParts({2024, 3, 5, 7, 8, 9, 0});
    EXPECT_EQ(f.formatDate(dt), "05.03.2024");
    EXPECT_EQ(f.formatTime(dt), "07:08:09");
    EXPECT_EQ(f.formatDateTime(dt), "05.03.2024 07:08:09");

    f.dateSeparator = "/";
    f.shortDateFormat = "M/d/yy";
    f.longTimeFormat = "h:mm:ss AP";
    const DateTime evening = DateTime::fromParts({2024, 12, 25, 19, 5, 0, 0});
    EXPECT_EQ(f.formatDate(evening), "12/25/24");
    EXPECT_EQ(f.formatTime(evening), "7:05:00 PM");
    // Hour 0 is written as 12 AM on the twelve-hour clock, just as 19 becomes 7 PM above.
    EXPECT_EQ(f.formatTime(DateTime::fromParts({2024, 12, 25, 0, 1, 2, 0})), "12:01:02 AM");
}

TEST(RegionalFormats, QtShortDateFormatPutsTheSeparatorInPlaceOfTheSlash)
{
    struct Case {
        const char *shortDate;
        const char *separator;
        const char *qt;
    };
    // Literal text is quoted so that Qt cannot read it as a format letter, as with the trailing g.
    // A quote inside quotes is doubled, so an apostrophe as separator yields four in a row:
    // opening, two for the character, closing.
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

// fromSystem reads the locale the environment names; LC_ALL=C gives the C
// library's own conventions.
TEST(RegionalFormats, FromSystemReadsTheCLocale)
{
    const char *old = std::getenv("LC_ALL");
    // The text is copied before setenv, which may invalidate the pointer from getenv.
    const std::string saved = old ? old : "";
    setenv("LC_ALL", "C", 1);
    const RegionalFormats c = RegionalFormats::fromSystem();
    EXPECT_EQ(c.decimalSeparator, ".");
    // The C locale has no thousands separator of its own, so the comma is a fallback.
    EXPECT_EQ(c.thousandSeparator, ",");
    EXPECT_EQ(c.shortDateFormat, "MM/dd/yy");
    EXPECT_EQ(c.dateSeparator, "/");
    EXPECT_EQ(c.longTimeFormat, "HH:mm:ss");
    if (old)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

TEST(RegionalFormats, PinnedFormatsAreCurrent)
{
    RegionalFormats f = pinned(";", "_");
    // The current formats are shared state and stay set after this test, so a test that depends on
    // them has to install its own.
    RegionalFormats::setCurrent(f);
    EXPECT_EQ(RegionalFormats::current().decimalSeparator, ";");
    // 1234.25 is an exact tie at one decimal and rounds up to 1234.3, written with the pinned
    // separators.
    EXPECT_EQ(RegionalFormats::current().formatFloat("#,##0.0", 1234.25), "1_234;3");
}

} // namespace
} // namespace zabros::test
