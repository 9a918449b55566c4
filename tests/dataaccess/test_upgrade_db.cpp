/*
 * Checks scripts/upgrade-db.sh by comparison: a fresh TestDatabase gives the wanted schema as
 * text, a second one is taken back to an earlier state by dropping or rebuilding objects, and
 * after the script has run its text must equal the first. The metadata functions make that text
 * from Firebird's system tables, each for its own group of tables. Rows put in before the upgrade
 * are read again afterwards to show that data survives. Most of the upgrades run the script twice,
 * since a second run must succeed, print nothing and change nothing. The helpers that take a
 * database back depend on their order, because Firebird does not drop what something else still
 * uses.
 */
#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zabros::test {
namespace {

std::string script()
{
    return TestDatabase::sourceDir() + "/scripts/upgrade-db.sh";
}

/// Everything of `tables` (a quoted, comma-separated list) an operator's
/// database must have, in one comparable text: columns with type, size and
/// nullability (and the columns named `column` in any table), the
/// constraints and indices.
std::string metadata(TestDatabase &db, const std::string &tables, const std::string &column)
{
    // Both arguments are pasted into the SQL as they are, so `tables` must already hold quoted
    // names. The text comes in three parts, columns, indices and keys, and is empty when none of
    // the tables or columns exist, which the tests use to prove that an old state is really old.
    std::string text;
    // One line per column: name, type, characters, null flag and identity type. A VARCHAR(100)
    // that may be null reads "MONTAGENS_ITENS.DESCRICAO 37/100/0/-1". Lines follow the column
    // positions, so an upgrade that adds the right columns in another order gives a different text
    // and fails the comparison.
    const DataPacket columns = db.query(
        "SELECT TRIM(RF.RDB$RELATION_NAME) || '.' || TRIM(RF.RDB$FIELD_NAME) || ' ' || "
        "F.RDB$FIELD_TYPE || '/' || COALESCE(F.RDB$CHARACTER_LENGTH, 0) || '/' || "
        "COALESCE(RF.RDB$NULL_FLAG, 0) || '/' || COALESCE(RF.RDB$IDENTITY_TYPE, -1) "
        "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
        "WHERE RF.RDB$RELATION_NAME IN (" + tables + ") "
        "OR RF.RDB$FIELD_NAME = '" + column + "' "
        "ORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION");
    for (const auto &row : columns.rows)
        text += plainText(row[0]) + "\n";
    const DataPacket indices = db.query(
        "SELECT TRIM(I.RDB$INDEX_NAME) || ' ' || COALESCE(I.RDB$UNIQUE_FLAG, 0) || ' ' || "
        "TRIM(S.RDB$FIELD_NAME) FROM RDB$INDICES I "
        "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
        "LEFT JOIN RDB$RELATION_CONSTRAINTS C ON C.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
        "WHERE I.RDB$RELATION_NAME IN (" + tables + ") "
        "ORDER BY 1");
    for (const auto &row : indices.rows) {
        // System-named indices of constraints differ between databases; the
        // constraint names are what the module relies on.
        const std::string line = plainText(row[0]);
        // "RDB$PRIMARY5 1 ID" is cut to " 1 ID", which keeps the unique flag and the column but
        // not the number Firebird chose. Indices with names of their own stay whole.
        text += (line.rfind("RDB$", 0) == 0 ? line.substr(line.find(' ')) : line) + "\n";
    }
    // Limited to keys because Firebird also lists NOT NULL here, under generated names that differ
    // from one database to the next. The null flag above already covers those.
    const DataPacket constraints = db.query(
        "SELECT TRIM(RDB$CONSTRAINT_NAME) || ' ' || TRIM(RDB$CONSTRAINT_TYPE) "
        "FROM RDB$RELATION_CONSTRAINTS WHERE RDB$RELATION_NAME IN (" + tables + ") "
        "AND RDB$CONSTRAINT_TYPE IN ('PRIMARY KEY', 'UNIQUE') ORDER BY 1");
    for (const auto &row : constraints.rows)
        text += plainText(row[0]) + "\n";
    return text;
}

std::string postingsMetadata(TestDatabase &db)
{
    // Naming CHAVE_MONTAGEM brings in the link columns of ENTRADAS and ZABROS as well, without
    // listing those tables whole.
    return metadata(db, "'MONTAGENS', 'MONTAGENS_ITENS'", "CHAVE_MONTAGEM");
}

std::string compositionsMetadata(TestDatabase &db)
{
    // No column is called "-", so just the two tables are described.
    return metadata(db, "'COMPOSICOES', 'COMPOSICOES_ITENS'", "-");
}

/// The reversal rule and the trail: the trail's columns, the keys, the
/// triggers with their text, the exceptions and what the triggers may do.
std::string trailMetadata(TestDatabase &db)
{
    // Triggers, exceptions and sequences are read for the whole database, not for these two tables
    // alone, so an extra one left behind by an upgrade shows up as a difference.
    std::string text = metadata(db, "'AUDITORIA', 'MONTAGENS'", "-");
    // Each query gives one text column, sorted by name to be comparable. A trigger that belongs to
    // no table has a null table name, which becomes '-' so that its line does not turn null. The
    // trigger source is included, so a trigger with the right name and an outdated body also
    // fails.
    for (const char *sql :
         {"SELECT TRIM(RDB$TRIGGER_NAME) || ' ' || COALESCE(TRIM(RDB$RELATION_NAME), '-') || ' ' || RDB$TRIGGER_TYPE || ' ' || "
          "COALESCE(RDB$TRIGGER_INACTIVE, 0) || ' ' || RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS "
          "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY RDB$TRIGGER_NAME",
          "SELECT TRIM(RDB$EXCEPTION_NAME) || ' ' || RDB$MESSAGE FROM RDB$EXCEPTIONS ORDER BY 1",
          "SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
          "AND RDB$GENERATOR_NAME NOT STARTING WITH 'RDB$' ORDER BY 1",
          "SELECT TRIM(RDB$USER) || ' ' || TRIM(RDB$PRIVILEGE) || ' ' || TRIM(RDB$RELATION_NAME) FROM "
          "RDB$USER_PRIVILEGES WHERE RDB$USER_TYPE = 2 ORDER BY 1"})
        for (const auto &row : db.query(sql).rows)
            text += plainText(row[0]) + "\n";
    return text;
}

/// A database as the schema stood before the reversal rule and the trail.
void makeBeforeTrail(TestDatabase &db)
{
    // The triggers go first: Firebird refuses to drop a table, sequence or exception that a
    // remaining trigger uses. The exceptions go after AUDITORIA for the same reason, since
    // triggers of that table disappear with it.
    for (const char *trigger :
         {"MONTAGENS_AI", "MONTAGENS_BU", "MONTAGENS_BD", "COMPOSICOES_AI", "COMPOSICOES_AD", "AUDITORIA_COMMIT"})
        db.execute(std::string("DROP TRIGGER ") + trigger);
    db.execute("DROP TABLE COMPOSICOES_EXCLUIDAS");
    db.execute("DROP TABLE AUDITORIA");
    db.execute("DROP SEQUENCE SEQ_AUDITORIA");
    db.execute("DROP EXCEPTION ZB_MONTAGEM_PROTEGIDA");
    db.execute("DROP EXCEPTION ZB_TRILHA_SOMENTE_INCLUSAO");
    // The unique constraint gives way to a plain index on the same column, so one posting can
    // again be reversed more than once.
    db.execute("ALTER TABLE MONTAGENS DROP CONSTRAINT UQ_MONTAGENS_ESTORNO_DE");
    db.execute("CREATE INDEX IX_MONTAGENS_ESTORNO_DE ON MONTAGENS (ESTORNO_DE)");
}

/// A database as the schema stood before the postings tables.
void makeOld(TestDatabase &db)
{
    // Must come first, because it alters MONTAGENS, which is dropped just below.
    makeBeforeTrail(db);
    db.execute("DROP TABLE MONTAGENS_ITENS");
    db.execute("DROP TABLE MONTAGENS");
    db.execute("ALTER TABLE ENTRADAS DROP CHAVE_MONTAGEM");
    db.execute("ALTER TABLE ZABROS DROP CHAVE_MONTAGEM");
    db.execute("DROP TABLE COMPOSICOES_ITENS");
    db.execute("DROP TABLE COMPOSICOES");
    db.execute("DROP TABLE COMPOSICOES_VERSOES_ITENS");
    db.execute("DROP TABLE COMPOSICOES_VERSOES");
}

std::string versionsMetadata(TestDatabase &db)
{
    // COMPOSICAO_VERSAO is asked for by name so that the version column of MONTAGENS is compared
    // too, without the rest of that table.
    return metadata(db, "'COMPOSICOES', 'COMPOSICOES_ITENS', 'COMPOSICOES_VERSOES', 'COMPOSICOES_VERSOES_ITENS'",
                    "COMPOSICAO_VERSAO");
}

/// Every row of `sql`, one line each, columns joined with blanks.
std::string rowsOf(TestDatabase &db, const std::string &sql)
{
    // Null and empty values both become "-", which keeps the number of places on a line fixed. A
    // timestamp brings a blank of its own: "7200 1 2021-03-01 18:05:10 - - 1" is six columns.
    std::string text;
    for (const auto &row : db.query(sql).rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            text += (c ? " " : "") + (row[c].isEmptyOrNull() ? std::string("-") : plainText(row[c]));
        text += "\n";
    }
    return text;
}

TEST(UpgradeDbScript, GivesAnOldDatabaseTheSchemasPostingsTablesAndKeepsItsData)
{
    TestDatabase fresh;
    const std::string expected = postingsMetadata(fresh);
    // Makes sure the expected text really holds the key column and its constraint. If metadata()
    // found nothing, two empty texts would compare as equal.
    ASSERT_NE(expected.find("MONTAGENS.CHAVE "), std::string::npos) << expected;
    ASSERT_NE(expected.find("UQ_MONTAGENS_CHAVE UNIQUE"), std::string::npos) << expected;

    TestDatabase db;
    makeOld(db);
    db.execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES (7101, 40, 'DISCO')");
    db.execute("INSERT INTO ENTRADAS (DATA, CODPRO, OBS, QUANT) VALUES (CURRENT_TIMESTAMP, 7101, 'x', 3)");
    db.execute("INSERT INTO ZABROS (DATA, CODPRO, DESCRICAO, QUANT) VALUES (CURRENT_TIMESTAMP, 7101, 'DISCO', 2)");
    // Empty means that both tables and the CHAVE_MONTAGEM columns are gone, so whatever appears
    // later was made by the script.
    EXPECT_EQ(postingsMetadata(db), "");

    // Twice: the second run finds everything in place and changes nothing.
    for (int run = 0; run < 2; ++run) {
        const CommandResult r = runCommand({script(), db.path()});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(postingsMetadata(db), expected) << "run " << run;
    }
    EXPECT_EQ(db.scalar("SELECT ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO = 7101"), "40");
    EXPECT_EQ(db.scalar("SELECT QUANT FROM ENTRADAS WHERE CODPRO = 7101"), "3");
    // The row from before the upgrade gets the new column with no value: it belongs to no posting.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM ZABROS WHERE CHAVE_MONTAGEM IS NULL"), "1");

    // The key is unique once upgraded.
    db.execute("INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, LINHAS) "
               "VALUES ('00000000000000000000000000000001', CURRENT_TIMESTAMP, 1, 1, 1)");
    // Same key again: the constraint must work, not merely be listed in the system tables.
    EXPECT_THROW(db.execute("INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, LINHAS) "
                            "VALUES ('00000000000000000000000000000001', CURRENT_TIMESTAMP, 1, 1, 1)"),
                 std::exception);
}

TEST(UpgradeDbScript, LeavesACurrentDatabaseAndItsPostingsAsTheyAre)
{
    TestDatabase db;
    const std::string before = postingsMetadata(db);
    // The stored posting is what would be lost if the script rebuilt a table that is already up to
    // date.
    db.execute("INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, LINHAS) "
               "VALUES ('0123456789abcdef0123456789abcdef', CURRENT_TIMESTAMP, 5, 2, 1)");
    const CommandResult r = runCommand({script(), db.path()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(postingsMetadata(db), before);
    EXPECT_EQ(db.scalar("SELECT CHAVE FROM MONTAGENS"), "0123456789abcdef0123456789abcdef");
}

TEST(UpgradeDbScript, BringsTheReversalRuleAndTheTrailAndFirstRefusesAPostingReversedTwice)
{
    TestDatabase fresh;
    const std::string expected = trailMetadata(fresh);
    ASSERT_NE(expected.find("UQ_MONTAGENS_ESTORNO_DE UNIQUE"), std::string::npos) << expected;
    ASSERT_NE(expected.find("MONTAGENS_AI MONTAGENS"), std::string::npos) << expected;

    // A database of before the rule, on which a posting was reversed twice.
    const std::string posting = "0123456789abcdef0123456789abcdef";
    TestDatabase db;
    makeBeforeTrail(db);
    db.execute("INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, LINHAS) VALUES ('" + posting
               + "', CURRENT_TIMESTAMP, 5, 2, 1)");
    // Two reversals with different keys name the same posting, which the old index allows and the
    // new constraint does not.
    for (const char *reversal : {"11111111111111111111111111111111", "22222222222222222222222222222222"})
        db.execute(std::string("INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, LINHAS, ESTORNO_DE) VALUES ('")
                   + reversal + "', CURRENT_TIMESTAMP, 5, 2, 1, '" + posting + "')");
    // The script must stop and name the posting concerned, so that the administrator knows which
    // rows to look at. The constraint must not be there after the refusal.
    CommandResult r = runCommand({script(), db.path()});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("A montagem " + posting + " foi estornada mais de uma vez"), std::string::npos)
        << r.output;
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = "
                        "'UQ_MONTAGENS_ESTORNO_DE'"),
              "0");

