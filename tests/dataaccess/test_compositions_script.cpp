// scripts/compositions.sh: compositions moved between databases as CSV
// files, every refusal of an import with its line number, and the list of
// what can be built; each case on an embedded database file and on a
// database of the private Firebird server, through the server.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/FbAttachment.h"
#include "support/ChildProcess.h"
#include "support/FirebirdServer.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace zabros::test {
namespace {

enum class Mode { Embedded, Server };

// Gives the suffix of each test's name, so a failure tells which kind of database it ran on.
std::string modeName(const ::testing::TestParamInfo<Mode> &info)
{
    return info.param == Mode::Embedded ? "Embedded" : "Server";
}

// Ends in a newline so that rows can be appended directly. The import demands this header and the
// export writes it, so the tests use it both for input and for expected output.
const std::string kHeader = "CODIGO_ENTRADA,ORDEM,CODIGO,QUANTIDADE,VERSAO\n";

/// A demo database (products 1001 to 1020, the composition of 2002) as a
/// file or on the server, and the script run against it.
class CompositionsScriptTest : public ::testing::TestWithParam<Mode>
{
protected:
    // Leaves `m_name` ready for use as the script's DATABASE argument in both modes. A failed
    // ASSERT here keeps the test body from running.
    void SetUp() override
    {
        if (GetParam() == Mode::Server) {
            FirebirdServer &server = FirebirdServer::shared();
            ASSERT_TRUE(server.running());
            m_name = server.createDatabase(true);
            m_env = {{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", server.sysdbaPassword()}};
        } else {
            m_file = std::make_unique<TestDatabase>(TestDatabase::Content::Demo);
            m_name = m_file->path();
        }
    }

    // Changes the data directly, past the script, to set up states that an import cannot produce,
    // such as a composition whose item is gone.
    void execute(const std::string &sql)
    {
        FbAttachment att =
            GetParam() == Mode::Server
                ? FbAttachment::attach(m_name, "SYSDBA", FirebirdServer::shared().sysdbaPassword())
                : FbAttachment::attach(m_name, m_file->user(), m_file->password());
        att.executeImmediate(sql);
    }

    // Runs the script with the environment held in `m_env` at that moment. `input` is what the
    // script reads when its file argument is "-".
    CommandResult run(const std::vector<std::string> &args, const std::string &input = {})
    {
        std::vector<std::string> argv{TestDatabase::sourceDir() + "/scripts/compositions.sh"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv, m_env, input);
    }

    // Exports the whole database. A failed export is recorded but does not stop the test, since a
    // fatal assertion cannot be used in a function that returns a value.
    std::string exported()
    {
        const CommandResult r = run({"export", m_name});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    }

    // Writes in binary mode so that the byte-order mark and the CRLF line ends reach the script
    // exactly as given.
    std::string file(const std::string &name, const std::string &text)
    {
        const std::string path = m_dir.file(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    TempDir m_dir;
    // Set in Embedded mode only; null when the database is on the server.
    std::unique_ptr<TestDatabase> m_file;
    // A file path or a server connection string, depending on the mode.
    std::string m_name;
    // Stays empty for a database file. A test may replace it to run the script under another
    // login.
    Environment m_env;
};

/// `csv` without its version column, the one that differs between databases.
std::string withoutVersions(const std::string &csv)
{
    std::string out;
    std::size_t at = 0;
    while (at < csv.size()) {
        const std::size_t end = csv.find('\n', at);
        // On a last line without a newline `end` is npos, and the oversized count is cut to what
        // is left of the text.
        const std::string line = csv.substr(at, end - at);
        // "1001,1,1002,2,5" becomes "1001,1,1002,2". The header loses its VERSAO in the same way,
        // so two stripped exports still match.
        out += line.substr(0, line.rfind(',')) + "\n";
        at = end == std::string::npos ? csv.size() : end + 1;
    }
    return out;
}

// Builds up compositions in a second database, moves them here by export and import, and then
// imports in both directions again to show that equal compositions are not stored twice.
TEST_P(CompositionsScriptTest, AFileExportedFromOneDatabaseImportsIntoAnotherAndTheyCompareEqual)
{
    // The other database: a file of its own, with compositions saved twice.
    TestDatabase other(TestDatabase::Content::Demo);
    // The other database is a file in both modes and needs no login. In Server mode the test
    // therefore also covers the move from a file to the server.
    const Environment none;
    const std::string script = TestDatabase::sourceDir() + "/scripts/compositions.sh";
    // The version column is left empty, which lets the database number the composition itself.
    const std::string first =
        file("first.csv", kHeader + "1001,1,1002,2,\n1001,2,1003,3,\n1004,1,1001,1,\n");
    ASSERT_EQ(runCommand({script, "import", other.path(), first}, none).exitCode, 0);
    // Spreadsheet style: a byte-order mark, CRLF, a blank line at the end.
    const std::string second = file("second.csv",
                                    "\xEF\xBB\xBF"
                                    "CODIGO_ENTRADA,ORDEM,CODIGO,QUANTIDADE,VERSAO\r\n"
                                    "1001,1,1002,2,\r\n1001,2,1003,5,\r\n\r\n");
    CommandResult r = runCommand({script, "import", other.path(), second}, none);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Only 1001 is in the second file, with 5 of item 1003 instead of 3, so one composition is
    // new. 1004 is not in the file and counts neither as stored nor as unchanged.
    EXPECT_EQ(r.output, "compositions.sh: 1 compositions stored as new versions, 0 unchanged\n");
    r = runCommand({script, "export", other.path()}, none);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string source = r.output;
    // 1001 shows its second version alone, 1004 keeps version 1, and 2002 comes from the demo
    // data. An export holds the latest version, not the earlier ones.
    EXPECT_EQ(source, kHeader +
                          "1001,1,1002,2,2\n1001,2,1003,5,2\n1004,1,1001,1,1\n"
                          "2002,1,1008,1,1\n2002,2,1012,1,1\n2002,3,1002,2,1\n2002,4,1003,2,1\n");

    // Into this one: 2002 is there already, the same.
    const std::string moved = file("moved.csv", source);
    r = run({"import", m_name, moved});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // 1001 and 1004 are new to this database and 2002 is equal, hence 2 and 1.
    EXPECT_EQ(r.output, "compositions.sh: 2 compositions stored as new versions, 1 unchanged\n");
    const std::string target = exported();
    EXPECT_EQ(withoutVersions(target), withoutVersions(source));
    EXPECT_NE(target.find("1001,1,1002,2,1\n"), std::string::npos)
        << "numbered by this database: " << target;

    // Nothing is duplicated by a second import, here or back there.
    r = run({"import", m_name, moved});
    // The file gives 1001 version 2 while this database has it as version 1, yet it counts as
    // unchanged: the version number is no part of the comparison.
    EXPECT_EQ(r.output, "compositions.sh: 0 compositions stored as new versions, 3 unchanged\n");
    EXPECT_EQ(exported(), target);
    r = runCommand({script, "import", other.path(), file("back.csv", target)}, none);
    EXPECT_EQ(r.output, "compositions.sh: 0 compositions stored as new versions, 3 unchanged\n");

    // Some products only; one without a composition is named.
    r = run({"export", m_name, "1004", "2002"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, kHeader +
                            "1004,1,1001,1,1\n2002,1,1008,1,1\n2002,2,1012,1,1\n2002,3,1002,2,1\n"
                            "2002,4,1003,2,1\n");
    r = run({"export", m_name, "1005"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("product 1005 has no composition"), std::string::npos) << r.output;
    r = run({"export", m_name, "1 OR 1=1"});
    // An argument that is not a product code is a usage error with exit code 2, unlike the 1 above
    // for a product that merely has no composition.
    EXPECT_EQ(r.exitCode, 2) << r.output;
}

// Puts one sound row among many faulty ones and compares the whole output, so a missing, extra or
// misplaced message fails the test.
TEST_P(CompositionsScriptTest, RefusesAFileWithEveryFaultAndItsLineAndWritesNothing)
{
    // 1004 already holds 1001, which the file makes hold 1002.
    ASSERT_EQ(run({"import", m_name, file("stored.csv", kHeader + "1004,1,1001,1,\n")}).exitCode,
              0);
    const std::string before = exported();

    struct Case {
        std::string row;
        std::string fault;  ///< empty: the row is sound
    };
    const std::vector<Case> cases = {
        {"1002,1,1004,1,1", "product 1002 would contain itself: 1002 > 1004 > 1001 > 1002"},
        {"1001,1,1002,1,1", ""},
        {"1003,1,1005,0,1", "quantity \"0\" is not a whole positive number"},
        {"1003,2,1006,2.5,1", "quantity \"2.5\" is not a whole positive number"},
        {"1003,3,1007,-1,1", "quantity \"-1\" is not a whole positive number"},
        {"1003,4,1003,1,1", "item 1003 is its own entry product"},
        {"9999,1,1001,1,1", "entry product 9999 is not in PRODUTOS"},
        {"1005,1,99999,1,1", "item 99999 is not in PRODUTOS"},
        {"1005,2,A12,1,1", "item \"A12\" is not a product code"},
        {"1001,1,1003,1,1", "entry product 1001 has item order 1 on line 3 already"},
        {"1001,2,1002,4,1", "entry product 1001 has item 1002 on line 3 already"},
        {"1001,3,1008,1,4", "entry product 1001 has version 1 on line 3, not 4"},
        {"1006,1,1007", "5 fields expected, found 3"},
    };
    std::string text = kHeader;
    for (const Case &c : cases) text += c.row + "\n";
    const std::string refused = file("refused.csv", text);
    std::string expected;
    int line = 1;
    for (const Case &c : cases) {
        ++line;
        if (!c.fault.empty())
            expected += refused + ":" + std::to_string(line) + ": " + c.fault + "\n";
    }
    CommandResult r = run({"import", m_name, refused});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, expected + "compositions.sh: nothing imported\n");
    // The sound row was not stored either: one fault anywhere holds back the whole file.
    EXPECT_EQ(exported(), before);
    r = run({"import", m_name, refused, "--dry-run"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, expected + "compositions.sh: nothing imported\n");

    // A wrong header is told alone: the columns mean nothing without it.
    r = run({"import", m_name, "-"}, "CODIGO,ORDEM,ITEM,QUANTIDADE,VERSAO\n1001,1,1002,1,1\n");
    EXPECT_EQ(r.exitCode, 1);
    // The input came from standard input, so "-" takes the place of the file name in the message.
    EXPECT_EQ(r.output,
              "-:1: the header must be CODIGO_ENTRADA,ORDEM,CODIGO,QUANTIDADE,VERSAO\n"
              "compositions.sh: nothing imported\n");

    // A sound file under --dry-run is checked, and nothing is written.
    r = run({"import", m_name, file("sound.csv", kHeader + "1001,1,1002,1,1\n1003,1,1005,2,1\n"),
             "--dry-run"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // 1001 and 1003 have no composition here, so both would be new. The stored 1004 is not in the
    // file and is not counted.
    EXPECT_EQ(r.output,
              "compositions.sh: 2 compositions would be stored as new versions, 0 unchanged; "
              "nothing written (--dry-run)\n");
    EXPECT_EQ(exported(), before);
}

// Imports the kits first and only then changes the stock, because an import refuses an item that
// is not in PRODUTOS, as 1019 will be.
TEST_P(CompositionsScriptTest, BuildableListsEveryKitInOneStatement)
{
    // 1001 and 1004 share 1002; 1005 takes a product that is gone; 1006
    // takes one that is out of stock; 2002 is the demo's.
    const std::string kits = kHeader +
                             "1001,1,1002,3,\n1001,2,1003,1,\n1004,1,1002,5,\n"
                             "1005,1,1006,1,\n1005,2,1019,1,\n1006,1,1007,1,\n";
    ASSERT_EQ(run({"import", m_name, file("kits.csv", kits)}).exitCode, 0);
    execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 10 WHERE CODIGO = 1002");
    execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 3 WHERE CODIGO = 1003");
    execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 0 WHERE CODIGO = 1007");
    execute("DELETE FROM CALCULO WHERE CODIGO = 1019");
    execute("DELETE FROM PRODUTOS WHERE CODIGO = 1019");
    // Each kit gets the smallest whole quotient over its items, figured as if it were the only one
    // built: 1001 and 1004 are both measured against the full 10 of 1002. A missing item gives 0
    // and does not drop the kit from the list.
    const CommandResult r = run({"buildable", m_name});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // 1001: 10 of 1002 over 3 a kit, 3 of 1003 over 1; 1004: 10 over 5;
    // 2002: 1008, 1012, 1002 (10 over 2), 1003 (3 over 2).
    EXPECT_EQ(
        r.output,
        "CODIGO_ENTRADA,VERSAO,MONTAVEIS\n1001,1,3\n1004,1,2\n1005,1,0\n1006,1,0\n2002,1,1\n");
}

TEST_P(CompositionsScriptTest, AnOperatorsLoginExportsImportsAndLists)
{
    if (GetParam() == Mode::Server)
        GTEST_SKIP() << "the grants are the same on a file, where no password is asked";
    const std::string grant = TestDatabase::sourceDir() + "/scripts/grant-operator.sh";
    ASSERT_EQ(runCommand({grant, m_name, "CAIXA"}, {{"ISC_USER", "SYSDBA"}}).exitCode, 0);
    // Replaces the login for the rest of the test, so `run` and `exported` now act as the
    // operator, with only the rights the grant script has given.
    m_env = {{"ISC_USER", "CAIXA"}, {"ISC_PASSWORD", "-"}};
    CommandResult r = run({"import", m_name, file("kit.csv", kHeader + "1001,1,1002,2,\n")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(exported(), kHeader +
                              "1001,1,1002,2,1\n2002,1,1008,1,1\n2002,2,1012,1,1\n2002,3,1002,2,1\n"
                              "2002,4,1003,2,1\n");
    r = run({"buildable", m_name});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // 1001 consists of two of 1002 a kit, so the stock of 1002 alone sets its 210. 2002 also takes
    // two of 1002 and cannot come out higher.
    EXPECT_EQ(r.output, "CODIGO_ENTRADA,VERSAO,MONTAVEIS\n1001,1,210\n2002,1,210\n");
}

TEST_P(CompositionsScriptTest, AnswersHelpAndRefusesWhatItDoesNotKnow)
{
    CommandResult r = run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("usage: compositions.sh export DATABASE [PRODUCT...]"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(run({"-h"}).exitCode, 0);
    // A wrong command line gives exit code 2: an unknown option, an unknown command, an option
    // that belongs to another command, or a missing file. Exit code 1 is for data that is refused.
    EXPECT_EQ(run({"export", m_name, "--all"}).exitCode, 2);
    EXPECT_EQ(run({"merge", m_name}).exitCode, 2);
    EXPECT_EQ(run({"buildable", m_name, "--dry-run"}).exitCode, 2);
    EXPECT_EQ(run({"import", m_name}).exitCode, 2);
}

// Every TEST_P above runs once in each mode, so a new test has to work for a file and for a server
// database, or skip one as the operator's test does.
INSTANTIATE_TEST_SUITE_P(BothWays, CompositionsScriptTest,
                         ::testing::Values(Mode::Embedded, Mode::Server), modeName);

}  // namespace
}  // namespace zabros::test
