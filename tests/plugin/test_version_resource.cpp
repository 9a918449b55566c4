// The version-resource reader: ELF sections, PE resource directories and the
// VerQueryValue-style queries over them, against files written by the
// fixtures here and against the built module.

#include "BuildPaths.h"
#include "VersionFixtures.h"

#include "platform/VersionResource.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace zabros::test {
namespace {

std::string modulePath()
{
    return builtModulePath();
}

// Eight uppercase hex digits, language first, plus the terminator fill the nine bytes: 0x0409 and
// 0x04B0 give "040904B0".
std::string tableKey(std::uint16_t language, std::uint16_t codePage)
{
    char key[9];
    std::snprintf(key, sizeof key, "%04X%04X", language, codePage);
    return key;
}

// Builds a layout with one translation and its matching string table. The number has the language
// in its low half, so 0x0409 and 0x04B0 pack to 0x04B00409, the reverse of the order in the table
// key. Comments is left empty so that tests can tell an empty value from a missing one.
VersionSpec oneTable(std::uint16_t language, std::uint16_t codePage, const std::string &fileVersion)
{
    VersionSpec layout;
    layout.translations = {std::uint32_t(language) | (std::uint32_t(codePage) << 16)};
    layout.tables = {{tableKey(language, codePage),
                    {{"CompanyName", "Fixture Ltd"}, {"FileVersion", fileVersion}, {"Comments", ""}}}};
    return layout;
}

// Writes a PE file for each language and code page pair, across both PE kinds, then reads the
// block back and queries it.
TEST(VersionResource, ReadsPeFilesUnderEveryTranslation)
{
    struct Case {
        std::uint16_t language, codePage;
        // Spelled out in the table rather than built with tableKey(), so the query checks that
        // helper as well.
        const char *key;
        PeKind kind;
    };
    const Case cases[] = {
        {0x0409, 0x04B0, "040904B0", PeKind::Pe32Plus},
        {0x1009, 0x04E4, "100904E4", PeKind::Pe32},
        {0x0000, 0x04B0, "000004B0", PeKind::Pe32Plus},
        {0x0416, 0x04E4, "041604E4", PeKind::Pe32},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        PeSpec pe;
        pe.kind = c.kind;
        pe.versionResource = versionInfoBlob(oneTable(c.language, c.codePage, "7.8.9.10"));
        const std::string path = dir.file(std::string(c.key) + ".dll");
        writeFile(path, peFile(pe));

        const Bytes blob = getFileVersionInfo(path);
        // The reader must return exactly the bytes that were embedded, with no padding or headers
        // around them.
        ASSERT_EQ(blob, pe.versionResource);
        std::vector<std::uint32_t> translations;
        ASSERT_TRUE(verQueryValue(blob, "\\VarFileInfo\\Translation", translations));
        EXPECT_EQ(translations, std::vector<std::uint32_t>{c.language | (std::uint32_t(c.codePage) << 16)});
        std::string text;
        EXPECT_TRUE(verQueryValue(blob, std::string("\\StringFileInfo\\") + c.key + "\\FileVersion", text));
        EXPECT_EQ(text, "7.8.9.10");
        // text still holds the file version here, so an empty result shows that the query found
        // the entry and overwrote it.
        EXPECT_TRUE(verQueryValue(blob, std::string("\\StringFileInfo\\") + c.key + "\\Comments", text));
        EXPECT_EQ(text, "");
    }
}

TEST(VersionResource, ModuleCarriesItsOwnResource)
{
    const Bytes blob = getFileVersionInfo(modulePath());
    ASSERT_FALSE(blob.empty()) << modulePath();

    std::vector<std::uint32_t> translations;
    ASSERT_TRUE(verQueryValue(blob, "\\VarFileInfo\\Translation", translations));
    // Low half 0x0416 is the language and high half 0x04E4 the code page, which matches the table
    // key 041604E4 used below.
    EXPECT_EQ(translations, std::vector<std::uint32_t>{0x04E40416});

    const std::pair<const char *, const char *> strings[] = {
        {"FileVersion", "20.12.1.200"}, {"ProductVersion", "1.0.0.0"}, {"CompanyName", ""},
        {"FileDescription", ""},        {"InternalName", ""},          {"LegalCopyright", ""},
        {"LegalTrademarks", ""},        {"OriginalFilename", ""},      {"ProductName", ""},
        {"Comments", ""},
    };
    for (const auto &[name, value] : strings) {
        // The preset value separates an entry that exists but is empty from a query that wrote
        // nothing.
        std::string text = "unset";
        EXPECT_TRUE(verQueryValue(blob, std::string("\\StringFileInfo\\041604E4\\") + name, text)) << name;
        EXPECT_EQ(text, value) << name;
    }

    FixedFileInfo fixed;
    ASSERT_TRUE(verQueryValue(blob, "\\", fixed));
    EXPECT_EQ(fixed.signature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.fileVersionMS, (20u << 16) | 12u);
    EXPECT_EQ(fixed.fileVersionLS, (1u << 16) | 200u);
    EXPECT_EQ(fixed.productVersionMS, 1u << 16);
    EXPECT_EQ(fixed.productVersionLS, 0u);
}

// The block's bytes are the same in all four files; only the ELF structures around it change width
// and byte order. One path is rewritten every time, so a result remembered by file name would fail
// the test.
TEST(VersionResource, ReadsElfSectionsOfEveryClassAndByteOrder)
{
    const Bytes blob = versionInfoBlob(oneTable(0x0416, 0x04E4, "3.2.1.0"));
    TempDir dir;
    for (const bool is64 : {false, true}) {
        for (const bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::string(is64 ? "ELF64 " : "ELF32 ") + (bigEndian ? "big" : "little"));
            const std::string path = dir.file("lib.so");
            writeFile(path, elfFile(blob, is64, bigEndian, kVersionSectionName));
            EXPECT_EQ(getFileVersionInfo(path), blob);

            // A reader that compared only the leading characters of the name would still return
            // the block here.
            writeFile(path, elfFile(blob, is64, bigEndian, ".zabros.versions"));
            EXPECT_TRUE(getFileVersionInfo(path).empty()) << "a longer section name is another section";
        }
    }
}

