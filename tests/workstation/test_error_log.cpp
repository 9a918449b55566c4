/*
 * Pins the text, the bytes and the location of the error log. The layout is checked on the UTF-8
 * string errorLogRecord returns; the remaining records go through appendErrorLogRecord and are
 * read back raw, because the file holds Windows-1252 with CR LF line ends. The log directory and
 * the regional formats outlive a single test, so the fixture sets both before each test and clears
 * the directory afterwards. The location tests then change folders and environment variables to
 * steer the log away from the executable's folder.
 */
#include "platform/CodePage.h"
#include "platform/RegionalFormats.h"
#include "workstation/ErrorLog.h"
#include "support/PinnedFormats.h"
#include "support/ScopedEnv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

namespace zabros::test {
namespace {

// The search resumes one character after each hit, so overlapping matches count: a rule of 63
// dashes would hold two runs of 62. A count of 1 therefore also fixes the length of the rule.
std::size_t occurrences(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Binary mode keeps every CR and LF as stored. A file that cannot be opened gives an empty string,
// so a missing log shows up as a failed comparison in the caller.
std::string readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ErrorLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test writes to a folder
        // that was never created.
        ASSERT_TRUE(dir.isValid());
        RegionalFormats::setCurrent(brazilianFormats());
        setErrorLogDirectory(dir.path().toStdString());
    }
    // Runs before the member dir is destroyed, so the log never keeps pointing into a deleted
    // folder.
    void TearDown() override { setErrorLogDirectory({}); }

    QTemporaryDir dir;
};

TEST(ErrorLog, RecordLayoutForNewAndExistingFile)
{
    RegionalFormats::setCurrent(brazilianFormats());
    const DateTime when = DateTime::fromParts({2024, 3, 7, 9, 5, 3, 0});
    // The module is passed before the focused control, but the record prints them the other way
    // round: "Zabros" ends up on the last line and "ECodigo" on the one above it.
    const std::string first = errorLogRecord(false, when, "msg", "EConvertError", "Zabros", "ECodigo");
    EXPECT_EQ(first,
              std::string(62, '=') + "\r\n"
                  "\r\n"
                  "DATA/HORA............: 07/03/2024 09:05:03\r\n"
                  "Tipo de Erro.........: EConvertError\r\n"
                  "Descrição............: msg\r\n"
                  "Objeto com foco......: ECodigo\r\n"
                  "Módulo...............: Zabros\r\n"
                  "\r\n");
    // The flag says that the file already has records: the rule changes from '=' to '-' and a
    // blank line goes before it. Empty values keep their label and the space after the colon.
    const std::string next = errorLogRecord(true, when, "", "", "", "");
    EXPECT_EQ(next,
              "\r\n" + std::string(62, '-') + "\r\n"
                  "\r\n"
                  "DATA/HORA............: 07/03/2024 09:05:03\r\n"
                  "Tipo de Erro.........: \r\n"
                  "Descrição............: \r\n"
                  "Objeto com foco......: \r\n"
                  "Módulo...............: \r\n"
                  "\r\n");
    // Every value starts in column 24, after the 21-character label, ':' and ' '.
    std::istringstream lines(first);
    std::string line;
    int labelled = 0;
    while (std::getline(lines, line)) {
        // Columns are counted in characters, and only Windows-1252 has one byte for each. In UTF-8
        // the ç and ã of "Descrição" take two bytes each, which would move its colon from index 21
        // to 23.
        const std::string cp = utf8ToCp1252(line);
        // getline leaves the CR on the line, so even an empty value would give 24 bytes and pass
        // the size test. The '=' rule is long enough too, but has no colon at index 21.
        if (cp.size() > 23 && cp[21] == ':') {
            EXPECT_EQ(cp[22], ' ') << line;
            ++labelled;
        }
    }
    // Without this count, a label of the wrong width would merely be skipped by the condition
    // above.
    EXPECT_EQ(labelled, 5);
}

TEST_F(ErrorLogTest, FirstAndSecondRecordBytesInWindows1252)
{
    appendErrorLogRecord("'abc' is not a valid integer value", "ConvertError", "Movimentação", "ECodigo");
    appendErrorLogRecord("linha 1\r\nlinha 2", "Error", "Movimentação", "");

    const std::string bytes = readBytes(errorLogPath());
    ASSERT_EQ(errorLogPath(), dir.path().toStdString() + "/QuorError.log");

    // The time stamps are the clock's; everything around them is fixed.
    const std::regex stamp("DATA/HORA\\.{12}: (\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d)\r\n");
    std::vector<std::string> stamps;
    // A default-constructed iterator marks the end. Group 1 is the bare date and time, without
    // label or line end.
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), stamp); it != std::sregex_iterator(); ++it)
        stamps.push_back((*it)[1]);
    // Fatal, because both elements are indexed below.
    ASSERT_EQ(stamps.size(), 2u);

    // Built in UTF-8 and converted as a whole, with the captured stamps put in, so the entire file
    // can be compared byte for byte.
    const std::string expected = utf8ToCp1252(
        std::string(62, '=') + "\r\n\r\n"
        "DATA/HORA............: " + stamps[0] + "\r\n"
        "Tipo de Erro.........: ConvertError\r\n"
        "Descrição............: 'abc' is not a valid integer value\r\n"
        "Objeto com foco......: ECodigo\r\n"
        "Módulo...............: Movimentação\r\n"
        "\r\n"
        "\r\n" + std::string(62, '-') + "\r\n\r\n"
        "DATA/HORA............: " + stamps[1] + "\r\n"
        "Tipo de Erro.........: Error\r\n"
        "Descrição............: linha 1\r\nlinha 2\r\n"
        "Objeto com foco......: \r\n"
        "Módulo...............: Movimentação\r\n"
        "\r\n");
    EXPECT_EQ(bytes, expected);
    // "ç" and "ã" are single Windows-1252 bytes in the file.
    EXPECT_NE(bytes.find("Movimenta\xE7\xE3o"), std::string::npos);
}

