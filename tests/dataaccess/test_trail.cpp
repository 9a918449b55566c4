// The trail (AUDITORIA): what the database's own triggers write for every
// posting, reversal and composition change, in the change's transaction;
// that no login can rewrite it nor make a row lie about who wrote it when;
// and scripts/report-trail.sh, the trail of a period as CSV.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbError.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "support/ChildProcess.h"
#include "support/FirebirdServer.h"
#include "support/TestDatabase.h"

namespace zabros::test {
namespace {

std::string report()
{
    return TestDatabase::sourceDir() + "/scripts/report-trail.sh";
}

/// Runs the statements in one transaction as `user` and commits, or rolls
/// back when `commit` is false; the engine's message, or "".
std::string inOneTransaction(const std::string &database, const std::string &user,
                             const std::vector<std::string> &statements, bool commit = true)
{
    // An FbError from the attachment, a statement or the commit ends the run at once: the
    // statements after it are not tried, the commit is not reached, and the caller gets the
    // message. Other exceptions pass through and fail the test.
    try {
        FbAttachment att = FbAttachment::attach(database, user, "embedded");
        FbTransaction tr(att);
        for (const std::string &sql : statements) {
            FbStatement st(att);
            st.prepare(tr, sql);
            st.execute(tr);
        }
        if (commit)
            tr.commit();
        else
            tr.rollback();
        return "";
    } catch (const FbError &e) {
        return e.what();
    }
}

// Gives one line per trail row, oldest ID first: action, product, quantity, login and operator,
// such as "LANCAMENTO 100 3 <login> ADM". In SQL, joining text with NULL gives NULL, so the
// columns that may be empty become '-' first, or one of them would blank the whole line.
std::string trail(TestDatabase &db)
{
    std::string text;
    for (const auto &row : db.query("SELECT TRIM(ACAO) || ' ' || COALESCE(CODPRO, '-') || ' ' || "
                                    "COALESCE(QUANT, '-') || ' ' || TRIM(USUARIO) || ' ' || "
                                    "COALESCE(TRIM(OPERADOR), '-') FROM AUDITORIA ORDER BY ID")
                               .rows)
        text += plainText(row[0]) + "\n";
    return text;
}

TEST(Trail, ACompositionSavedAgainIsOneSaveAndOneDeletedIsOneDeletionAtItsCommit)
{
    TestDatabase db;
    const std::string op = db.operatorUser();
    const std::string save =
        "INSERT INTO COMPOSICOES (CODIGO_ENTRADA, ALTERADO_EM, ALTERADO_POR) "
        "VALUES (2002, CURRENT_TIMESTAMP, 'CAIXA')";
    const std::string remove = "DELETE FROM COMPOSICOES WHERE CODIGO_ENTRADA = 2002";
    // The workstation's own save replaces the stored rows in one
    // transaction: deleted and written anew.
    ASSERT_EQ(inOneTransaction(db.path(), op, {save}), "");
    // The delete and the insert share one transaction and must add a single COMPOSICAO_SALVA. A
    // trail written row by row, without regard to the commit, would show a COMPOSICAO_EXCLUIDA
    // between the two saves.
    ASSERT_EQ(inOneTransaction(db.path(), op, {remove, save}), "");
    EXPECT_EQ(trail(db), "COMPOSICAO_SALVA 2002 - " + op + " CAIXA\nCOMPOSICAO_SALVA 2002 - " + op +
                             " CAIXA\n");
    // Rolled back: nothing happened, nothing is told.
    ASSERT_EQ(inOneTransaction(db.path(), op, {remove}, false), "");
    // The same delete, now committed with no insert after it, counts as a deletion. It has a login
    // but no operator, hence the '-' at the end of its line.
    ASSERT_EQ(inOneTransaction(db.path(), op, {remove}), "");
    EXPECT_EQ(trail(db), "COMPOSICAO_SALVA 2002 - " + op + " CAIXA\nCOMPOSICAO_SALVA 2002 - " + op +
                             " CAIXA\nCOMPOSICAO_EXCLUIDA 2002 - " + op + " -\n");
    // Many at once, as an administrator may delete them.
    for (int code = 3000; code < 3300; ++code)
        db.execute("INSERT INTO COMPOSICOES (CODIGO_ENTRADA, ALTERADO_EM) VALUES (" +
                   std::to_string(code) + ", CURRENT_TIMESTAMP)");
    db.execute("DELETE FROM COMPOSICOES");
    // Codes 3000 to 3299 make 300 deletions, and the earlier one of 2002 makes 301. The saves
    // these inserts also record are left out by the filter on ACAO.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM AUDITORIA WHERE ACAO = 'COMPOSICAO_EXCLUIDA'"),
              "301");
}

TEST(Trail, APostingAndItsReversalLeaveTheirRowsInTheirOwnTransaction)
{
    TestDatabase db;
    const std::string op = db.operatorUser();
    const std::string posting = std::string(32, 'a');
    const std::string post =
        "INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, USUARIO, LINHAS) VALUES ('" + posting +
        "', CURRENT_TIMESTAMP, 100, 3, 'ADM', 1)";
    // Rolled back first: the trail row must vanish with the posting. The rollback also frees the
    // key, so the same statement can run again below.
    ASSERT_EQ(inOneTransaction(db.path(), op, {post}, false), "");
    EXPECT_EQ(trail(db), "");
    ASSERT_EQ(inOneTransaction(db.path(), op, {post}), "");
    // A reversal takes two statements: a new posting that names the first in ESTORNO_DE, and a
    // mark on the posting reversed. Together they must leave one ESTORNO row, so the update may
    // not add a row of its own.
    ASSERT_EQ(
        inOneTransaction(
            db.path(), op,
            {"INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, USUARIO, LINHAS, ESTORNO_DE) "
             "VALUES "
             "('" +
                 std::string(32, 'b') + "', CURRENT_TIMESTAMP, 100, 3, 'ESTORNO', 1, '" + posting +
                 "')",
             "UPDATE MONTAGENS SET ESTORNADA_EM = CURRENT_TIMESTAMP, ESTORNADA_POR = 'ESTORNO' "
             "WHERE CHAVE = '" +
                 posting + "'"}),
        "");
    EXPECT_EQ(trail(db), "LANCAMENTO 100 3 " + op + " ADM\nESTORNO 100 3 " + op + " ESTORNO\n");
    // Both trail rows, the posting's and the reversal's, must point at the original posting by ID
    // and by key, hence 2. The reversal's own key is kept apart, in CHAVE_ESTORNO.
    EXPECT_EQ(
        db.scalar(
            "SELECT COUNT(*) FROM AUDITORIA A JOIN MONTAGENS M ON M.ID = A.MONTAGEM AND M.CHAVE = "
            "A.CHAVE_MONTAGEM WHERE M.CHAVE = '" +
            posting + "'"),
        "2");
    EXPECT_EQ(db.scalar("SELECT TRIM(CHAVE_ESTORNO) FROM AUDITORIA WHERE ACAO = 'ESTORNO'"),
              std::string(32, 'b'));
}

TEST(Trail, NoLoginRewritesItAndARowOfTheOperatorTellsTheTruthAboutWhoAndWhen)
{
    TestDatabase db;
    const std::string op = db.operatorUser();
    // The operator may insert into the trail, but the ID, date and login given here are all false.
    // The insert succeeds, and the checks below find the stored row with the real login, a current
    // date and another ID.
    ASSERT_EQ(inOneTransaction(db.path(), op,
                               {"INSERT INTO AUDITORIA (ID, DATA, USUARIO, ACAO, CODPRO) VALUES "
                                "(1000, '2001-01-01', 'OUTRO', 'LANCAMENTO', 7)"}),
              "");
    EXPECT_EQ(trail(db), "LANCAMENTO 7 - " + op + " -\n");
    // The one day of slack keeps the check true when midnight passes between the insert and this
    // query.
    EXPECT_EQ(
        db.scalar("SELECT COUNT(*) FROM AUDITORIA WHERE DATA > CURRENT_DATE - 1 AND ID <> 1000"),
        "1");
    for (const char *sql : {"UPDATE AUDITORIA SET USUARIO = 'OUTRO'", "DELETE FROM AUDITORIA"}) {
        SCOPED_TRACE(sql);
        // Two separate barriers are checked. The operator is stopped by missing privileges, while
        // the connection behind db.execute has the privileges and is stopped by the database's own
        // exception.
        EXPECT_NE(inOneTransaction(db.path(), op, {sql}).find("no permission"), std::string::npos);
        // Stays empty if the statement goes through, and then the search for the exception's name
        // fails the test.
        std::string owner;
        try {
            db.execute(sql);
        } catch (const std::exception &e) {
            owner = e.what();
        }
        EXPECT_NE(owner.find("ZB_TRILHA_SOMENTE_INCLUSAO"), std::string::npos) << owner;
    }
    EXPECT_EQ(trail(db), "LANCAMENTO 7 - " + op + " -\n");
}

TEST(ReportTrailScript, PrintsThePeriodAsCsvOldestFirst)
{
    TestDatabase db;
    // The name holds quotes, a comma and accented letters, the characters that CSV quoting and
    // character sets most easily spoil.
    db.execute(
        "INSERT INTO COMPOSICOES (CODIGO_ENTRADA, ALTERADO_EM, ALTERADO_POR) "
        "VALUES (2002, CURRENT_TIMESTAMP, 'JOÃO \"ZÉ\", CAIXA')");
    db.execute("INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, USUARIO, LINHAS) VALUES ('" +
               std::string(32, 'c') + "', CURRENT_TIMESTAMP, 100, 3, 'ADM', 1)");
    // Taken from the database, whose clock also stamps the rows. With the same day as start and
    // end, the rows are found only if the last day is included whole.
    const std::string today = db.scalar("SELECT CURRENT_DATE FROM RDB$DATABASE");
    const std::string id = db.scalar("SELECT ID FROM MONTAGENS");

    CommandResult r = runCommand({report(), db.path(), today, today});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> out;
        std::size_t at = 0;
        // Splits at each newline. The final newline adds no empty line, and a last line without
        // one is still taken, so the header and two rows make 3.
        while (at < r.output.size()) {
            const std::size_t end = r.output.find('\n', at);
            out.push_back(r.output.substr(at, end - at));
            at = end == std::string::npos ? r.output.size() : end + 1;
        }
        return out;
    }();
    ASSERT_EQ(lines.size(), 3u) << r.output;
    EXPECT_EQ(lines[0],
              "data,login,estacao,endereco,acao,montagem,chave_montagem,chave_estorno,produto,"
              "quantidade,versao,operador");
    // Twelve characters: the opening quote, ten for the date and the blank before the time.
    EXPECT_EQ(lines[1].substr(0, 12), "\"" + today.substr(0, 10) + " ") << lines[1];
    // Text fields are quoted even when empty, while numbers stand bare and are left out when null.
    // A save has no posting, quantity or version, so those places are empty. Quotes inside the
    // name are doubled.
    EXPECT_NE(lines[1].find(",\"SYSDBA\",\"\",\"\",\"COMPOSICAO_SALVA\",,\"\",\"\",2002,,,\"JOÃO "
                            "\"\"ZÉ\"\", CAIXA\""),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find(",\"LANCAMENTO\"," + id + ",\"" + std::string(32, 'c') +
                            "\",\"\",100,3,,\"ADM\""),
              std::string::npos)
        << lines[2];

