/*
 * Pins how Variant and the parsers strToInt and strToFloat convert, compare, copy and move values,
 * mostly through tables of inputs and expected results. Conversions that depend on regional
 * settings use the shared current RegionalFormats, so their tests run in a fixture that installs
 * the Brazilian ones (decimal comma, day first). Refused input shows up as ConvertError, and for
 * the two parsers the exact message is compared as well.
 */
#include "platform/Error.h"
#include "platform/RegionalFormats.h"
#include "platform/Variant.h"
#include "support/PinnedFormats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace zabros::test {
namespace {

// Tests that need no regional formats use the suite name Variant instead, because googletest does
// not allow TEST and TEST_F in one suite.
class VariantTest : public ::testing::Test
{
protected:
    // Runs before each fixture test, so a test may install other formats, as ToStringForms does,
    // without changing what the next one sees.
    void SetUp() override { RegionalFormats::setCurrent(brazilianFormats()); }
};

// Gives the message of a ConvertError, or a marker text when f returns normally, so a missing
// error shows as a readable mismatch. Exceptions of other types pass through and fail the test.
std::string convertErrorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const ConvertError &e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Variant, StrToIntTable)
{
    struct Case {
        const char *text;
        std::optional<std::int32_t> value; ///< empty: ConvertError
    };
    // A dollar sign or 0x starts a hexadecimal number, which may fill all 32 bits: $FFFFFFFF gives
    // -1, while decimal 2147483648, one above the maximum, is refused. A sign may stand before the
    // prefix, so -$10 is -16. Blanks around the number are refused, unlike in strToFloat.
    const Case cases[] = {
        {"0", 0},
        {"12", 12},
        {"+7", 7},
        {"-7", -7},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"$1F", 31},
        {"0x1f", 31},
        {"0X10", 16},
        {"$FFFFFFFF", -1},
        {"-$10", -16},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1.5", std::nullopt},
        {"1,5", std::nullopt},
        {"12a", std::nullopt},
        {"abc", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"$G", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const Case &c : cases) {
        if (c.value) {
            EXPECT_EQ(strToInt(c.text), *c.value) << "'" << c.text << "'";
        } else {
            EXPECT_EQ(convertErrorOf([&] { strToInt(c.text); }),
                      std::string("'") + c.text + "' is not a valid integer value")
                << "'" << c.text << "'";
        }
    }
}

