// The reversal of a posted assembly on fresh embedded databases: every stock
// back, the two movements in the history under the reversal's key, the
// posting marked, and the refusals that write nothing.
#include "PostingsFixture.h"

#include "support/TestDatabase.h"

#include <regex>
#include <set>

namespace zabros::test {
namespace {

class ReversalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        db.seed(20);
        kavu.setUseRegProps(false);
        kavu.setDatabaseName(db.name());
        kavu.params() = {"user_name=" + file.operatorUser(), "password=" + file.password()};
        kavu.setConnected(true);
        before = fullSnapshot(db);
        posting = writePosting(db, testKey('a'), 2, kitLines());
    }

    void TearDown() override { kavu.setConnected(false); }

    TestDatabase file;
    Database db{file.path(), file.user(), file.password()};
    TKavuIBDatabase kavu;
    std::vector<DataPacket> before;
    PostedAssembly posting;
};

TEST_F(ReversalTest, PutsEveryStockBackAndRecordsTheMovementUnderItsOwnKey)
{
    AssemblyReversal reversal(kavu, "ADM");
    ASSERT_EQ(reversal.reverse(posting, testKey('b')), AssemblyReversal::Outcome::Reversed);

    EXPECT_EQ(db.query("SELECT * FROM PRODUTOS ORDER BY CODIGO"), before[0]);
    EXPECT_EQ(rowsOf(db.query("SELECT CODPRO, OBS, QUANT, USUARIO, CHAVE_MONTAGEM FROM ENTRADAS ORDER BY ID")),
              (Rows{
                  {Variant(100), Variant("ENTRADA DE MONTAGEM(SAIDA)"), Variant(2), Variant("ADM"), Variant(testKey('a'))},
                  {Variant(100), Variant("ESTORNO DE MONTAGEM"), Variant(-2), Variant("ADM"), Variant(testKey('b'))},
              }));
    EXPECT_EQ(rowsOf(db.query("SELECT CODPRO, DESCRICAO, QUANT, CUSTO_SAIDA, USUARIO, PRO_ENTRADA, QUANT_ENTRADA, "
                       "CHAVE_MONTAGEM, OBS FROM ZABROS ORDER BY ID")
                  ),
              (Rows{
                  {Variant(1), Variant("PARAFUSO"), Variant(2), Variant(0.0), Variant("ADM"), Variant(100), Variant(2),
                   Variant(testKey('a')), Variant::null()},
                  {Variant(2), Variant("PORCA"), Variant(3), Variant(0.0), Variant("ADM"), Variant(100), Variant(2),
                   Variant(testKey('a')), Variant::null()},
                  {Variant(1), Variant("PARAFUSO"), Variant(-2), Variant(0.0), Variant("ADM"), Variant(100), Variant(-2),
                   Variant(testKey('b')), Variant("ESTORNO DE MONTAGEM")},
                  {Variant(2), Variant("PORCA"), Variant(-3), Variant(0.0), Variant("ADM"), Variant(100), Variant(-2),
                   Variant(testKey('b')), Variant("ESTORNO DE MONTAGEM")},
              }));
    EXPECT_EQ(rowsOf(db.query("SELECT CHAVE, CODPRO, QUANT, USUARIO, LINHAS, ESTORNO_DE, ESTORNADA_POR, "
                       "ESTORNADA_EM IS NOT NULL FROM MONTAGENS ORDER BY ID")
                  ),
              (Rows{
                  {Variant(testKey('a')), Variant(100), Variant(2), Variant("ADM"), Variant(2), Variant::null(),
                   Variant("ADM"), Variant(true)},
                  {Variant(testKey('b')), Variant(100), Variant(2), Variant("ADM"), Variant(2), Variant(testKey('a')),
                   Variant::null(), Variant(false)},
              }));
    // The lines as posted stay for the reprint.
    EXPECT_EQ(db.count("MONTAGENS_ITENS"), 2u);
}

