/*
 * Checks the conversions between UTF-8 and Windows-1252 and the helpers that work on UTF-8 text.
 * The plain conversion puts question marks where a character cannot be carried over, the exact one
 * returns nothing instead, and the repair reads invalid bytes as Windows-1252. Most tests run a
 * table through one loop, and the text helpers take and return UTF-8.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <string>

namespace zabros::test {
namespace {

TEST(CodePage, HighBlockTable)
{
    struct Case {
        unsigned char byte;
        const char *utf8;
    };
    // Windows-1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D undefined. They map to the control
    // characters of the same number, 0x81 to U+0081 (C2 81), or the round trip below would lose
    // them.
    const Case cases[] = {
        {0x80, "€"}, {0x81, "\xC2\x81"}, {0x82, "‚"}, {0x83, "ƒ"}, {0x84, "„"}, {0x85, "…"},
        {0x86, "†"}, {0x87, "‡"}, {0x88, "ˆ"}, {0x89, "‰"}, {0x8A, "Š"}, {0x8B, "‹"},
        {0x8C, "Œ"}, {0x8D, "\xC2\x8D"}, {0x8E, "Ž"}, {0x8F, "\xC2\x8F"}, {0x90, "\xC2\x90"},
        {0x91, "\u2018"}, {0x92, "\u2019"}, {0x93, "\u201C"}, {0x94, "\u201D"}, {0x95, "•"},
        {0x96, "–"}, {0x97, "—"}, {0x98, "˜"}, {0x99, "™"}, {0x9A, "š"}, {0x9B, "›"},
        {0x9C, "œ"}, {0x9D, "\xC2\x9D"}, {0x9E, "ž"}, {0x9F, "Ÿ"},
        {0xA0, "\u00A0"}, {0xC7, "Ç"}, {0xE3, "ã"}, {0xE9, "é"}, {0xFF, "ÿ"}, {'A', "A"},
    };
    for (const Case &c : cases) {
        const std::string byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(cp1252ToUtf8(byte), c.utf8) << std::hex << int(c.byte);
        EXPECT_EQ(utf8ToCp1252(c.utf8), byte) << std::hex << int(c.byte);
    }
}

TEST(CodePage, EveryByteSurvivesARoundTrip)
{
    std::string all;
    // The counter is an int because an unsigned char never reaches 256. Zero is tested apart, with
    // an explicit length, since a plain literal would end at it.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(utf8ToCp1252(cp1252ToUtf8(all)), all);
    EXPECT_EQ(utf8ToCp1252(cp1252ToUtf8(std::string("a\0b", 3))), std::string("a\0b", 3));
}

TEST(CodePage, UnmappableAndMalformedBecomeQuestionMarks)
{
    struct Case {
        const char *utf8;
        const char *cp1252;
    };
    // A valid character without a counterpart gives one mark, however many bytes it has; a
    // malformed sequence gives one for each byte. The literal is split after \xFF because the
    // escape would otherwise take in the b.
    const Case cases[] = {
        {"日本", "??"},
        {"a\xFF" "b", "a?b"},         // not a lead byte
        {"a\xC3", "a?"},              // truncated sequence
        {"\xC3(", "?("},              // bad continuation
        {"\xC0\xAF", "??"},           // overlong form
        {"\xED\xA0\x80", "???"},      // surrogate
        {"\xF4\x90\x80\x80", "????"}, // beyond U+10FFFF
        {"😀!", "?!"},
        {"Ação", "A\xE7\xE3o"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
}

TEST(CodePage, ExactConversionRefusesWhatItCannotCarry)
{
    EXPECT_EQ(utf8ToCp1252Exact("Ação €"), std::optional<std::string>("A\xE7\xE3o \x80"));
    for (const char *text : {"PORCA \xC5\x82", "日本", "a\xFF" "b", "a\xC3"})
        EXPECT_EQ(utf8ToCp1252Exact(text), std::nullopt) << text;
}

TEST(CodePage, RepairReadsStrayBytesAsWindows1252)
{
    // Starts as true to show that the call clears the flag when nothing needed repair.
    bool repaired = true;
    EXPECT_EQ(repairUtf8("Jo\xC3\xA3o", repaired), "João");
    EXPECT_FALSE(repaired);
    EXPECT_EQ(repairUtf8("us\xE9r \x80", repaired), "usér €");
    EXPECT_TRUE(repaired);
}

TEST(CodePage, UpperCaseTable)
{
    struct Case {
        const char *in;
        const char *out;
    };
    // Subtracting 0x20 does not fit every letter: ÿ (0xFF) goes to Ÿ (0x9F), and ÷ (0xF7) must not
    // become × (0xD7).
    const Case cases[] = {
        {"abc xyz", "ABC XYZ"},
        {"ação çé", "AÇÃO ÇÉ"},
        {"àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþ", "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞ"},
        {"÷", "÷"},
        {"ß", "ß"},
        {"ÿ", "Ÿ"},
        {"š œ ž", "Š Œ Ž"},
        {"µ 1,5 €", "µ 1,5 €"},
        {"日本", "日本"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(upperCp1252(c.in), c.out) << c.in;
}

TEST(CodePage, LengthAndLeftCountCharacters)
{
    EXPECT_EQ(utf8Length(""), 0u);
    EXPECT_EQ(utf8Length("ação"), 4u);
    EXPECT_EQ(utf8Length("€😀"), 2u);
    EXPECT_EQ(utf8Left("ação", 2), "aç");
    EXPECT_EQ(utf8Left("ação", 10), "ação");
    EXPECT_EQ(utf8Left("€😀x", 2), "€😀");
    EXPECT_EQ(utf8Left("abc", 0), "");
}

} // namespace
} // namespace zabros::test