// Every line of the file ends in CR LF: no LF without its CR, no CR without
// its LF.
bool everyLineEndsInCrLf(const std::string &bytes)
{
    // Each half of a pair is checked from its own side: "\r\r\n" fails at the first CR, "\r\n\n"
    // at the second LF.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            return false;
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))
            return false;
    }
    // An empty file fails, as does a last line without its line end.
    return !bytes.empty() && bytes.ends_with("\r\n");
}

TEST_F(ErrorLogTest, MessageLinesEndInCrLfLikeEveryOtherLine)
{
    struct Case {
        const char *message;
        const char *written; ///< the value of line 3 as it stands in the file
    };
    // CR LF, a lone CR and a lone LF each count as one break. In "a\r\n\nb\r" the first pair stays
    // as it is, the next LF becomes a second break and the final CR gains its LF, giving
    // "a\r\n\r\nb\r\n".
    const std::vector<Case> cases = {
        // Firebird's own three-line deadlock text, lines joined with line feeds.
        {"deadlock\nupdate conflicts with concurrent update\nconcurrent transaction number is 27",
         "deadlock\r\nupdate conflicts with concurrent update\r\nconcurrent transaction number is 27"},
        {"linha 1\r\nlinha 2", "linha 1\r\nlinha 2"},
        {"a\rb", "a\r\nb"},
        {"a\n\nb", "a\r\n\r\nb"},
        {"a\r\n\nb\r", "a\r\n\r\nb\r\n"},
        {"trailing\n", "trailing\r\n"},
        {"\n", "\r\n"},
    };
    for (const Case &c : cases) {
        // Leaves each case alone in a new file; on the first pass there is nothing to remove,
        // which is no error.
        std::filesystem::remove(errorLogPath());
        appendErrorLogRecord(c.message, "FbError", "Zabros\nsegunda", "ECodigo");
        const std::string bytes = readBytes(errorLogPath());
        EXPECT_TRUE(everyLineEndsInCrLf(bytes)) << c.message;
        // The search runs on into the next label, so a break too many or too few after the message
        // fails as well.
        EXPECT_NE(bytes.find(std::string("Descri\xE7\xE3o............: ") + c.written +
                             "\r\nObjeto com foco......: ECodigo\r\n"),
                  std::string::npos)
            << c.message;
        EXPECT_NE(bytes.find("Zabros\r\nsegunda\r\n\r\n"), std::string::npos);
    }
}

/// A "folder" that no one can write into, root included: a plain file.
std::string notAFolder(const QTemporaryDir &dir)
{
    // Creating anything below a plain file fails for every user, where permission bits would not
    // stop root. Repeated calls rewrite the same file and return the same path.
    const std::string path = dir.path().toStdString() + "/plain-file";
    std::ofstream(path) << "not a folder\n";
    return path;
}

