// GetFileVersionText: the FileVersion string under the first translation of
// a file's version resource, or empty text.

#include "BuildPaths.h"
#include "VersionFixtures.h"

#include "plugin/FileVersionText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zabros::test {
namespace {

std::string modulePath()
{
    return builtModulePath();
}

TEST(GetFileVersionText, TakesTheStringTableOfTheFirstTranslation)
{
    // Packs the language in the low half and the code page in the high half, so 0x1009 and 0x04E4
    // give 0x04E41009. The table key is written the other way round, language first: "100904E4".
    const auto translation = [](std::uint16_t language, std::uint16_t codePage) {
        return std::uint32_t(language) | (std::uint32_t(codePage) << 16);
    };
    struct Case {
        const char *what;
        VersionSpec layout;
        const char *expected;
    };
    VersionSpec two;
    two.translations = {translation(0x1009, 0x04E4), translation(0x0409, 0x04B0)};
    // The tables are in the opposite order to the translations, so a reader that simply took the
    // first table would return "second".
    two.tables = {{"040904B0", {{"FileVersion", "second"}}}, {"100904E4", {{"FileVersion", "first"}}}};
    VersionSpec lowerKey;
    lowerKey.translations = {translation(0x0C0A, 0x04E4)};
    lowerKey.tables = {{"0c0a04e4", {{"FileVersion", "5.0"}}}};
    VersionSpec noTable;
    noTable.withTranslationTable = false;
    // The second table is a decoy: a fallback to US English instead of language 0 would return
    // "no".
    noTable.tables = {{"00000000", {{"FileVersion", "neutral"}}}, {"040904B0", {{"FileVersion", "no"}}}};
    VersionSpec emptyTable;
    emptyTable.translations = {};
    emptyTable.tables = {{"00000000", {{"FileVersion", "neutral"}}}};
    VersionSpec noString;
    noString.translations = {translation(0x0409, 0x04B0)};
    noString.tables = {{"040904B0", {{"ProductVersion", "9.9"}}}};
    VersionSpec otherTable;
    // The only table belongs to another translation, so the expected result shows that its string
    // must not be borrowed.
    otherTable.translations = {translation(0x0409, 0x04B0)};
    otherTable.tables = {{"041604E4", {{"FileVersion", "wrong table"}}}};

    const Case cases[] = {
        {"first of two translations", two, "first"},
        {"keys in lower-case hex", lowerKey, "5.0"},
        {"no translation table: language 0, code page 0", noTable, "neutral"},
        {"empty translation table", emptyTable, "neutral"},
        {"no FileVersion string", noString, ""},
        {"no table for the translation", otherTable, ""},
    };
    TempDir dir;
    for (const Case &c : cases) {
        // The defaults give a PE32+ image with other resource types before and after the version
        // entry, so the reader has to select it by type.
        PeSpec pe;
        pe.versionResource = versionInfoBlob(c.layout);
        // Every case reuses this path; writeFile truncates, so nothing of the previous image
        // remains.
        const std::string path = dir.file("fixture.exe");
        writeFile(path, peFile(pe));
        EXPECT_EQ(GetFileVersionText(path), c.expected) << c.what;
    }
}

TEST(GetFileVersionText, ReadsTheModulesOwnVersion)
{
    // Compares with a literal, so this line has to change whenever the module's FileVersion string
    // does.
    EXPECT_EQ(GetFileVersionText(modulePath()), "20.12.1.200");
}

TEST(GetFileVersionText, IsEmptyWithoutAResource)
{
    TempDir dir;
    writeFile(dir.file("plain.txt"), {'h', 'i'});
    // Covers a missing file, a file too short to be an image and a directory; each must give empty
    // text and not an error.
    for (const std::string &path : {dir.file("missing.dll"), dir.file("plain.txt"), dir.path(), std::string()})
        EXPECT_EQ(GetFileVersionText(path), "") << path;
}

} // namespace
} // namespace zabros::test
