// scripts/grant-operator.sh: the rights it gives an operator's login, what
// that login still may not do, and that running it again changes nothing.
// The workstation's own statements run under these grants in the window
// tests (tests/workstation), which log in as the operator.

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbError.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "support/ChildProcess.h"
#include "support/FirebirdServer.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zabros::test {
namespace {

std::string script()
{
    return TestDatabase::sourceDir() + "/scripts/grant-operator.sh";
}

// Runs the script as a child process. The exit code and the output both matter to the callers:
// they tell refusals apart by the code and look for the reason in the text.
CommandResult grant(const std::string &database, const std::string &user, const Environment &env = {})
{
    return runCommand({script(), database, user}, env);
}

/// The login's rights, one "PRIVILEGE TABLE[.COLUMN]" line each.
std::string rightsOf(TestDatabase &db, const std::string &user)
{
    std::string text;
    // One row comes back per recorded right. RDB$FIELD_NAME is NULL for a right on a whole table,
    // and '.' || NULL is NULL too, so COALESCE turns it into nothing: "S PRODUTOS" against "U
    // PRODUTOS.ESTOQUE_ATUAL". There is no DISTINCT, so a right recorded twice shows as two lines.
    // The name is compared as stored, so callers pass it in upper case.
    const DataPacket rows = db.query("SELECT TRIM(RDB$PRIVILEGE) || ' ' || TRIM(RDB$RELATION_NAME) || "
                                     "COALESCE('.' || TRIM(RDB$FIELD_NAME), '') FROM RDB$USER_PRIVILEGES "
                                     "WHERE RDB$USER = '" + user + "' ORDER BY RDB$RELATION_NAME, "
                                     "RDB$PRIVILEGE, RDB$FIELD_NAME");
    for (const auto &row : rows.rows)
        text += plainText(row[0]) + "\n";
    return text;
}

/// Runs `sql` as `user` (embedded: the grants count, not a password);
/// the engine's message, or "" when it ran.
std::string runAs(const std::string &database, const std::string &user, const std::string &sql,
                  const std::string &password = "embedded")
{
    try {
        // A fresh attachment for each call. A failed login also ends up in the returned text, so
        // callers look for "no permission" or for the empty string and never just for some
        // message.
        FbAttachment att = FbAttachment::attach(database, user, password);
        att.executeImmediate(sql);
        return "";
    } catch (const FbError &e) {
        return e.what();
    }
}

// The rights expected even where the postings, compositions and audit tables are absent. The
// blocks here follow the sort order of rightsOf(), by table and then by privilege, because they
// are joined and compared as one string.
const char *const kEveryDatabase =
    "S CALCULO\n"
    "S DADOS_EMPRESA\n"
    "I ENTRADAS\n";
// UPDATE appears only with a column behind it. A plain "U MONTAGENS" line would mean the whole
// table may be changed, and the comparison would fail.
const char *const kPostings =
    "I MONTAGENS\n"
    "S MONTAGENS\n"
    "U MONTAGENS.ESTORNADA_EM\n"
    "U MONTAGENS.ESTORNADA_POR\n"
    "I MONTAGENS_ITENS\n"
    "S MONTAGENS_ITENS\n";
// Insert and select only: the login can add to the trail but neither change nor remove what is in
// it.
const char *const kTrail =
    "I AUDITORIA\n"
    "S AUDITORIA\n";
// Compositions can be deleted and inserted again but not updated. The two COMPOSICOES_VERSOES
// tables have no "D" line, so what was written there stays.
const char *const kCompositions =
    "D COMPOSICOES\n"
    "I COMPOSICOES\n"
    "S COMPOSICOES\n"
    "D COMPOSICOES_ITENS\n"
    "I COMPOSICOES_ITENS\n"
    "S COMPOSICOES_ITENS\n"
    "I COMPOSICOES_VERSOES\n"
    "S COMPOSICOES_VERSOES\n"
    "I COMPOSICOES_VERSOES_ITENS\n"
    "S COMPOSICOES_VERSOES_ITENS\n";
// ZABROS is insert only: the login cannot even read back what it wrote there.
const char *const kProducts =
    "S PRODUTOS\n"
    "U PRODUTOS.ESTOQUE_ATUAL\n"
    "U PRODUTOS.QTDADE_CHEGADA\n"
    "U PRODUTOS.ULTIMA_CHEGADA\n"
    "I ZABROS\n";

TEST(GrantOperatorScript, GivesExactlyTheWorkstationsRightsAndAgainNothingMore)
{
    TestDatabase db;
    // The new database must hold nothing for this login, or the rights found below could not be
    // put down to the script.
    ASSERT_EQ(rightsOf(db, "CAIXA"), "");
    // The name is given in lower case here and looked up as CAIXA below, so the script has to
    // bring it to upper case. The second run passes it in upper case and must reach the same
    // login.
    const CommandResult first = grant(db.path(), "caixa");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(first.output, "");
    // S CALCULO has to stand between AUDITORIA and COMPOSICOES to match the sorting by table,
    // which is why kEveryDatabase cannot be used whole here.
    const std::string expected = std::string(kTrail) + "S CALCULO\n" + kCompositions +
                                 "S DADOS_EMPRESA\nI ENTRADAS\n" + kPostings + kProducts;
    EXPECT_EQ(rightsOf(db, "CAIXA"), expected);

    const CommandResult again = grant(db.path(), "CAIXA");
    ASSERT_EQ(again.exitCode, 0) << again.output;
    // Equality of the whole text catches a right lost by the second run as well as one added or
    // recorded twice.
    EXPECT_EQ(rightsOf(db, "CAIXA"), expected);
}

TEST(GrantOperatorScript, TheOperatorMayNotDeleteRenameOrChangeTheTables)
{
    TestDatabase db;
    db.execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES (1, 10, 'PARAFUSO')");
    db.execute("INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, LINHAS) VALUES ('k', CURRENT_TIMESTAMP, 1, 1, 1)");
    // No grant() is run in this test: operatorUser() has to hand back a login that already has its
    // rights.
    const std::string user = db.operatorUser();
    struct Case {
        const char *sql;
        const char *refusal; ///< part of the engine's message; null: allowed
    };
    // The two allowed statements show that the login works at all, so the refusals after them come
    // from the particular table or column.
    const std::vector<Case> cases = {
        {"UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 1 WHERE CODIGO = 1", nullptr},
        {"INSERT INTO ENTRADAS (DATA, CODPRO, OBS, QUANT) VALUES (CURRENT_DATE, 1, 'x', 1)", nullptr},
        {"DELETE FROM PRODUTOS", "no permission for DELETE access to TABLE PRODUTOS"},
        {"UPDATE PRODUTOS SET NOME = 'OUTRO'", "no permission for UPDATE access to COLUMN PRODUTOS.NOME"},
        {"INSERT INTO PRODUTOS (CODIGO) VALUES (2)", "no permission for INSERT access to TABLE PRODUTOS"},
        {"UPDATE CALCULO SET IPI = 0", "no permission for UPDATE access to"},
        {"DELETE FROM MONTAGENS", "no permission for DELETE access to TABLE MONTAGENS"},
        {"DELETE FROM ZABROS", "no permission for DELETE access to TABLE ZABROS"},
        {"DELETE FROM COMPOSICOES_VERSOES", "no permission for DELETE access to TABLE COMPOSICOES_VERSOES"},
        {"UPDATE COMPOSICOES_VERSOES_ITENS SET QUANTIDADE = 0", "no permission for UPDATE access to"},
        {"UPDATE ENTRADAS SET QUANT = 0", "no permission for UPDATE access to"},
        {"ALTER TABLE PRODUTOS ADD X INTEGER", "no permission for ALTER access to TABLE PRODUTOS"},
        {"DROP TABLE MONTAGENS_ITENS", "no permission for DROP access to TABLE MONTAGENS_ITENS"},
        {"GRANT DELETE ON PRODUTOS TO OUTRO", "no DELETE privilege with grant option"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        const std::string message = runAs(db.path(), user, c.sql);
        if (c.refusal)
            EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
        else
            EXPECT_EQ(message, "");
    }
    // One product with its old name means that neither the DELETE, the INSERT nor the renaming got
    // through. The stock is not compared, because the first case is allowed to change it.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM PRODUTOS"), "1");
    EXPECT_EQ(db.scalar("SELECT NOME FROM PRODUTOS"), "PARAFUSO");
}

TEST(GrantOperatorScript, GrantsThePostingAndCompositionTablesTheDatabaseHas)
{
    // An older database without the postings and compositions tables: the
    // rest is granted, and the same command after the upgrade adds the new
    // tables.
    TestDatabase old;
    // Firebird will not drop a table that something else still depends on, so keep this order: the
    // trigger first, and each _ITENS table ahead of the table it belongs to.
    old.execute("DROP TRIGGER AUDITORIA_COMMIT");
    for (const char *table : {"MONTAGENS_ITENS", "MONTAGENS", "COMPOSICOES_ITENS", "COMPOSICOES",
                              "COMPOSICOES_EXCLUIDAS", "AUDITORIA", "COMPOSICOES_VERSOES_ITENS", "COMPOSICOES_VERSOES"})
        old.execute(std::string("DROP TABLE ") + table);
    // Missing tables are no error for the script: it must exit with 0 and leave their lines out.
    CommandResult r = grant(old.path(), "CAIXA");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(rightsOf(old, "CAIXA"), std::string(kEveryDatabase) + kProducts);
    // The upgrade has to bring the dropped tables back, since the full list of rights is expected
    // after the next grant.
    r = runCommand({TestDatabase::sourceDir() + "/scripts/upgrade-db.sh", old.path()}, {{"ISC_USER", "SYSDBA"}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = grant(old.path(), "CAIXA");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(rightsOf(old, "CAIXA"), std::string(kTrail) + "S CALCULO\n" + kCompositions +
                                          "S DADOS_EMPRESA\nI ENTRADAS\n" + kPostings + kProducts);

    // Tables of the postings and of the compositions that come later are
    // granted as a whole, so a column added to them later is covered.
    TestDatabase db;
    db.execute("DROP TABLE COMPOSICOES_ITENS");
    db.execute("DROP TABLE COMPOSICOES");
    // MONTAGENS_NOTAS is a name the test makes up to stand for a later table. COMPOSICAO_OUTRA is
    // the counterexample: it parts from COMPOSICOES after "COMPOSIC" and must get no rights.
    for (const char *table : {"MONTAGENS_NOTAS", "COMPOSICOES", "COMPOSICOES_ITENS", "COMPOSICAO_OUTRA"})
        db.execute(std::string("CREATE TABLE ") + table + " (ID INTEGER)");
    r = grant(db.path(), "CAIXA");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string rights = rightsOf(db, "CAIXA");
    for (const char *line : {"D COMPOSICOES\n", "I COMPOSICOES\n", "S COMPOSICOES\n", "D COMPOSICOES_ITENS\n",
                             "I COMPOSICOES_ITENS\n", "S COMPOSICOES_ITENS\n", "I MONTAGENS_NOTAS\n",
                             "S MONTAGENS_NOTAS\n"})
        EXPECT_NE(rights.find(line), std::string::npos) << line << rights;
    // The search is for a piece of text, so this also covers COMPOSICOES_ITENS and the
    // COMPOSICOES_VERSOES tables.
    EXPECT_EQ(rights.find("U COMPOSICOES"), std::string::npos) << rights;
    EXPECT_EQ(rights.find("U MONTAGENS_NOTAS"), std::string::npos) << rights;
    EXPECT_EQ(rights.find("MONTAGENS_NOTAS\nD"), std::string::npos) << rights;
    // Likewise matches every table whose name begins with MONTAGENS, the new one included.
    EXPECT_EQ(rights.find("D MONTAGENS"), std::string::npos) << rights;
    EXPECT_EQ(rights.find("COMPOSICAO_OUTRA"), std::string::npos) << rights;
    // The column is added after the grant and the script is not run again. Had the rights been
    // given column by column, the INSERT naming NOME would be refused.
    db.execute("ALTER TABLE COMPOSICOES ADD NOME VARCHAR(30)");
    EXPECT_EQ(runAs(db.path(), "CAIXA", "INSERT INTO COMPOSICOES (ID, NOME) VALUES (1, 'KIT')"), "");
    EXPECT_EQ(runAs(db.path(), "CAIXA", "DELETE FROM COMPOSICOES"), "");
}

/// Whether `user` may prepare `sql`: Firebird checks the rights of a
/// statement when it compiles it, whatever rows it would touch.
bool mayPrepare(const std::string &database, const std::string &user, const std::string &sql)
{
    // Attaching and starting the transaction stay outside the try, so a failure there ends the
    // test with an error and is not taken for a missing right. The statement is declared last and
    // therefore destroyed first, before its transaction and attachment.
    FbAttachment att = FbAttachment::attach(database, user, "embedded");
    FbTransaction tr(att);
    FbStatement st(att);
    try {
        // The statement is prepared and never executed, so even a permitted DELETE leaves the data
        // alone.
        st.prepare(tr, sql);
        return true;
    } catch (const FbError &e) {
        // Only a refusal counts as "no". Any other error, such as a misspelt column, is passed on,
        // or it would look like a right correctly withheld.
        if (std::string(e.what()).find("no permission") == std::string::npos)
            throw;
        return false;
    }
}

/// What the workstation reads and writes, table by table: "S", "I", "D" for
/// the whole table, "U.COLUMN" for each column it updates.
const std::vector<std::pair<std::string, std::set<std::string>>> kWorkstationRights = {
    {"PRODUTOS", {"S", "U.ESTOQUE_ATUAL", "U.QTDADE_CHEGADA", "U.ULTIMA_CHEGADA"}},
    {"CALCULO", {"S"}},
    {"DADOS_EMPRESA", {"S"}},
    {"ENTRADAS", {"I"}},
    {"ZABROS", {"I"}},
    {"MONTAGENS", {"S", "I", "U.ESTORNADA_EM", "U.ESTORNADA_POR"}},
    {"MONTAGENS_ITENS", {"S", "I"}},
    {"COMPOSICOES", {"S", "I", "D"}},
    {"COMPOSICOES_ITENS", {"S", "I", "D"}},
    {"AUDITORIA", {"S", "I"}},
};

/// What `user` may do to every column of every table the script touches,
/// in the shape of kWorkstationRights.
std::set<std::string> triedRights(TestDatabase &db, const std::string &user, const std::string &table)
{
    std::set<std::string> may;
    // The columns are read from the database and not listed here, so a column added to the schema
    // is tried too.
    const DataPacket columns = db.query("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE "
                                        "RDB$RELATION_NAME = '" + table + "' ORDER BY RDB$FIELD_POSITION");
    std::string all;
    for (const auto &row : columns.rows) {
        const std::string column = plainText(row[0]);
        all += (all.empty() ? "" : ", ") + column;
        // Each column is tried by itself, because one forbidden column would make a joint UPDATE
        // fail and hide the permitted ones.
        if (mayPrepare(db.path(), user, "UPDATE " + table + " SET " + column + " = NULL WHERE 1 = 0"))
            may.insert("U." + column);
        if (mayPrepare(db.path(), user, "SELECT " + column + " FROM " + table) && !may.contains("S"))
            may.insert("S." + column);
    }
    // If all columns can be read together, the single "S.COLUMN" entries give way to one "S". If
    // only some can, they stay, and the comparison with kWorkstationRights shows which.
    if (mayPrepare(db.path(), user, "SELECT " + all + " FROM " + table)) {
        std::erase_if(may, [](const std::string &r) { return r.starts_with("S."); });
        may.insert("S");
    }
    // The INSERT names every column, so "I" means the right covers the whole table. The lambda
    // writes one NULL per column: "NULL, NULL, NULL" for three.
    if (mayPrepare(db.path(), user, "INSERT INTO " + table + " (" + all + ") VALUES ("
                                        + [&] {
                                              std::string nulls;
                                              for (std::size_t i = 0; i < columns.rows.size(); ++i)
                                                  nulls += i ? ", NULL" : "NULL";
                                              return nulls;
                                          }() + ")"))
        may.insert("I");
    if (mayPrepare(db.path(), user, "DELETE FROM " + table + " WHERE 1 = 0"))
        may.insert("D");
    return may;
}

TEST(GrantOperatorScript, TheOperatorMayTouchExactlyTheColumnsTheWorkstationWrites)
{
    // A database granted by the earlier script, which gave UPDATE on the
    // whole of MONTAGENS, beside rights the host gave the login for its own
    // work: the script takes back exactly the wider grant.
    TestDatabase db;
    const std::string user = "CAIXA";
    db.execute("GRANT SELECT, INSERT, UPDATE ON MONTAGENS TO CAIXA");
    db.execute("GRANT UPDATE ON CALCULO TO CAIXA");
    db.execute("GRANT UPDATE (NOME) ON PRODUTOS TO CAIXA");
    // Makes sure the wide grant is really in force first. ESTORNO_DE is outside the two columns
    // the script allows, so it must be writable now and refused afterwards.
    ASSERT_TRUE(mayPrepare(db.path(), user, "UPDATE MONTAGENS SET ESTORNO_DE = NULL WHERE 1 = 0"));

    const CommandResult r = grant(db.path(), user);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const auto &[table, rights] : kWorkstationRights) {
        SCOPED_TRACE(table);
        // A copy, because the host's own rights are added to it for two of the tables.
        std::set<std::string> expected = rights;
        // The host's own rights stay: UPDATE of every column of CALCULO, of
        // PRODUTOS.NOME.
        if (table == "CALCULO")
            for (const auto &row : db.query("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS "
                                            "WHERE RDB$RELATION_NAME = 'CALCULO'").rows)
                expected.insert("U." + plainText(row[0]));
        if (table == "PRODUTOS")
            expected.insert("U.NOME");
        // For MONTAGENS this means only the two ESTORNADA columns are left of the earlier UPDATE
        // on the whole table.
        EXPECT_EQ(triedRights(db, user, table), expected);
    }
    // The same for a login granted by this script alone, after a second run.
    const std::string op = db.operatorUser();
    // The login already had its rights from operatorUser(), which makes this the second run. It
    // holds nothing from the host, so the table is compared unchanged.
    ASSERT_EQ(grant(db.path(), op).exitCode, 0);
    for (const auto &[table, rights] : kWorkstationRights) {
        SCOPED_TRACE(table);
        EXPECT_EQ(triedRights(db, op, table), rights);
    }
}

TEST(GrantOperatorScript, RefusesWhatIsNoPlainLoginAndGrantsNothing)
{
    TestDatabase db;
    struct Case {
        std::string user;
        const char *says;
    };
    const std::vector<Case> cases = {
        {"PUBLIC", "PUBLIC is every login"},
        {"public", "PUBLIC is every login"},
        {"CAIXA; DROP TABLE PRODUTOS", "is not a plain login name"},
        {"\"Caixa\"", "is not a plain login name"},
        {"1CAIXA", "is not a plain login name"},
        {std::string(32, 'A'), "is not a plain login name"},
        {"", "is not a plain login name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        const CommandResult r = grant(db.path(), c.user);
        // Exit code 2 is for arguments the script will not accept, while the missing database
        // below gives 1.
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    // Nobody besides SYSDBA and the standing operator may hold a right on an ordinary table after
    // the refused runs. PUBLIC is not exempted, so a grant to it would be counted. System tables
    // are left out by their prefixes.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM RDB$USER_PRIVILEGES WHERE RDB$USER_TYPE = 8 AND RDB$USER NOT IN ('SYSDBA', '"
                        + kOperatorUser + "') AND RDB$RELATION_NAME NOT STARTING WITH 'RDB$' "
                        "AND RDB$RELATION_NAME NOT STARTING WITH 'MON$' AND RDB$RELATION_NAME NOT STARTING WITH 'SEC$'"),
              "0");
    const CommandResult missing = grant(db.path() + ".none", "CAIXA");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("does not exist"), std::string::npos) << missing.output;
}

TEST(GrantOperatorScript, ThroughTheServerAsItsAdministrator)
{
    FirebirdServer &server = FirebirdServer::shared();
    ASSERT_TRUE(server.running());
    const std::string database = server.createDatabase(true);
    server.createUser("ZB_BALCAO", "b4lc40-9");

    // Without the administrator's login the server is not asked.
    CommandResult r = grant(database, "ZB_BALCAO", {{"ISC_USER", ""}, {"ISC_PASSWORD", ""}});
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("ISC_USER"), std::string::npos) << r.output;
    r = grant(database, "ZB_BALCAO", {{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", "errada"}});
    EXPECT_NE(r.exitCode, 0) << r.output;
    // Neither failed run may have granted anything. The login uses its real password here, so the
    // refusal is about rights and not about logging in, and WHERE 1 = 0 keeps the stock as it is
    // in either case.
    EXPECT_NE(runAs(database, "ZB_BALCAO", "UPDATE PRODUTOS SET ESTOQUE_ATUAL = 0 WHERE 1 = 0", "b4lc40-9")
                  .find("no permission"),
              std::string::npos);

    ASSERT_NO_THROW(server.grantOperator(database, "ZB_BALCAO"));
    // Setting the stock to itself uses the UPDATE right without changing a value.
    EXPECT_EQ(runAs(database, "ZB_BALCAO", "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL WHERE CODIGO = 1001",
                    "b4lc40-9"),
              "");
    // The rights given through the server stop at the same place as the embedded ones: products
    // still cannot be deleted.
    EXPECT_NE(runAs(database, "ZB_BALCAO", "DELETE FROM PRODUTOS", "b4lc40-9").find("no permission"),
              std::string::npos);
}

} // namespace
} // namespace zabros::test