// Covers absent, unreadable and damaged inputs. They all have to end in an empty result, not an
// error that escapes to the caller.
TEST(VersionResource, FilesWithoutAResourceGiveNothing)
{
    TempDir dir;
    const Bytes blob = versionInfoBlob(oneTable(0x0409, 0x04B0, "1.0"));
    // Writes the file and returns its path, so the case table below can create its inputs while it
    // is being initialised.
    const auto make = [&](const std::string &name, const Bytes &bytes) {
        writeFile(dir.file(name), bytes);
        return dir.file(name);
    };
    PeSpec noDirectory;
    noDirectory.withResourceDirectory = false;
    noDirectory.versionResource = blob;
    PeSpec noVersion; // icons and a manifest only
    Bytes truncatedPe = peFile(PeSpec{PeKind::Pe32Plus, blob, true, true, 0x0409});
    // Cut in the middle of the version block itself.
    const auto blobAt = std::search(truncatedPe.begin(), truncatedPe.end(), blob.begin(), blob.end());
    // A failed search would make the cut below meaningless, so the test stops here.
    ASSERT_NE(blobAt, truncatedPe.end());
    // Keeps everything ahead of the version block and the first half of the block, so the file
    // ends before the block does.
    truncatedPe.resize(std::size_t(blobAt - truncatedPe.begin()) + blob.size() / 2);
    Bytes notAVersionBlock = blob;
    // A block starts with three 16-bit words, so its key begins at byte 6. Replacing that first
    // character spoils the name and leaves the lengths intact.
    put16At(notAVersionBlock, 6, 'W'); // the root key must be VS_VERSION_INFO

    // The text file starts with MZ, so it passes a check of those two letters, but at four bytes
    // it has no room for the PE header offset at 0x3C.
    const std::pair<std::string, std::string> cases[] = {
        {"missing file", dir.file("nothing-here.dll")},
        {"directory", dir.path()},
        {"empty file", make("empty", {})},
        {"text file", make("readme.txt", {'M', 'Z', 'a', 'b'})},
        {"ELF without the section", make("plain.so", elfFile({1, 2, 3}, true, false, ".data"))},
        {"ELF section without a version block", make("other.so", elfFile({1, 2, 3, 4, 5, 6, 7, 8}, true, false,
                                                                          kVersionSectionName))},
        {"ELF section with a wrong root key", make("wrongkey.so", elfFile(notAVersionBlock, true, false,
                                                                           kVersionSectionName))},
        {"PE without a resource directory", make("nodir.dll", peFile(noDirectory))},
        {"PE without RT_VERSION", make("noversion.dll", peFile(noVersion))},
        {"PE cut short", make("short.dll", truncatedPe)},
        {"the test program itself", "/proc/self/exe"},
    };
    for (const auto &[what, path] : cases)
        EXPECT_TRUE(getFileVersionInfo(path).empty()) << what;
}

