// SqlText: what the gateway reads in a statement's text before Firebird
// prepares it.

#include "wire/SqlText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zabros {

// The expected answers lean towards true: a call whose name is not known as a harmless built-in
// counts as a possible write, because the text does not show what a stored function does. Even
// GEN_ID with step 0, which changes nothing, is expected to count.
TEST(SqlText, SelectsThatMayWrite)
{
    // Several rows hide a call from a scanner that ends something in the wrong place. In "--x\r,
    // GW_FUNCAO()" a scanner that waits for the line feed takes the call for comment and answers
    // false. In Q'{x'}' one that stops at the quote after x meets the next quote as an opening
    // one, and the call disappears into a literal. The rows expecting false check the opposite
    // mistake, reading words inside literals or comments as calls.
    const struct {
        const char *select;
        bool mayWrite;
    } cases[] = {
        {"SELECT CODIGO, NOME FROM PRODUTOS WHERE CODIGO = 15", false},
        {"SELECT * FROM CALCULO  WHERE  (CODIGO= 15)  ", false},
        {"SELECT COUNT(*), MAX(PRECO), COALESCE(NOME, '') FROM PRODUTOS GROUP BY 3", false},
        {"SELECT CAST(PRECO AS NUMERIC(15, 2)), SUBSTRING(NOME FROM 1 FOR 10), UPPER(TRIM(NOME)) FROM PRODUTOS",
         false},
        {"SELECT P.CODIGO FROM PRODUTOS P LEFT JOIN CALCULO C ON (C.CODIGO = P.CODIGO) WHERE P.CODIGO IN (1, 2)",
         false},
        {"SELECT X FROM (SELECT CODIGO AS X FROM PRODUTOS) WHERE EXISTS (SELECT 1 FROM RDB$DATABASE)", false},
        {"SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') FROM RDB$DATABASE", false},
        {"SELECT 'GEN_ID(G, 1)', 'EXECUTE' FROM RDB$DATABASE", false},    // in literals
        {"SELECT Q'{F(1) GEN_ID}' FROM RDB$DATABASE", false},             // an alternative literal
        {"SELECT 1 /* GEN_ID(G, 1) */ FROM RDB$DATABASE -- F(1)", false}, // in comments
        {"SELECT ROW_NUMBER() OVER (PARTITION BY CODIGO ORDER BY NOME) FROM PRODUTOS", false},
        {"SELECT DATEADD(1 DAY TO CURRENT_DATE), EXTRACT(YEAR FROM CURRENT_DATE) FROM RDB$DATABASE", false},
        {"SELECT GEN_ID(GW_CONTADOR, 1) FROM RDB$DATABASE", true},
        {"select gen_id(g, 0) from rdb$database", true},
        {"SELECT NEXT VALUE FOR GW_CONTADOR FROM RDB$DATABASE", true},
        {"SELECT RDB$SET_CONTEXT('USER_SESSION', 'N', 1) FROM RDB$DATABASE", true},
        {"SELECT N FROM GW_GRAVA(1)", true},                   // a procedure with inputs
        {"SELECT GW_FUNCAO(CODIGO) FROM PRODUTOS", true},      // a stored function
        {"SELECT PACOTE.FUNCAO() FROM RDB$DATABASE", true},    // of a package
        {"SELECT PACOTE.UPPER(NOME) FROM PRODUTOS", true},     // a package's, not the built-in
        {"SELECT \"Funcao\"(1) FROM RDB$DATABASE", true},      // quoted
        {"SELECT * FROM RDB$DATABASE WHERE 1 = (EXECUTE)", true},
        // A line ends with CR for Firebird: what follows is read.
        {"SELECT 1 AS N --x\r, GW_FUNCAO() AS M\nFROM RDB$DATABASE", true},
        {"SELECT 1 AS N --x\r\n, GW_FUNCAO() AS M FROM RDB$DATABASE", true},
        {"SELECT 1 AS N -- GW_FUNCAO()\r\nFROM RDB$DATABASE", false},
        {"SELECT 'a''--' || 'b', \"x'y\" FROM RDB$DATABASE", false}, // quotes inside quotes
        {"SELECT Q'{x'}', GW_FUNCAO(1) FROM RDB$DATABASE", true},     // the literal ends at }'
        {"SELECT q'!GW_FUNCAO(1)!' FROM RDB$DATABASE", false},
        {"SELECT GW{F}() FROM RDB$DATABASE", true},                    // braces are letters to Firebird
        {"SELECT 1F(2) FROM RDB$DATABASE", true},                      // a number, then a word
        // A built-in that a stored function may replace counts as one here.
        {"SELECT REVERSE(NOME) FROM PRODUTOS", true},
        {"SELECT ABS(PRECO) FROM PRODUTOS", true},
    };
    // Without a second argument nothing is known about the database, so REVERSE and ABS count as
    // possible writes; the next test supplies that knowledge.
    for (const auto &c : cases)
        EXPECT_EQ(SqlText::mayWrite(c.select), c.mayWrite) << c.select;
}

