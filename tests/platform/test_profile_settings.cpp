/*
 * Checks how settings are read from an INI file, by writing exact bytes to a temporary folder and
 * asking ProfileSettings what it finds there. The fixture owns the folder; a test writes its file,
 * builds a ProfileSettings on the returned path and compares strings, integers, booleans and the
 * problem text with tables of expected results. The tables cover parsing rules, the length limit,
 * encodings, damaged files and a missing file. The test of the settings path stands apart: it
 * changes the process's own QUOR_INI variable and so has to put it back.
 */
#include "platform/ProfileSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace zabros::test {
namespace {

// Gives each test a folder of its own and removes it afterwards with whatever the test left in it.
// The file name in writeFile is fixed, so a second call within a test replaces the first file.
class ProfileSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string, and
        // m_dir can be taken from it only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "zabros-ini-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string writeFile(const std::string &bytes)
    {
        const std::string path = (m_dir / "Quor.ini").string();
        // The unnamed stream is closed at the end of this statement, so the bytes are written out
        // before the path is returned. Binary mode keeps line ends and bytes above 0x7F exactly as
        // the test gives them.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path m_dir;
};

TEST_F(ProfileSettingsTest, ReadStringRules)
{
    // Line ends are mixed on purpose, CRLF first and bare LF from [other] on. The section General
    // comes twice, in different case: only its first block is read, so Late is absent and Dup
    // stays "first" although "dup=second" and "Dup=third" follow.
    const std::string file =
        "; a comment line\r\n"
        "[General]\r\n"
        "URLBase = http://gw.example/cgi \r\n"
        "\tProxyHost\t=\tproxy.local\t\r\n"
        "Inline=1 ;not a comment\r\n"
        "Equals=a=b=c\r\n"
        "Empty=\r\n"
        "Quoted=\"  padded  \"\r\n"
        "Single='x'\r\n"
        "HalfQuoted=\"abc\r\n"
        "Mixed=\"abc'\r\n"
        "Dup=first\r\n"
        "dup=second\r\n"
        ";Hidden=1\r\n"
        "NoEquals\r\n"
        "Accent=Jo\xE3o\r\n"
        "[other]\n"
        "Key=other\n"
        "[GENERAL]\n"
        "Late=ignored\n"
        "Dup=third\n";
    const ProfileSettings ini(writeFile(file));
    ASSERT_TRUE(ini.fileFound());

    struct Case {
        const char *section;
        const char *key;
        std::optional<std::string> value; ///< empty: absent, the default comes back
    };
    // Blanks around a key or value are dropped, but those inside a matching pair of quotes stay:
    // Quoted gives "  padded  ". A quote without its partner is kept as text, as in HalfQuoted and
    // Mixed. A semicolon hides a line only at its start, so Inline keeps " ;not a comment".
    const Case cases[] = {
        {"General", "URLBase", "http://gw.example/cgi"},
        {"general", "urlbase", "http://gw.example/cgi"},
        {"GENERAL", "ProxyHost", "proxy.local"},
        {"General", "Inline", "1 ;not a comment"},
        {"General", "Equals", "a=b=c"},
        {"General", "Empty", ""},
        {"General", "Quoted", "  padded  "},
        {"General", "Single", "x"},
        {"General", "HalfQuoted", "\"abc"},
        {"General", "Mixed", "\"abc'"},
        {"General", "Dup", "first"},
        {"General", "Hidden", std::nullopt},
        {"General", ";Hidden", std::nullopt},
        {"General", "NoEquals", std::nullopt},
        {"General", "Accent", "João"},
        {"General", "Late", std::nullopt},
        {"Other", "key", "other"},
        {"Missing", "URLBase", std::nullopt},
    };
    // An empty value and an absent key are told apart here: Empty must give "", while NoEquals
    // must give "<default>".
    for (const Case &c : cases)
        EXPECT_EQ(ini.readString(c.section, c.key, "<default>"), c.value.value_or("<default>"))
            << c.section << "/" << c.key;
}

TEST_F(ProfileSettingsTest, ValuesAreCutTo2047Characters)
{
    const std::string longValue(3000, 'x');
    // The accents are 2100 single bytes 0xE9, which are not valid UTF-8 and are read as
    // Windows-1252 "é".
    const ProfileSettings ini(writeFile("[General]\nURLBase=" + longValue + "\nAccents=" + std::string(2100, '\xE9') + "\n"));
    EXPECT_EQ(ini.readString("General", "URLBase"), std::string(2047, 'x'));
    std::string accents;
    // Each "é" takes two bytes in the UTF-8 result, so the expected text is 4094 bytes long: the
    // limit counts characters, not bytes of the returned string.
    for (int i = 0; i < 2047; ++i)
        accents += "é";
    EXPECT_EQ(ini.readString("General", "Accents"), accents);
}

/// UTF-16 bytes of ASCII-and-Latin-1 text given as code points, with a
/// surrogate pair for each code point past U+FFFF.
std::string utf16(const std::u32string &text, bool bigEndian)
{
    // The byte order mark comes first, in the same order as the units that follow; a test that
    // wants text without a mark cuts off these two bytes.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    auto put = [&](char16_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    };
    for (char32_t c : text) {
        if (c > 0xFFFF) {
            // Code points past U+FFFF are split into two units of ten bits each. For U+1D11E the
            // rest is 0xD11E: its upper bits 0x34 give 0xD834 and its lower bits 0x11E give
            // 0xDD1E.
            put(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            put(static_cast<char16_t>(c));
        }
    }
    return bytes;
}

// The encodings a Windows profile may have: the same settings read alike
// from each, with nothing to report.
TEST_F(ProfileSettingsTest, ReadsEveryEncodingOfAWindowsProfile)
{
    // U+1D11E makes both UTF-16 files carry a surrogate pair. Windows-1252 has no such character,
    // which is why that case ends its URL in a plain "x" and each case has its own expected url.
    const std::u32string text = U"[General]\r\nWebServerActive=1\r\nProxyUsuario=us\u00E9r\r\nURLBase=http://gw/\U0001D11E\r\n";
    const struct {
        const char *what;
        std::string bytes;
        const char *url; ///< what URLBase reads as
    } cases[] = {
        {"Windows-1252", "[General]\r\nWebServerActive=1\r\nProxyUsuario=us\xE9r\r\nURLBase=http://gw/x\r\n", "http://gw/x"},
        {"UTF-16 LE with its mark", utf16(text, false), "http://gw/\xF0\x9D\x84\x9E"},
        {"UTF-16 BE with its mark", utf16(text, true), "http://gw/\xF0\x9D\x84\x9E"},
        {"UTF-8 with its mark",
         "\xEF\xBB\xBF[General]\r\nWebServerActive=1\r\nProxyUsuario=us\xC3\xA9r\r\nURLBase=http://gw/\xF0\x9D\x84\x9E\r\n",
         "http://gw/\xF0\x9D\x84\x9E"},
    };
    for (const auto &c : cases) {
        const ProfileSettings ini(writeFile(c.bytes));
        EXPECT_TRUE(ini.fileFound()) << c.what;
        EXPECT_EQ(ini.problem(), "") << c.what;
        EXPECT_TRUE(ini.readBool("General", "WebServerActive", false)) << c.what;
        EXPECT_EQ(ini.readString("General", "ProxyUsuario"), "usér") << c.what;
        EXPECT_EQ(ini.readString("General", "URLBase"), c.url) << c.what;
    }
}

// A file that is not what it says, or cannot be read at all, is never taken
// silently: the problem names the file and says what is wrong.
TEST_F(ProfileSettingsTest, AFileThatCannotBeReadAsItsEncodingSaysIsReported)
{
    const struct {
        const char *what;
        std::string bytes;
        const char *says;
        // Null skips the check of the value, leaving only the report to be tested. In the other
        // cases the readable part still counts: the lone surrogate turns into U+FFFD, and 0xE9
        // after a UTF-8 mark is still read as "é".
        const char *user; ///< what ProxyUsuario reads as
    } cases[] = {
        {"UTF-16 with an odd last byte", utf16(U"[General]\nProxyUsuario=ana\n", false) + "x", "UTF-16 LE", "ana"},
        {"UTF-16 with a lone surrogate", utf16(U"[General]\nProxyUsuario=a", true) + std::string("\xD8\x00\x00\x0A", 4),
         "UTF-16 BE", "a\xEF\xBF\xBD"},
        {"UTF-16 without its mark", utf16(U"[General]\nProxyUsuario=ana\n", false).substr(2), "bytes nulos", nullptr},
        {"UTF-8 mark with Windows-1252 bytes", "\xEF\xBB\xBF[General]\nProxyUsuario=us\xE9r\n", "UTF-8", "usér"},
    };
    for (const auto &c : cases) {
        const std::string path = writeFile(c.bytes);
        const ProfileSettings ini(path);
        EXPECT_TRUE(ini.fileFound()) << c.what;
        // rfind with position 0 can match only at the very start, so the message has to begin with
        // these words and the full path.
        EXPECT_EQ(ini.problem().rfind("O arquivo de configuração " + path + " ", 0), 0u) << c.what << ": " << ini.problem();
        EXPECT_NE(ini.problem().find(c.says), std::string::npos) << c.what << ": " << ini.problem();
        if (c.user) {
            EXPECT_EQ(ini.readString("General", "ProxyUsuario"), c.user) << c.what;
        }
    }

    // A folder where the file should be cannot be read: every setting its
    // default, and the problem says why.
    const std::filesystem::path folder = m_dir / "Pasta.ini";
    std::filesystem::create_directory(folder);
    const ProfileSettings unreadable(folder.string());
    EXPECT_FALSE(unreadable.fileFound());
    EXPECT_EQ(unreadable.problem(), "O arquivo de configuração " + folder.string() + " não pôde ser lido: Is a directory");
    EXPECT_FALSE(unreadable.readBool("General", "WebServerActive", false));

    // No file is no problem: direct mode, as always.
    EXPECT_EQ(ProfileSettings((m_dir / "none.ini").string()).problem(), "");
}

TEST_F(ProfileSettingsTest, IntegersAndBooleans)
{
    const ProfileSettings ini(writeFile("[General]\n"
                                        "Dec=8080\nNeg=-12\nPlus=+3\nHex=0x1F\nHexUpper=0XFF\nDollar=$10\n"
                                        "ShortHex=0x\nWord=true\nOne=1\nZero=0\nTwo=2\nTrailing=12abc\n"
                                        "Blank=\nSpaced= 42 \n"));
    struct Case {
        const char *key;
        int asInteger; ///< with default -1
        // A key that is present but holds no readable number is false, not the default: Word,
        // Trailing and Blank are false although the default is true. Only Absent falls back to
        // true.
        bool asBool;   ///< with default true
    };
    const Case cases[] = {
        {"Dec", 8080, true},     {"Neg", -12, true},     {"Plus", 3, true},
        {"Hex", 31, true},       {"HexUpper", 255, true}, {"Dollar", 16, true},
        {"ShortHex", -1, false}, {"Word", -1, false},    {"One", 1, true},
        {"Zero", 0, false},      {"Two", 2, true},       {"Trailing", -1, false},
        {"Blank", -1, false},    {"Spaced", 42, true},   {"Absent", -1, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ini.readInteger("General", c.key, -1), c.asInteger) << c.key;
        EXPECT_EQ(ini.readBool("General", c.key, true), c.asBool) << c.key;
    }
    EXPECT_FALSE(ini.readBool("General", "Absent", false));
}

TEST_F(ProfileSettingsTest, MissingFileGivesDefaults)
{
    const ProfileSettings ini((m_dir / "none.ini").string());
    EXPECT_FALSE(ini.fileFound());
    EXPECT_EQ(ini.readString("General", "URLBase", "d"), "d");
    EXPECT_EQ(ini.readInteger("General", "ProxyPorta", 0), 0);
    EXPECT_FALSE(ini.readBool("General", "WebServerActive", false));
}

TEST_F(ProfileSettingsTest, HostSettingsPathFollowsEnvironment)
{
    // The value is copied into `saved` before setenv runs, since changing the environment may
    // invalidate the pointer from getenv.
    const char *old = std::getenv("QUOR_INI");
    const std::string saved = old ? old : "";
    setenv("QUOR_INI", "/srv/quor/Quor.ini", 1);
    EXPECT_EQ(ProfileSettings::hostSettingsPath(), "/srv/quor/Quor.ini");
    unsetenv("QUOR_INI");
    EXPECT_EQ(ProfileSettings::hostSettingsPath(), "/etc/quor/Quor.ini");
    // When the variable was not set at the start, the unsetenv above has already restored that
    // state.
    if (old)
        setenv("QUOR_INI", saved.c_str(), 1);
}

} // namespace
} // namespace zabros::test