TEST(VersionResource, QueriesLikeVerQueryValue)
{
    // The last character lies outside the 16-bit range. Version blocks hold UTF-16, where it takes
    // a surrogate pair, and it has to come back as the same four UTF-8 bytes.
    VersionSpec layout = oneTable(0x0409, 0x04B0, "Versão 2 \xF0\x9D\x84\x9E");
    // With a second translation and table present, a lookup has to choose the table by its key and
    // cannot just take the first.
    layout.translations.push_back(0x04E40416);
    layout.tables.push_back({"041604E4", {{"FileVersion", "second"}}});
    const Bytes blob = versionInfoBlob(layout);

    struct Case {
        const char *path;
        bool found;
        const char *text;
    };
    // The found rows show that names match in any letter case and that doubled or trailing
    // backslashes are ignored. The others show that a shortened name does not match and that one
    // table's strings are not found through another.
    const Case cases[] = {
        {"\\StringFileInfo\\040904B0\\FileVersion", true, "Versão 2 \xF0\x9D\x84\x9E"},
        {"\\stringfileinfo\\040904b0\\FILEVERSION", true, "Versão 2 \xF0\x9D\x84\x9E"},
        {"\\\\StringFileInfo\\\\041604E4\\FileVersion\\", true, "second"},
        {"\\StringFileInfo\\041604E4\\CompanyName", false, ""},
        {"\\StringFileInfo\\000004B0\\FileVersion", false, ""},
        {"\\StringFileInfo\\040904B0\\FileVersio", false, ""},
        {"\\VarFileInfo\\Translation", false, ""}, // binary, not a string
        {"\\", false, ""},
    };
    for (const Case &c : cases) {
        // A failed query must leave the output as it was, which the preset value reveals.
        std::string text = "untouched";
        EXPECT_EQ(verQueryValue(blob, c.path, text), c.found) << c.path;
        EXPECT_EQ(text, c.found ? c.text : "untouched") << c.path;
    }

    std::vector<std::uint32_t> translations;
    ASSERT_TRUE(verQueryValue(blob, "\\VarFileInfo\\Translation", translations));
    EXPECT_EQ(translations, (std::vector<std::uint32_t>{0x04B00409, 0x04E40416}));
    // The entry exists but holds text, so asking for it as a list of translations fails. The kind
    // of value has to fit the output type.
    EXPECT_FALSE(verQueryValue(blob, "\\StringFileInfo\\040904B0\\FileVersion", translations));
    FixedFileInfo fixed;
    ASSERT_TRUE(verQueryValue(blob, "\\", fixed));
    EXPECT_EQ(fixed.fileVersionMS, 0x00010002u);
    // Only the root block carries the fixed information; an inner block that exists still gives
    // none.
    EXPECT_FALSE(verQueryValue(blob, "\\VarFileInfo", fixed));
}

TEST(VersionResource, StringLengthsCountedInBytesStayInsideTheirBlock)
{
    VersionSpec layout = oneTable(0x0409, 0x04B0, "4.5.6.7");
    layout.byteCountedStrings = true;
    const Bytes blob = versionInfoBlob(layout);
    std::string text;
    ASSERT_TRUE(verQueryValue(blob, "\\StringFileInfo\\040904B0\\FileVersion", text));
    EXPECT_EQ(text, "4.5.6.7");
    ASSERT_TRUE(verQueryValue(blob, "\\StringFileInfo\\040904B0\\Comments", text));
    EXPECT_EQ(text, "");
}