TEST_F(ReversalTest, ASecondReversalIsRefusedAndWritesNothing)
{
    AssemblyReversal reversal(kavu, "ADM");
    ASSERT_EQ(reversal.reverse(posting, testKey('b')), AssemblyReversal::Outcome::Reversed);
    const std::vector<DataPacket> reversed = fullSnapshot(db);

    // Another workstation's list still shows the posting as posted.
    AssemblyReversal other(kavu, "CAIXA");
    EXPECT_EQ(other.reverse(posting, testKey('c')), AssemblyReversal::Outcome::AlreadyReversed);
    EXPECT_EQ(fullSnapshot(db), reversed);
}

TEST_F(ReversalTest, AnEntryStockUsedSinceIsRefusedAndWritesNothing)
{
    // Of the 7 kits, 6 have left since: 1 is left and 2 would be taken back.
    db.execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 1 WHERE CODIGO = 100");
    const std::vector<DataPacket> used = fullSnapshot(db);
    AssemblyReversal reversal(kavu, "ADM");
    EXPECT_EQ(reversal.reverse(posting, testKey('b')), AssemblyReversal::Outcome::StockShort);
    EXPECT_EQ(fullSnapshot(db), used);

    // Exactly the posted quantity left is enough: the stock ends at zero.
    db.execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 2 WHERE CODIGO = 100");
    EXPECT_EQ(reversal.reverse(posting, testKey('b')), AssemblyReversal::Outcome::Reversed);
    EXPECT_EQ(db.stock(100), 0);
}

TEST_F(ReversalTest, AnEntryProductThatIsAlsoAComponentGetsItsLineBack)
{
    // 2 kits in, one kit taken as a component: the kit's stock is 1 up.
    const PostedAssembly kitInKit = writePosting(db, testKey('c'), 2, {{100, 1, 10, 1, 0.5, 0.2, 1.2}});
    db.execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 1 WHERE CODIGO = 100");
    AssemblyReversal reversal(kavu, "ADM");
    EXPECT_EQ(reversal.reverse(kitInKit, testKey('d')), AssemblyReversal::Outcome::Reversed);
    EXPECT_EQ(db.stock(100), 0);

    // Once the kit has gone, its own line back does not cover taking it out.
    const PostedAssembly again = writePosting(db, testKey('e'), 2, {{100, 1, 10, 1, 0.5, 0.2, 1.2}});
    db.execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 0 WHERE CODIGO = 100");
    const std::vector<DataPacket> used = fullSnapshot(db);
    EXPECT_EQ(reversal.reverse(again, testKey('f')), AssemblyReversal::Outcome::StockShort);
    EXPECT_EQ(fullSnapshot(db), used);
}

TEST_F(ReversalTest, ARetryUnderTheSameKeyReversesOnce)
{
    AssemblyReversal reversal(kavu, "ADM");
    ASSERT_EQ(reversal.reverse(posting, testKey('b')), AssemblyReversal::Outcome::Reversed);
    const std::vector<DataPacket> reversed = fullSnapshot(db);

    // As when the answer to the commit never arrived and the operator
    // presses "Estornar" again.
    EXPECT_EQ(reversal.reverse(posting, testKey('b')), AssemblyReversal::Outcome::Reversed);
    EXPECT_EQ(fullSnapshot(db), reversed);
}

TEST_F(ReversalTest, ARefusedStatementLeavesNothingAndTheKeyFree)
{
    // A history record the database refuses, after the stocks have changed;
    // listing the product in TESTE_RECUSA switches the refusal on without a
    // change of the schema while the reversal's statements are prepared.
    db.execute("CREATE TABLE TESTE_RECUSA (CODIGO INTEGER)");
    db.execute("CREATE EXCEPTION E_TESTE_RECUSA 'recusado'");
    db.execute("CREATE TRIGGER TR_TESTE_RECUSA FOR ZABROS BEFORE INSERT AS BEGIN "
               "IF (NEW.QUANT < 0 AND EXISTS(SELECT 1 FROM TESTE_RECUSA R WHERE R.CODIGO = NEW.CODPRO)) "
               "THEN EXCEPTION E_TESTE_RECUSA; END");
    db.execute("INSERT INTO TESTE_RECUSA (CODIGO) VALUES (2)");
    // A trigger works with the rights of the login that fires it, too.
    db.execute("GRANT SELECT ON TESTE_RECUSA TO " + kOperatorUser);
    db.execute("GRANT USAGE ON EXCEPTION E_TESTE_RECUSA TO " + kOperatorUser);
    const std::vector<DataPacket> posted = fullSnapshot(db);
    AssemblyReversal reversal(kavu, "ADM");
    EXPECT_THROW(reversal.reverse(posting, testKey('b')), std::exception);
    EXPECT_EQ(fullSnapshot(db), posted);

    db.execute("DELETE FROM TESTE_RECUSA");
    EXPECT_EQ(reversal.reverse(posting, testKey('b')), AssemblyReversal::Outcome::Reversed);
    EXPECT_EQ(db.query("SELECT * FROM PRODUTOS ORDER BY CODIGO"), before[0]);
}