TEST_F(VariantTest, ToStringForms)
{
    struct Case {
        Variant value;
        const char *text;
    };
    // Doubles show at most 15 significant digits: 0.1 + 0.2 prints as 0,3, a 15-digit whole number
    // prints in full, and 1e15, which needs 16, switches to the exponent form. A date at midnight
    // prints without a time.
    const Case cases[] = {
        {Variant(), ""},
        {Variant::null(), ""},
        {Variant(12), "12"},
        {Variant(std::int64_t{-9000000000}), "-9000000000"},
        {Variant(2.5), "2,5"},
        {Variant(-0.125), "-0,125"},
        {Variant(100.0), "100"},
        {Variant(0.1 + 0.2), "0,3"},
        {Variant(1.0 / 3.0), "0,333333333333333"},
        {Variant(123456789012345.0), "123456789012345"},
        {Variant(1e15), "1E15"},
        {Variant(1.5e-7), "1,5E-7"},
        {Variant(0.0001), "0,0001"},
        {Variant(true), "True"},
        {Variant("texto"), "texto"},
        {Variant(DateTime::fromDate(2024, 1, 31)), "31/01/2024"},
        {Variant(DateTime::fromParts({2024, 1, 31, 12, 30, 5, 0})), "31/01/2024 12:30:05"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.value.toString(), c.text);

    RegionalFormats us = brazilianFormats();
    us.decimalSeparator = ".";
    us.thousandSeparator = ",";
    // The slash stands for the date separator and is not printed literally, so with "-" set below
    // the result is 01-31-24.
    us.shortDateFormat = "MM/dd/yy";
    us.dateSeparator = "-";
    RegionalFormats::setCurrent(us);
    EXPECT_EQ(Variant(2.5).toString(), "2.5");
    EXPECT_EQ(Variant(DateTime::fromDate(2024, 1, 31)).toString(), "01-31-24");
}

TEST_F(VariantTest, NumericConversions)
{
    EXPECT_EQ(Variant(2.5).toInt32(), 2) << "half to even, as Round does";
    EXPECT_EQ(Variant(3.5).toInt32(), 4);
    // Rounds to the nearest integer; cutting off the fraction would give -2.
    EXPECT_EQ(Variant(-2.6).toInt32(), -3);
    EXPECT_EQ(Variant("-12").toInt32(), -12);
    EXPECT_EQ(Variant(true).toInt32(), 1);
    EXPECT_EQ(Variant::null().toInt32(), 0);
    EXPECT_DOUBLE_EQ(Variant(7).toDouble(), 7.0);
    EXPECT_DOUBLE_EQ(Variant("1,25").toDouble(), 1.25);
    EXPECT_DOUBLE_EQ(Variant(" -3,5E2 ").toDouble(), -350.0);
    EXPECT_DOUBLE_EQ(Variant().toDouble(), 0.0);
    // 1e30 is far above the 64-bit maximum of about 9.2e18 and NaN has no integer value. Below,
    // 5000000000 fits 64 bits but not 32, and fails instead of wrapping.
    EXPECT_THROW(Variant(1e30).toInt64(), ConvertError);
    EXPECT_THROW(Variant(std::nan("")).toInt64(), ConvertError);
    EXPECT_THROW(Variant(std::int64_t{5000000000}).toInt32(), ConvertError);
    EXPECT_TRUE(Variant("TRUE").toBool());
    EXPECT_FALSE(Variant("0").toBool());
    EXPECT_THROW(Variant("talvez").toBool(), ConvertError);
}

TEST_F(VariantTest, FloatTextTable)
{
    struct Case {
        const char *text;
        bool valid;
        double value;
    };
    // Only the decimal comma is taken, so a point fails even as a thousands mark in 1.234,5. The
    // words inf and nan are refused too, although the C library's strtod accepts them. The value
    // is not used when valid is false.
    const Case cases[] = {
        {"0", true, 0},       {"1,5", true, 1.5},   {"-1,5", true, -1.5}, {"+2", true, 2},
        {"1E3", true, 1000},  {",5", true, 0.5},    {" 4 ", true, 4},     {"1.5", false, 0},
        {"1.234,5", false, 0}, {"", false, 0},      {"abc", false, 0},    {"1,5x", false, 0},
        {"inf", false, 0},    {"nan", false, 0},    {"1 5", false, 0},
    };
    for (const Case &c : cases) {
        if (c.valid) {
            EXPECT_DOUBLE_EQ(strToFloat(c.text), c.value) << c.text;
        } else {
            EXPECT_EQ(convertErrorOf([&] { strToFloat(c.text); }),
                      std::string("'") + c.text + "' is not a valid floating point value")
                << c.text;
        }
    }
}

TEST_F(VariantTest, TextToDateTimeFollowsShortDateOrder)
{
    EXPECT_EQ(Variant("31/01/2024").toDateTime(), DateTime::fromDate(2024, 1, 31));
    EXPECT_EQ(Variant("31/01/2024 12:30:05").toDateTime(), DateTime::fromParts({2024, 1, 31, 12, 30, 5, 0}));
    // Day first, so this is 1 February, and the two-digit year 24 becomes 2024.
    EXPECT_EQ(Variant("1/2/24").toDateTime(), DateTime::fromDate(2024, 2, 1));
    // A day the month lacks is an error; it does not roll over into March.
    EXPECT_THROW(Variant("31/02/2024").toDateTime(), ConvertError);
    EXPECT_THROW(Variant("amanhã").toDateTime(), ConvertError);
}

TEST(Variant, EqualityIsByKindAndValue)
{
    // Both integer widths count as one kind, while an integer and a double differ even at equal
    // value. Empty and null differ as well, though isEmptyOrNull answers true for both.
    EXPECT_EQ(Variant(1), Variant(std::int64_t{1}));
    EXPECT_NE(Variant(1), Variant(1.0));
    EXPECT_NE(Variant(), Variant::null());
    EXPECT_TRUE(Variant().isEmptyOrNull());
    EXPECT_TRUE(Variant::null().isEmptyOrNull());
    EXPECT_EQ(Variant(Bytes{1, 2}).toBytes(), (Bytes{1, 2}));
}

// Texts of up to 14 bytes live inside the value, longer ones on the heap:
// both sides of the edge copy, move and compare alike.
TEST(Variant, TextsEitherSideOfTheInlineLimitBehaveAlike)
{
    // The third text has exactly 14 bytes and the fourth 15, one on each side of the edge.
    for (const std::string text : {"", "curto", "exatamente 14b", "quinze bytes!!!", "Ação: um texto bem mais longo"}) {
        Variant original(text);
        Variant copy = original;
        Variant assigned;
        assigned = copy;
        EXPECT_EQ(copy.toString(), text);
        EXPECT_EQ(assigned, original) << text;
        EXPECT_EQ(*original.ifString(), text);

        Variant moved = std::move(copy);
        EXPECT_EQ(moved.toString(), text);
        EXPECT_TRUE(copy.isEmpty()) << "a moved-from value is empty";
        // This assignment and the one below replace a value that already holds a text, once by an
        // integer and once by a moved text.
        moved = Variant(7);
        EXPECT_EQ(moved, Variant(7));
        assigned = std::move(original);
        EXPECT_EQ(assigned.toString(), text);
    }
    EXPECT_EQ(Variant("exatamente 14b"), Variant(std::string("exatamente 14b")));
    // Equal in length and different in the last byte only, so the comparison has to reach the end
    // of the text.
    EXPECT_NE(Variant("quinze bytes!!!"), Variant("quinze bytes!!?"));

    Variant bytes(Bytes{1, 2, 3});
    Variant bytesCopy = bytes;
    bytes = Variant("outro");
    EXPECT_EQ(bytesCopy.toBytes(), (Bytes{1, 2, 3}));
}

} // namespace
} // namespace zabros::test