TEST(VersionResource, RejectsMalformedBlocks)
{
    const Bytes good = versionInfoBlob(oneTable(0x0409, 0x04B0, "1.2"));
    // Offsets are taken once from the undamaged block. They hold in every case because each one
    // starts from a fresh copy.
    const std::size_t strings = blockOffset(good, "StringFileInfo");
    const std::size_t table = blockOffset(good, "040904B0");
    const std::size_t translation = blockOffset(good, "Translation");
    ASSERT_NE(strings, std::string::npos);
    ASSERT_NE(translation, std::string::npos);

    struct Case {
        const char *what;
        std::function<void(Bytes &)> damage;
        // The two lookups are judged separately, since they part ways below the root.
        bool textFound, translationFound; // a damaged block spoils only the lookups through it
    };
    // A block's first word is its total length and the word at +2 its value length. Damage to the
    // length of StringFileInfo spoils the translation lookup too, while damage to a table inside
    // it does not. The cut to 20 bytes also sets the root length to 20, so the length check passes
    // and the unfinished key is what fails: 14 bytes hold only 7 of its 15 characters.
    const Case cases[] = {
        {"root longer than the blob", [](Bytes &b) { put16At(b, 0, std::uint16_t(b.size() + 4)); }, false, false},
        {"root shorter than a header", [](Bytes &b) { put16At(b, 0, 4); }, false, false},
        {"blob cut inside the root key", [](Bytes &b) { b.resize(20); put16At(b, 0, 20); }, false, false},
        {"empty blob", [](Bytes &b) { b.clear(); }, false, false},
        {"child longer than its parent", [&](Bytes &b) { put16At(b, strings, 0xFFF0); }, false, false},
        {"child of length zero", [&](Bytes &b) { put16At(b, strings, 0); }, false, false},
        {"table longer than its parent", [&](Bytes &b) { put16At(b, table, 0xFFF0); }, false, true},
        {"binary value past its block", [&](Bytes &b) { put16At(b, translation + 2, 0x200); }, true, false},
    };
    for (const Case &c : cases) {
        Bytes blob = good;
        c.damage(blob);
        std::string text;
        std::vector<std::uint32_t> translations;
        EXPECT_EQ(verQueryValue(blob, "\\StringFileInfo\\040904B0\\FileVersion", text), c.textFound) << c.what;
        EXPECT_EQ(verQueryValue(blob, "\\VarFileInfo\\Translation", translations), c.translationFound)
            << c.what;
    }
}

TEST(VersionResource, RejectsResourceTreesPointingOutsideTheFile)
{
    PeSpec layout;
    layout.versionResource = versionInfoBlob(oneTable(0x0409, 0x04B0, "1.2"));
    const Bytes good = peFile(layout);
    TempDir dir;
    const std::string path = dir.file("bad.dll");
    // The undamaged file must be readable first; otherwise the empty results below would prove
    // nothing about the damage.
    ASSERT_FALSE((writeFile(path, good), getFileVersionInfo(path)).empty());

    // Offsets in the PE32+ fixture: the optional header starts at 0x58, its
    // resource directory entry at 0xD8, the one section header at 0x148, and
    // the resource section's root directory at 0x200.
    struct Case {
        const char *what;
        std::size_t offset;
        std::uint32_t value;
    };
    // 0xDC holds the directory's size, and 8 is less than the 16-byte root header. The last two
    // cases patch 0x21C: root at 0x200, 16 bytes of header, one 8-byte entry skipped, then 4 bytes
    // to the second entry's offset field. Its top bit marks a subdirectory, so 0x8FFFFFF0 leads to
    // a directory far outside, while 0x10 has the bit clear and claims to be data.
    const Case cases[] = {
        {"PE header offset past the end", 0x3C, 0x7FFFFFF0},
        {"resource directory too small for its root", 0xDC, 8},
        {"resource directory outside every section", 0xD8, 0x9000},
        {"section without raw data", 0x148 + 16, 0},
        {"version entry pointing past the directory", 0x200 + 16 + 8 + 4, 0x8FFFFFF0},
        {"version entry naming data, not a directory", 0x200 + 16 + 8 + 4, 0x00000010},
    };
    for (const Case &c : cases) {
        Bytes bad = good;
        // Stores the value lowest byte first, as PE fields are: 0x9000 becomes 00 90 00 00.
        for (int i = 0; i < 4; ++i)
            bad[c.offset + i] = std::uint8_t(c.value >> (8 * i));
        writeFile(path, bad);
        EXPECT_TRUE(getFileVersionInfo(path).empty()) << c.what;
    }
}

} // namespace
} // namespace zabros::test