// Two steps work together here: replaceableCalls names the built-ins in the text that a database
// could redefine, and mayWrite judges again with the list of names that are redefined.
TEST(SqlText, BuiltInsADatabaseMayReplaceAreLookedUpInItsMetadata)
{
    // REVERSE is called in both cases of letters but listed once, in upper case, and the names
    // come in order of first use.
    const char *select = "SELECT REVERSE(A), reverse(B), ABS(1), UPPER(C), \"REVERSE\"(D), COUNT(*) FROM T";
    EXPECT_EQ(SqlText::replaceableCalls(select), (std::vector<std::string>{"REVERSE", "ABS"}));
    EXPECT_TRUE(SqlText::replaceableCalls("SELECT UPPER(A), COUNT(*), CAST(B AS INTEGER) FROM T").empty());

    const char *lookup = "SELECT REVERSE(NOME), ABS(PRECO), LPAD(CODIGO, 6, '0') FROM PRODUTOS";
    // An empty list is not the same as no list: it says that no built-in is replaced, so the same
    // kind of call that counted as a write above now does not.
    EXPECT_FALSE(SqlText::mayWrite(lookup, {}));
    // One replaced name among the three calls is enough.
    EXPECT_TRUE(SqlText::mayWrite(lookup, {"ABS"}));
    // Names in the list that the statement does not call leave the answer alone.
    EXPECT_FALSE(SqlText::mayWrite(lookup, {"UPPER", "SOMETHING_ELSE"}));
    // Words that are no built-in at all still count as calls of the database's own.
    EXPECT_TRUE(SqlText::mayWrite("SELECT GW_FUNCAO(1) FROM RDB$DATABASE", {}));
}

TEST(SqlText, PlansThatReadTablesOnly)
{
    // The plan shows what the statement's text may not, such as a procedure reached through a
    // view. One procedure anywhere turns the answer to false, even beside a table as in the join
    // below.
    EXPECT_TRUE(SqlText::readsTablesOnly("\nSelect Expression\n    -> Filter\n        -> Table \"PRODUTOS\" Access By ID"));
    EXPECT_FALSE(SqlText::readsTablesOnly("\nSelect Expression\n    -> Procedure \"P1\" Scan"));
    EXPECT_FALSE(SqlText::readsTablesOnly(
        "\nSelect Expression\n    -> Nested Loop Join (inner)\n        -> Procedure \"P1\" as \"V1 P1\" Scan\n"
        "        -> Table \"PRODUTOS\" Full Scan"));
    // With no plan there is no evidence, so the answer must be the cautious one.
    EXPECT_FALSE(SqlText::readsTablesOnly("")); // no plan given
}

TEST(SqlText, TransactionControl)
{
    // Two things count: a statement that is itself transaction control, and a block that opens an
    // autonomous transaction, whose work stays committed even when the outer transaction rolls
    // back. SET depends on what follows, so SET TRANSACTION counts and SET GENERATOR does not.
    // COMMIT_DATE is a single word and no match. In "--\rCOMMIT" the carriage return ends the
    // comment; a scanner that waited for a line feed would see no statement at all.
    const struct {
        const char *sql;
        bool controls;
    } cases[] = {
        {"COMMIT", true},
        {"commit work", true},
        {"COMMIT RETAIN", true},
        {"  ROLLBACK", true},
        {"ROLLBACK TO SAVEPOINT S", true},
        {"SAVEPOINT S", true},
        {"RELEASE SAVEPOINT S ONLY", true},
        {"SET TRANSACTION READ ONLY", true},
        {"/* x */ -- y\nCommit", true},
        {"EXECUTE BLOCK AS BEGIN IN AUTONOMOUS TRANSACTION DO INSERT INTO T VALUES (1); END", true},
        {"EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT 'X' WITH AUTONOMOUS TRANSACTION; END", true},
        {"EXECUTE BLOCK AS BEGIN --x\rIN AUTONOMOUS TRANSACTION DO INSERT INTO T VALUES (1); END", true},
        {"--\rCOMMIT", true},
        {"INSERT INTO T VALUES ('COMMIT')", false},
        {"UPDATE T SET COMMIT_DATE = CURRENT_DATE", false},
        {"SET GENERATOR G TO 1", false},
        {"SELECT * FROM T /* ROLLBACK */", false},
        {"EXECUTE BLOCK AS BEGIN INSERT INTO T VALUES ('AUTONOMOUS TRANSACTION'); END", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SqlText::controlsTransaction(c.sql), c.controls) << c.sql;
}

} // namespace zabros