    // Once the administrator has sorted it out, the upgrade gives what a new
    // database has, and again changes nothing.
    db.execute("DELETE FROM MONTAGENS WHERE CHAVE = '22222222222222222222222222222222'");
    for (int run = 0; run < 2; ++run) {
        r = runCommand({script(), db.path()});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(trailMetadata(db), expected) << "run " << run;
    }
    // The posting and the reversal that was kept: the upgrade removes neither.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM MONTAGENS"), "2");
    // A further reversal of the same posting is now refused by the database itself.
    EXPECT_THROW(db.execute("INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, LINHAS, ESTORNO_DE) VALUES "
                            "('33333333333333333333333333333333', CURRENT_TIMESTAMP, 5, 2, 1, '" + posting + "')"),
                 std::exception);
    db.execute("INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, LINHAS) VALUES "
               "('44444444444444444444444444444444', CURRENT_TIMESTAMP, 6, 1, 1)");
    // The row comes from the posting inserted after the upgrade, so the new triggers are at work.
    // SYSDBA is the login behind db.execute.
    EXPECT_EQ(db.scalar("SELECT ACAO || ' ' || CODPRO || ' ' || QUANT || ' ' || USUARIO FROM AUDITORIA"),
              "LANCAMENTO 6 1 SYSDBA");
}

