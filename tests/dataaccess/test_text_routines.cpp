/*
 * Checks the text and stream helpers that put values into SQL and unpack compressed data.
 * Whole-word search and replacement are driven by tables of inputs and results, with the delimiter
 * set deciding where a word may begin and end. Number and date formatting runs under several
 * pinned regional settings and must give the same SQL text under each. The decompression tests
 * build their input with zlibOf and look at both the bytes in the destination and its read
 * position. The last test joins these pieces by expanding date parameters through a data set's
 * InlineParams.
 */
#include "dataaccess/TQuorAppDataSet.h"
#include "dataaccess/TextRoutines.h"
#include "platform/RegionalFormats.h"
#include "support/PinnedFormats.h"
#include "support/Zlib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace zabros::test {

namespace {

// Iterating as unsigned char keeps each index within 0 to 255. A plain char can be negative for
// bytes above 0x7F, and would turn into a huge index.
DelimiterSet delimitersOf(const std::string &chars)
{
    DelimiterSet set;
    for (unsigned char c : chars)
        set.set(c);
    return set;
}

// Starts from the Brazilian settings and overrides only these three fields, so whatever else that
// structure holds is the same in both regions.
RegionalFormats american()
{
    RegionalFormats f = brazilianFormats();
    f.decimalSeparator = ".";
    f.thousandSeparator = ",";
    f.shortDateFormat = "MM/dd/yyyy";
    return f;
}

} // namespace

// The count of 10 together with ten successful lookups proves the set exactly. The second loop
// adds readable failures for punctuation that might be expected to delimit but doesn't.
TEST(InlineDelimiters, AreExactlyTheTenCharacters)
{
    const DelimiterSet &d = inlineDelimiters();
    EXPECT_EQ(d.count(), 10u);
    for (unsigned char c : std::string("\t\n\r !(),.?"))
        EXPECT_TRUE(d.test(c)) << int(c);
    for (unsigned char c : std::string("_;=:'\"+-*/<>"))
        EXPECT_FALSE(d.test(c)) << c;
}

// Positions count from 1 and end is inclusive: in "SELECT :X FROM" the blank is character 7, so
// ":X" spans 8 to 9. For cases that aren't found, start and end are just fillers and are not
// compared.
struct FindCase {
    std::string text;
    std::string word;
    ReplaceFlags flags;
    bool found;
    int start;
    int end;
};

TEST(FindWholeWord, FindsWholeWordsOnly)
{
    // A match needs a delimiter or the edge of the text on both sides. Since ';', '=' and '+' are
    // not inline delimiters, ":X" is rejected in "a :X; b", "a :X=1" and "a+:X b".
    const std::vector<FindCase> cases = {
        {"SELECT :X FROM", ":X", 0, true, 8, 9},
        {":X", ":X", 0, true, 1, 2},
        {"(:X)", ":X", 0, true, 2, 3},
        {"a :XQUANT_ENTRADA b", ":XQUANT", 0, false, 0, 0},
        {"a :X; b", ":X", 0, false, 0, 0},
        {"a :X=1", ":X", 0, false, 0, 0},
        {"a+:X b", ":X", 0, false, 0, 0},
        {"a :x b", ":X", 0, false, 0, 0},
        {"a :x b", ":X", rfIgnoreCase, true, 3, 4},
        {"A :X B", ":x", rfIgnoreCase | rfReplaceAll, true, 3, 4},
        // The first candidate is rejected, the search goes on one character later.
        {":XA :X", ":X", 0, true, 5, 6},
        // Overlapping occurrences: "aa" at 1 and 2 fail on their right side.
        {"aaa aa", "aa", 0, true, 5, 6},
        {"text", "", 0, false, 0, 0},
        {"", ":X", 0, false, 0, 0},
        {"x", "longer", 0, false, 0, 0},
        // Only ASCII letters fold: the bytes of "Ç" and "ç" differ.
        {"\xC3\x87X", "\xC3\xA7x", rfIgnoreCase, false, 0, 0},
    };
    for (const FindCase &c : cases) {
        int start = -1;
        int end = -1;
        EXPECT_EQ(FindWholeWord(c.text, c.word, c.flags, start, end, inlineDelimiters()), c.found)
            << "'" << c.text << "' / '" << c.word << "'";
        if (c.found) {
            EXPECT_EQ(start, c.start) << c.text;
            EXPECT_EQ(end, c.end) << c.text;
        }
    }
}

struct ReplaceCase {
    std::string text;
    std::string word;
    std::string replacement;
    ReplaceFlags flags;
    std::string delimiters;
    std::string expected;
};