TEST_F(ErrorLogTest, GoesToTheUsersStateFolderWhenTheExecutablesCannotBeWritten)
{
    const std::string home = dir.path().toStdString() + "/home";
    const std::string state = dir.path().toStdString() + "/state";
    std::filesystem::create_directories(home);
    const std::string beside = dir.path().toStdString() + "/QuorError.log";
    struct Case {
        const char *what;
        std::string executableFolder;
        std::optional<std::string> stateHome; ///< XDG_STATE_HOME, unset when empty
        std::string expected;  ///< the log written, empty for none
    };
    // In the last case XDG_STATE_HOME is absolute but unusable, and the log does not move on to
    // ~/.local/state: only an unset or relative value leads there.
    std::vector<Case> cases = {
        {"a writable folder keeps the log beside the executable", dir.path().toStdString(), state, beside},
        {"an unwritable folder: XDG_STATE_HOME", notAFolder(dir), state, state + "/zabros/QuorError.log"},
        {"XDG_STATE_HOME unset: ~/.local/state", notAFolder(dir), std::nullopt,
         home + "/.local/state/zabros/QuorError.log"},
        {"a relative XDG_STATE_HOME is ignored", notAFolder(dir), "relative/state",
         home + "/.local/state/zabros/QuorError.log"},
        {"neither can be written: nothing, and no failure", notAFolder(dir),
         notAFolder(dir) + "/state", ""},
    };
    // Root writes into any folder, whatever its mode; anyone else meets the
    // everyday case of a folder it may only read.
    const std::string readOnly = dir.path().toStdString() + "/read-only";
    std::filesystem::create_directories(readOnly);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::replace);
    // Asks the system instead of testing for root, so the case is added only where writing is
    // really refused.
    if (::access(readOnly.c_str(), W_OK) != 0)
        cases.push_back({"a folder of read and execute only", readOnly, state, state + "/zabros/QuorError.log"});

    ScopedEnv homeEnv("HOME", home);
    ScopedEnv keepState("XDG_STATE_HOME", state); // put back afterwards
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears all three possible places, so whatever exists after the two records was written
        // in this pass.
        std::filesystem::remove_all(state);
        std::filesystem::remove_all(home + "/.local");
        std::filesystem::remove(beside);
        std::optional<ScopedEnv> stateEnv;
        if (c.stateHome)
            stateEnv.emplace("XDG_STATE_HOME", *c.stateHome);
        else
            unsetenv("XDG_STATE_HOME");
        setErrorLogDirectory(c.executableFolder);
        if (!c.expected.empty()) {
            EXPECT_EQ(errorLogPath(), c.expected);
        }

        EXPECT_NO_THROW(appendErrorLogRecord("primeiro", "Error", "Movimentação", "ECodigo"));
        EXPECT_NO_THROW(appendErrorLogRecord("segundo", "Error", "Movimentação", "ECodigo"));

        std::vector<std::string> written;
        for (const std::string &log : {beside, state + "/zabros/QuorError.log", home + "/.local/state/zabros/QuorError.log"})
            if (std::filesystem::exists(log))
                written.push_back(log);
        // Comparing the whole list shows that the log is in the expected place and that no second
        // copy lies in another.
        EXPECT_EQ(written, c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected});
        if (c.expected.empty())
            continue;
        // The same file as beside the executable: opened by the first
        // record, the second appended after the dashes.
        const std::string bytes = readBytes(c.expected);
        EXPECT_TRUE(bytes.starts_with(std::string(62, '=') + "\r\n\r\nDATA/HORA")) << bytes;
        EXPECT_EQ(occurrences(bytes, std::string(62, '-')), 1u);
        EXPECT_NE(bytes.find("Descri\xE7\xE3o............: segundo\r\n"), std::string::npos);
        if (c.expected != beside) {
            // The state folder did not exist before this pass, so these are the rights it was
            // created with: 0700, for the owner alone.
            const auto mode = std::filesystem::status(std::filesystem::path(c.expected).parent_path()).permissions();
            EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_all);
        }
    }
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

TEST_F(ErrorLogTest, ALogBesideTheExecutableThatCannotBeOpenedGoesToTheUsersLog)
{
    // The folder is writable but the name is taken by a folder: the check
    // before writing passes, the opening fails.
    const std::string state = dir.path().toStdString() + "/state";
    ScopedEnv stateEnv("XDG_STATE_HOME", state);
    std::filesystem::create_directories(dir.path().toStdString() + "/QuorError.log/");
    ::chmod((dir.path().toStdString() + "/QuorError.log").c_str(), 0755);
    EXPECT_NO_THROW(appendErrorLogRecord("x", "Error", "", ""));
    EXPECT_NE(readBytes(state + "/zabros/QuorError.log").find("Descri\xE7\xE3o............: x\r\n"),
              std::string::npos);
}

TEST(ErrorLog, DefaultsToTheExecutableDirectory)
{
    setErrorLogDirectory({});
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    // Asks for the path beside the executable instead of errorLogPath, which may name the user's
    // folder when that place cannot be written.
    EXPECT_EQ(executableErrorLogPath(), exe.parent_path().string() + "/QuorError.log");
}

} // namespace
} // namespace zabros::test