// The last arrival goes back to what the posting found, unless an arrival
// was written after it (that one stays), or the posting was made before it
// was kept (nothing to go back to).
TEST_F(ReversalTest, PutsTheLastArrivalBackUnlessALaterOneWasWritten)
{
    const struct {
        const char *name;
        const char *found;     ///< MONTAGENS: QTDADE_CHEGADA_ANTES, ULTIMA_CHEGADA_ANTES
        const char *written;   ///< MONTAGENS.ULTIMA_CHEGADA
        const char *quantity;  ///< PRODUTOS.QTDADE_CHEGADA now
        const char *expected;
    } cases[] = {
        {"as the posting left it", "9, '2024-01-15'", "CURRENT_DATE", "2", "9 2024-01-15"},
        {"no arrival before it", "NULL, NULL", "CURRENT_DATE", "2", "<null> <null>"},
        {"a later arrival", "9, '2024-01-15'", "CURRENT_DATE", "4", "4 today"},
        {"a posting of before", "NULL, NULL", "NULL", "2", "2 today"},
    };
    const std::string today =
        db.query("SELECT CAST(CURRENT_DATE AS VARCHAR(10)) FROM RDB$DATABASE").rows.at(0).at(0).toString();
    char fill = 'c';
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = testKey(fill++);
        const PostedAssembly p = writePosting(db, key, 2, kitLines());
        const std::string found = c.found;
        const std::string before = found.substr(0, found.find(','));
        const std::string beforeDate = found.substr(found.find(',') + 2);
        db.execute("UPDATE MONTAGENS SET QTDADE_CHEGADA_ANTES = " + before + ", ULTIMA_CHEGADA_ANTES = " + beforeDate
                   + ", ULTIMA_CHEGADA = " + c.written + " WHERE CHAVE = '" + key + "'");
        db.execute(std::string("UPDATE PRODUTOS SET QTDADE_CHEGADA = ") + c.quantity
                   + ", ULTIMA_CHEGADA = CURRENT_DATE WHERE CODIGO = 100");
        // The stock the reversal takes back is there each time.
        db.execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 10 WHERE CODIGO = 100");
        AssemblyReversal reversal(kavu, "ADM");
        ASSERT_EQ(reversal.reverse(p, AssemblyPosting::newKey()), AssemblyReversal::Outcome::Reversed);
        std::string expected = c.expected;
        if (expected.ends_with("today"))
            expected = expected.substr(0, expected.size() - 5) + today;
        EXPECT_EQ(db.query("SELECT COALESCE(CAST(QTDADE_CHEGADA AS VARCHAR(10)), '<null>') || ' ' || "
                           "COALESCE(CAST(ULTIMA_CHEGADA AS VARCHAR(10)), '<null>') FROM PRODUTOS WHERE CODIGO = 100")
                      .rows.at(0).at(0).toString(),
                  expected);
    }
}

TEST(ReversalKey, StaysTheSameUntilTheOutcomeIsKnown)
{
    const std::string posting = testKey('d');
    const std::string first = AssemblyReversal::keyFor(posting);
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}"))) << first;
    EXPECT_EQ(AssemblyReversal::keyFor(posting), first);
    EXPECT_NE(AssemblyReversal::keyFor(testKey('e')), first);
    AssemblyReversal::forgetKey(posting);

    std::set<std::string> keys;
    for (int i = 0; i < 100; ++i) {
        keys.insert(AssemblyReversal::keyFor(posting));
        AssemblyReversal::forgetKey(posting);
    }
    EXPECT_EQ(keys.size(), 100u);
    EXPECT_FALSE(keys.contains(first));
}

} // namespace
} // namespace zabros::test