// Each case brings its own delimiters, so the results don't depend on the inline set. With "." as
// delimiter, ".a.a" first yields "X" and leaves ".a"; judged within the whole text, that second
// ".a" would have 'a' on its left and be refused.
TEST(ReplaceWholeWord, ReplacesFirstOrEveryOccurrence)
{
    const std::string sp = " ";
    const std::vector<ReplaceCase> cases = {
        {":X :X", ":X", "1", 0, sp, "1 :X"},
        {":X :X", ":X", "1", rfReplaceAll, sp, "1 1"},
        {":x :X", ":X", "1", rfReplaceAll, sp, ":x 1"},
        {":x :X", ":X", "1", rfReplaceAll | rfIgnoreCase, sp, "1 1"},
        {"nothing here", ":X", "1", rfReplaceAll, sp, "nothing here"},
        // The replacement is never searched again.
        {":X", ":X", ":X :X", rfReplaceAll, sp, ":X :X"},
        // The rest after a replacement is a text of its own: its first
        // character has a clear left side.
        {".a.a", ".a", "X", rfReplaceAll, ".", "XX"},
        {".a.a", ".a", "X", 0, ".", "X.a"},
    };
    for (const ReplaceCase &c : cases)
        EXPECT_EQ(ReplaceWholeWord(c.text, c.word, c.replacement, c.flags, delimitersOf(c.delimiters)), c.expected)
            << c.text;
}

// Each three-character ":X " shrinks to the two characters "7 ", so 200000 occurrences must leave
// 400000 characters and no colon.
TEST(ReplaceWholeWord, HandlesVeryManyOccurrences)
{
    std::string text;
    const int count = 200000;
    for (int i = 0; i < count; ++i)
        text += ":X ";
    const std::string out = ReplaceWholeWord(text, ":X", "7", rfReplaceAll, inlineDelimiters());
    EXPECT_EQ(out.size(), static_cast<std::size_t>(count) * 2);
    EXPECT_EQ(out.find(':'), std::string::npos);
}

// Covers rounding up (1.23456), rounding down (1.23454), a value that vanishes (0.00004) and a
// carry into the integer part (99.99996 gives 100.0000). The seven-digit value shows that no
// thousands separator is inserted.
TEST(FloatToSQL, FourDecimalsWithAPoint)
{
    const struct {
        double value;
        std::string expected;
    } cases[] = {
        {2.5, "2.5000"},   {0.0, "0.0000"},        {1.23456, "1.2346"},       {1.23454, "1.2345"},
        {-3.14159, "-3.1416"}, {1234567.5, "1234567.5000"}, {0.00004, "0.0000"}, {99.99996, "100.0000"},
    };
    for (const RegionalFormats &f : {brazilianFormats(), american()}) {
        // Needs a name: an unnamed temporary would be destroyed at the end of this statement,
        // before the checks run.
        PinnedFormats pinned(f);
        for (const auto &c : cases)
            EXPECT_EQ(FloatToSQL(c.value), c.expected) << c.value << " with '" << f.decimalSeparator << "'";
    }
}

TEST(DecompressStream, InflatesAndRewindsTheDestination)
{
    const std::string plain(100000, 'z');
    std::istringstream source(zlibOf(plain));
    std::stringstream destination;
    DecompressStream(source, destination);
    EXPECT_EQ(destination.str(), plain);
    EXPECT_EQ(destination.tellg(), std::streampos(0));
}

TEST(DecompressStream, AppendsToWhatTheDestinationHolds)
{
    std::istringstream source(zlibOf("world"));
    std::stringstream destination;
    // Inserting the text leaves the write position behind it. A stringstream constructed from a
    // string would start writing at 0 instead.
    destination << "hello ";
    DecompressStream(source, destination);
    EXPECT_EQ(destination.str(), "hello world");
    std::string first;
    destination >> first;
    EXPECT_EQ(first, "hello"); // read from the start again
}

TEST(DecompressStream, StartsAtTheSourcePosition)
{
    std::istringstream source("JUNK" + zlibOf("payload"));
    source.seekg(4);
    std::stringstream destination;
    DecompressStream(source, destination);
    EXPECT_EQ(destination.str(), "payload");
}

TEST(DecompressStream, SourceAtItsEndOnlyRewinds)
{
    std::istringstream source(zlibOf("abc"));
    source.seekg(0, std::ios::end);
    std::stringstream destination("kept");
    // Moves the read position off zero first, otherwise the final tellg check would pass without
    // any rewind.
    destination.seekg(2);
    DecompressStream(source, destination);
    EXPECT_EQ(destination.str(), "kept");
    EXPECT_EQ(destination.tellg(), std::streampos(0));
}

// Output must not reach the destination until the whole stream has proved valid. These
// destinations write from position 0, so a partial result would overwrite "before" and show up in
// the comparison.
TEST(DecompressStream, DamagedStreamFailsWithErrorAndLeavesDestination)
{
    const std::string good = zlibOf(std::string(5000, 'q') + "tail");
    std::string flipped = good;
    // XOR with a nonzero constant guarantees that the byte really changes, whatever zlib produced
    // there.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
    // Dropping six bytes removes the four-byte checksum and the end of the compressed data. The
    // plain text fails at the header, and a single byte is shorter than the two-byte header.
    const std::vector<std::string> damaged = {
        good.substr(0, good.size() - 6), // truncated
        flipped,
        "not a zlib stream at all",
        good.substr(0, 1),
    };
    for (const std::string &bytes : damaged) {
        std::istringstream source(bytes);
        std::stringstream destination("before");
        try {
            DecompressStream(source, destination);
            ADD_FAILURE() << "no error for " << bytes.size() << " bytes";
        } catch (const DecompressionError &e) {
            EXPECT_STREQ(e.what(), "Error");
        }
        EXPECT_EQ(destination.str(), "before");
    }
}