    // Another period: the header alone.
    r = runCommand({report(), db.path(), "2001-01-01", "2001-12-31"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // A period without rows is a success, not an error.
    EXPECT_EQ(r.output, lines[0] + "\n");

    struct Refusal {
        std::vector<std::string> args;
        const char *says;
    };
    // In order: a day the calendar lacks, a word, a date with SQL after it, a period that runs
    // backwards, a missing argument and a missing database. Each must fail with its own message,
    // so a refusal for the wrong reason is caught too.
    const std::vector<Refusal> refusals = {
        {{db.path(), "2027-02-30", "2027-03-01"}, "is not a date"},
        {{db.path(), "hoje", "2027-03-01"}, "is not a date"},
        {{db.path(), "2027-01-01'; DROP TABLE AUDITORIA; --", "2027-03-01"}, "is not a date"},
        {{db.path(), "2027-03-01", "2027-01-01"}, "ends (2027-01-01) before it starts"},
        {{db.path(), "2027-01-01"}, "usage:"},
        {{db.path() + ".none", "2027-01-01", "2027-01-02"}, "does not exist"},
    };
    for (const Refusal &refusal : refusals) {
        std::vector<std::string> argv = {report()};
        argv.insert(argv.end(), refusal.args.begin(), refusal.args.end());
        const CommandResult no = runCommand(argv);
        EXPECT_NE(no.exitCode, 0) << no.output;
        EXPECT_NE(no.output.find(refusal.says), std::string::npos) << no.output;
    }
    // The two rows made above are still there, so none of the refused calls changed the table.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM AUDITORIA"), "2");
}

TEST(ReportTrailScript, ThroughTheServer)
{
    FirebirdServer &server = FirebirdServer::shared();
    ASSERT_TRUE(server.running());
    const std::string database = server.createDatabase();
    const std::string day = "2001-01-01";
    // The login goes in through ISC_USER and ISC_PASSWORD, which Firebird's client tools read from
    // the environment, so it does not appear among the arguments. The period is wide enough for
    // whatever the new database holds, and just the start of the header is checked.
    const CommandResult r =
        runCommand({report(), database, day, "2099-12-31"},
                   {{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", server.sysdbaPassword()}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.rfind("data,login,", 0), 0u) << r.output;
}

}  // namespace
}  // namespace zabros::test