TEST(UpgradeDbScript, AddsTheCompositionsTablesOnceAndKeepsTheCompositionsStored)
{
    TestDatabase fresh;
    const std::string expected = compositionsMetadata(fresh);
    ASSERT_NE(expected.find("COMPOSICOES_ITENS.QUANTIDADE "), std::string::npos) << expected;
    ASSERT_NE(expected.find("PK_COMPOSICOES_ITENS PRIMARY KEY"), std::string::npos) << expected;

    // A database with the postings tables and without the compositions.
    TestDatabase db;
    // The items go before the table they belong to, as in makeOld.
    db.execute("DROP TABLE COMPOSICOES_ITENS");
    db.execute("DROP TABLE COMPOSICOES");
    db.execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES (7101, 40, 'DISCO')");
    EXPECT_EQ(compositionsMetadata(db), "");
    CommandResult r = runCommand({script(), db.path()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(compositionsMetadata(db), expected);
    EXPECT_EQ(db.scalar("SELECT ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO = 7101"), "40");

    // Run again over a stored composition: nothing changes.
    db.execute("INSERT INTO COMPOSICOES (CODIGO_ENTRADA, ALTERADO_EM, ALTERADO_POR) VALUES (7100, CURRENT_TIMESTAMP, 'ADM')");
    db.execute("INSERT INTO COMPOSICOES_ITENS (CODIGO_ENTRADA, ORDEM, CODIGO, QUANTIDADE) VALUES (7100, 1, 7101, 2)");
    r = runCommand({script(), db.path()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(compositionsMetadata(db), expected);
    EXPECT_EQ(db.scalar("SELECT QUANTIDADE FROM COMPOSICOES_ITENS WHERE CODIGO_ENTRADA = 7100 AND ORDEM = 1"), "2");
    EXPECT_THROW(db.execute("INSERT INTO COMPOSICOES_ITENS (CODIGO_ENTRADA, ORDEM, CODIGO, QUANTIDADE) "
                            "VALUES (7100, 1, 7102, 1)"),
                 std::exception);
}

TEST(UpgradeDbScript, MakesTheStoredCompositionsVersion1WithNothingLost)
{
    TestDatabase fresh;
    const std::string expected = versionsMetadata(fresh);
    // The same guard against comparing empty texts, here for the version items and for the
    // postings' version column.
    ASSERT_NE(expected.find("COMPOSICOES_VERSOES_ITENS.QUANTIDADE "), std::string::npos) << expected;
    ASSERT_NE(expected.find("MONTAGENS.COMPOSICAO_VERSAO "), std::string::npos) << expected;

    // A database with compositions and postings from before versions.
    TestDatabase db;
    // Takes away the version tables and the version columns, and leaves the compositions and
    // postings themselves in place.
    db.execute("DROP TABLE COMPOSICOES_VERSOES_ITENS");
    db.execute("DROP TABLE COMPOSICOES_VERSOES");
    db.execute("ALTER TABLE COMPOSICOES DROP VERSAO");
    db.execute("ALTER TABLE MONTAGENS DROP COMPOSICAO_VERSAO");
    db.execute("ALTER TABLE MONTAGENS DROP COMPOSICAO_ALTERADA");
    // The fixed past dates show that version 1 takes its time from the composition and not from
    // the moment of the upgrade. One composition has an author and the other has none, so the
    // missing author must carry over as null.
    db.execute("INSERT INTO COMPOSICOES (CODIGO_ENTRADA, ALTERADO_EM, ALTERADO_POR) "
               "VALUES (7100, '2020-12-14 09:30:00', 'ADM')");
    db.execute("INSERT INTO COMPOSICOES (CODIGO_ENTRADA, ALTERADO_EM) VALUES (7200, '2021-03-01 18:05:10')");
    for (const char *item : {"7100, 1, 7101, 2", "7100, 2, 7102, 4", "7200, 1, 7102, 1"})
        db.execute(std::string("INSERT INTO COMPOSICOES_ITENS (CODIGO_ENTRADA, ORDEM, CODIGO, QUANTIDADE) VALUES (")
                   + item + ")");
    db.execute("INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, LINHAS) "
               "VALUES ('0123456789abcdef0123456789abcdef', CURRENT_TIMESTAMP, 7100, 2, 2)");
    // Serves for two queries: the current items must stay as they were, and version 1 must hold an
    // exact copy of them.
    const std::string items = "7100 1 7101 2\n7100 2 7102 4\n7200 1 7102 1\n";
    const char *const kItems = "SELECT CODIGO_ENTRADA, ORDEM, CODIGO, QUANTIDADE FROM COMPOSICOES_ITENS ORDER BY 1, 2";
    const char *const kVersionItems =
        "SELECT CODIGO_ENTRADA, ORDEM, CODIGO, QUANTIDADE FROM COMPOSICOES_VERSOES_ITENS WHERE VERSAO = 1 ORDER BY 1, 2";
    const char *const kVersions =
        "SELECT V.CODIGO_ENTRADA, V.VERSAO, V.CRIADA_EM, V.CRIADA_POR, V.IGUAL_A, C.VERSAO FROM COMPOSICOES_VERSOES V "
        "LEFT JOIN COMPOSICOES C ON C.CODIGO_ENTRADA = V.CODIGO_ENTRADA ORDER BY 1, 2";
    // Columns: composition, version, created when, created by, IGUAL_A and the composition's
    // current version. For 7200 both the author and IGUAL_A are null, hence "- -".
    const std::string versions = "7100 1 2020-12-14 09:30:00 ADM - 1\n7200 1 2021-03-01 18:05:10 - - 1\n";

    // Twice: the second run finds every composition with its version.
    for (int run = 0; run < 2; ++run) {
        const CommandResult r = runCommand({script(), db.path()});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(versionsMetadata(db), expected) << "run " << run;
        EXPECT_EQ(rowsOf(db, kItems), items) << "run " << run;
        EXPECT_EQ(rowsOf(db, kVersionItems), items) << "run " << run;
        EXPECT_EQ(rowsOf(db, kVersions), versions) << "run " << run;
    }
    // The old posting keeps a null version. The script does not claim that it was made from
    // version 1.
    EXPECT_EQ(rowsOf(db, "SELECT CODPRO, QUANT, COMPOSICAO_VERSAO FROM MONTAGENS"), "7100 2 -\n");

    // A composition saved since by a module that knows no versions becomes
    // the next version.
    db.execute("UPDATE COMPOSICOES SET VERSAO = NULL, ALTERADO_EM = '2022-01-02 08:00:00' WHERE CODIGO_ENTRADA = 7100");
    db.execute("UPDATE COMPOSICOES_ITENS SET QUANTIDADE = 3 WHERE CODIGO_ENTRADA = 7100 AND ORDEM = 2");
    const CommandResult r = runCommand({script(), db.path()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The last column is the current version, so both rows of 7100 end in 2. Composition 7200 was
    // not touched and stays at version 1.
    EXPECT_EQ(rowsOf(db, kVersions), "7100 1 2020-12-14 09:30:00 ADM - 2\n7100 2 2022-01-02 08:00:00 ADM - 2\n"
                                     "7200 1 2021-03-01 18:05:10 - - 1\n");
    // Version 1 still has 4 of product 7102 and version 2 has the changed 3. The unchanged line of
    // 7101 is copied into both, so each version is complete by itself.
    EXPECT_EQ(rowsOf(db, "SELECT VERSAO, ORDEM, CODIGO, QUANTIDADE FROM COMPOSICOES_VERSOES_ITENS "
                         "WHERE CODIGO_ENTRADA = 7100 ORDER BY 1, 2"),
              "1 1 7101 2\n1 2 7102 4\n2 1 7101 2\n2 2 7102 3\n");
}

/// Postings tables as an earlier upgrade made them: the line description 60
/// characters wide, none of the columns added since.
void makeEarlierPostings(TestDatabase &db)
{
    // The table is built anew by hand rather than altered, under the constraint and index names
    // the script will meet.
    db.execute("DROP TABLE MONTAGENS_ITENS");
    db.execute("CREATE TABLE MONTAGENS_ITENS (ID INTEGER GENERATED BY DEFAULT AS IDENTITY, CHAVE CHAR(32) NOT NULL, "
               "SEQ INTEGER NOT NULL, CODPRO INTEGER NOT NULL, DESCRICAO VARCHAR(60), QUANT INTEGER NOT NULL, "
               "PEDIDO DOUBLE PRECISION, VLR_IPI DOUBLE PRECISION, VLR_FIN DOUBLE PRECISION, "
               "VLR_FRETE DOUBLE PRECISION, VLR_ICME DOUBLE PRECISION, "
               "CONSTRAINT PK_MONTAGENS_ITENS PRIMARY KEY (ID))");
    db.execute("CREATE INDEX IX_MONTAGENS_ITENS_CHAVE ON MONTAGENS_ITENS (CHAVE)");
    for (const char *column : {"QTDADE_CHEGADA_ANTES", "ULTIMA_CHEGADA_ANTES", "ULTIMA_CHEGADA", "DESCRICAO", "LANCADO",
                               "DATA_TEXTO", "TOTAL_PEDIDO", "TOTAL_IPI", "TOTAL_FIN", "TOTAL_FRETE", "TOTAL_ICME",
                               "PERC_PEDIDO", "PERC_IPI", "PERC_FIN", "PERC_FRETE", "PERC_ICME", "COMPOSICAO_VERSAO",
                               "COMPOSICAO_ALTERADA"})
        db.execute(std::string("ALTER TABLE MONTAGENS DROP ") + column);
}

TEST(UpgradeDbScript, WidensAnEarlierUpgradesPostingsInPlaceAndKeepsTheirRows)
{
    TestDatabase fresh;
    const std::string expected = postingsMetadata(fresh);
    ASSERT_NE(expected.find("MONTAGENS_ITENS.DESCRICAO 37/100/"), std::string::npos) << expected;

    TestDatabase db;
    makeEarlierPostings(db);
    // Confirms the narrow starting state, 60 characters instead of 100, so that the widening has
    // something to do.
    ASSERT_NE(postingsMetadata(db).find("MONTAGENS_ITENS.DESCRICAO 37/60/"), std::string::npos);
    // Accented letters, to show that the text comes through the change of column unharmed. At 46
    // characters it fits the old width.
    const std::string line = "PARAFUSO SEXTAVADO ACO INOX ÇÃ ACME - M6X30 AZ";
    db.execute("INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, USUARIO, LINHAS) "
               "VALUES ('0123456789abcdef0123456789abcdef', CURRENT_TIMESTAMP, 5, 2, 'ADM', 1)");
    db.execute("INSERT INTO MONTAGENS_ITENS (CHAVE, SEQ, CODPRO, DESCRICAO, QUANT, PEDIDO) "
               "VALUES ('0123456789abcdef0123456789abcdef', 1, 7, '" + line + "', 3, 12.5)");
    // The 98 characters of the longest line the product columns allow do not fit.
    const std::string widest = std::string(30, 'N') + " " + std::string(30, 'F') + " - " + std::string(30, 'T') + " COR";
    // 30 + 1 + 30 + 3 + 30 + 4 makes 98: too long for 60, and within 100. Firebird raises an error
    // on such a value instead of cutting it, so the row keeps its text for the checks below.
    EXPECT_THROW(db.execute("UPDATE MONTAGENS_ITENS SET DESCRICAO = '" + widest + "'"), std::exception);

    for (int run = 0; run < 2; ++run) {
        const CommandResult r = runCommand({script(), db.path()});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(postingsMetadata(db), expected) << "run " << run;
    }
    EXPECT_EQ(db.scalar("SELECT DESCRICAO FROM MONTAGENS_ITENS"), line);
    // 12.5 is exact in binary, so comparing a DOUBLE PRECISION column for equality finds the row.
    EXPECT_EQ(db.scalar("SELECT QUANT FROM MONTAGENS_ITENS WHERE PEDIDO = 12.5"), "3");
    EXPECT_EQ(db.scalar("SELECT USUARIO FROM MONTAGENS"), "ADM");
    // The very update that failed before the upgrade now succeeds, and the text is read back
    // uncut.
    db.execute("UPDATE MONTAGENS_ITENS SET DESCRICAO = '" + widest + "'");
    EXPECT_EQ(db.scalar("SELECT DESCRICAO FROM MONTAGENS_ITENS"), widest);
}

TEST(UpgradeDbScript, RefusesWhatIsNotADatabase)
{
    TempDir dir;
    const CommandResult missing = runCommand({script(), dir.file("nope.fdb")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("does not exist"), std::string::npos) << missing.output;
    // A mistyped path must not leave a new, empty database behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("nope.fdb")));

    const CommandResult none = runCommand({script()});
    // Exit code 2 stands for a wrong call, apart from the 1 for a database that is not there.
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.output.find("usage:"), std::string::npos);
}

} // namespace
} // namespace zabros::test