TEST(DecompressStream, StopsPastTheLimitAndLeavesDestination)
{
    // 64 MiB of zeros compress to about 64 KiB: a small answer that would
    // take a lot of memory.
    const std::string bomb = zlibOf(std::string(64u << 20, '\0'));
    ASSERT_LT(bomb.size(), 100000u);
    std::istringstream source(bomb);
    std::stringstream destination("before");
    try {
        // The limit is 1048576 bytes, the number the error message has to contain.
        DecompressStream(source, destination, 1u << 20);
        ADD_FAILURE() << "no error";
    } catch (const DecompressionError &e) {
        EXPECT_NE(std::string(e.what()).find("1048576"), std::string::npos) << e.what();
    }
    EXPECT_EQ(destination.str(), "before");
}

// The limit is inclusive: 4096 bytes pass with a limit of 4096 and throw with 4095. The second
// attempt uses a new source because the first has been read.
TEST(DecompressStream, AStreamOfExactlyTheLimitInflates)
{
    const std::string plain(4096, 'x');
    std::istringstream source(zlibOf(plain));
    std::stringstream destination;
    DecompressStream(source, destination, plain.size());
    EXPECT_EQ(destination.str(), plain);

    std::istringstream again(zlibOf(plain));
    std::stringstream tooSmall;
    EXPECT_THROW(DecompressStream(again, tooSmall, plain.size() - 1), DecompressionError);
}

TEST(DecompressStream, LimitComesFromTheEnvironment)
{
    const char *saved = std::getenv("ZABROS_INFLATE_LIMIT");
    // The value is copied before the variable is changed, since setenv and unsetenv may invalidate
    // the text getenv returned. Later, the pointer is only tested for null.
    const std::string savedValue = saved ? saved : "";
    unsetenv("ZABROS_INFLATE_LIMIT");
    EXPECT_EQ(defaultInflateLimit(), 256ull << 20);
    // The variable is consulted again on each call; a value cached by the first call would fail
    // here. Text that isn't a number falls back to the default of 268435456 bytes.
    setenv("ZABROS_INFLATE_LIMIT", "12345", 1);
    EXPECT_EQ(defaultInflateLimit(), 12345u);
    setenv("ZABROS_INFLATE_LIMIT", "lots", 1);
    EXPECT_EQ(defaultInflateLimit(), 256ull << 20);
    // EXPECT failures don't leave the test, so this restore still runs after one. An unset
    // variable is removed again rather than left empty.
    if (saved)
        setenv("ZABROS_INFLATE_LIMIT", savedValue.c_str(), 1);
    else
        unsetenv("ZABROS_INFLATE_LIMIT");
}

// Firebird reads "05.10.2024" day first and "05/10/2024" month first, so a
// month-first date written with the region's separator would swap day and
// month wherever that separator is not '/'.
struct DateRegion {
    const char *separator;
    const char *shortDate;
};

// The pair 10/05 and 05/10 exposes swapped day and month, which 12/12 cannot. Year 987 must be
// padded to "0987".
TEST(InlineParams, WritesDatesMonthFirstWithASlashInEveryRegion)
{
    const std::vector<DateRegion> regions = {
        {"/", "dd/MM/yyyy"}, {".", "dd.MM.yyyy"}, {"-", "dd-MM-yyyy"}, {".", "yyyy.MM.dd"}};
    struct Case {
        int year, month, day;
        const char *sql;
    };
    const std::vector<Case> dates = {
        {2024, 10, 5, "10/05/2024"}, {2024, 5, 10, "05/10/2024"}, {2024, 1, 31, "01/31/2024"},
        {2024, 12, 12, "12/12/2024"}, {987, 2, 3, "02/03/0987"}};
    for (const DateRegion &r : regions) {
        RegionalFormats f = brazilianFormats();
        f.dateSeparator = r.separator;
        f.shortDateFormat = r.shortDate;
        PinnedFormats pinned(f);
        for (const Case &c : dates) {
            const DateTime d = DateTime::fromDate(c.year, c.month, c.day);
            for (FieldType t : {FieldType::Date, FieldType::DateTime, FieldType::TimeStamp}) {
                // A fresh data set for each combination keeps parameters from earlier rounds from
                // answering for :XDATA.
                TQuorAppDataSet ds;
                Param p("XDATA");
                p.setDataType(t);
                p.setValue(Variant(d));
                ds.params().add(p);
                EXPECT_EQ(ds.InlineParams("VALUES (:XDATA)"),
                          std::string("VALUES ('") + c.sql + "')")
                    << r.shortDate << " type " << static_cast<int>(t);
            }
        }
    }
}

} // namespace zabros::test
