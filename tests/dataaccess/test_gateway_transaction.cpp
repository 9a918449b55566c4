// A transaction in gateway mode collects the statements of its queries and
// sends them at its commit as one batch; a stand-in gateway records what
// arrives.
#include "dataaccess/FormBody.h"
#include "dataaccess/TKavuIBDatabase.h"
#include "dataaccess/TKavuIBQuery.h"
#include "dataaccess/TKavuIBTransaction.h"
#include "platform/XmlDataPacket.h"

#include "support/LocalHttpServer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zabros::test {
namespace {

// One request as the handler decoded it. The fields keep the order and the repeats of the body,
// which the tests on statement order rely on.
struct Seen {
    std::string route; ///< "batch" or "sql"
    std::vector<std::pair<std::string, std::string>> fields;

    // Collects the values of a repeated name in order of arrival: a batch carries one "q" for each
    // block or single statement, so a lookup by name that stops at the first would hide the rest.
    std::vector<std::string> values(const std::string &name) const
    {
        std::vector<std::string> v;
        for (const auto &[k, value] : fields)
            if (k == name)
                v.push_back(value);
        return v;
    }
};

/// A gateway stand-in: /batch answers `batchStatus` (with `batchBody`),
/// /sql answers a one-row packet to a SELECT and "OK 1" to anything else.
class StandIn
{
public:
    // The handler reads both members without taking the mutex, so a test sets them before the call
    // that sends a request.
    int batchStatus = 200;
    std::string batchBody = "OK 3";

    StandIn()
        : m_server([this](httplib::Server &s) {
              s.Post(".*", [this](const httplib::Request &req, httplib::Response &res) {
                  Seen seen{req.path.ends_with("/batch") ? "batch" : "sql", decodeFormBody(req.body)};
                  {
                      // The request is recorded before its answer is filled in, so by the time the
                      // client has the answer, seen() already includes it. The mutex covers just
                      // the list, which the test reads through seen().
                      const std::lock_guard lock(m_mutex);
                      m_seen.push_back(seen);
                  }
                  if (seen.route == "batch") {
                      res.status = batchStatus;
                      // With status 409 the body is a packet of the guard's rows, hence XML; other
                      // answers to a batch are plain text.
                      res.set_content(batchBody, batchStatus == 409 ? "text/xml" : "text/plain");
                      return;
                  }
                  const std::vector<std::string> q = seen.values("q");
                  if (!q.empty() && TQuorAppDataSet::IsSelectStatement(q[0]))
                      res.set_content(XmlDataPacket::write(onePacket()), "text/xml");
                  else
                      res.set_content("OK 1", "text/plain");
              });
          })
    {
    }

    // The column is called N to match the alias in the SELECT test, which expects the 7 back.
    static DataPacket onePacket()
    {
        DataPacket p;
        p.fields = {{"N", FieldType::Integer, 0, false}};
        p.rows = {{Variant(std::int32_t(7))}};
        return p;
    }

    std::vector<Seen> seen()
    {
        const std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::string url() const { return m_server.url(); }

private:
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
    // Declared last: the list and the mutex exist before the server can call the handler, and the
    // server is destroyed before them.
    LocalHttpServer m_server;
};

// Gives each test a database in gateway mode, a transaction and one parameterised UPDATE that uses
// both. The gateway comes first among the members because SetUp needs its URL, and so that it
// outlives the objects that talk to it.
class GatewayTransactionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        db.setUseRegProps(false);
        TKavuMultiTierProps props;
        props.Active = true;
        props.URL = gateway.url();
        db.setKavuMultiTierProps(props);
        db.setDatabaseName("BASE");
        // The user_name given here arrives at the gateway as the field "u", which the first test
        // checks.
        db.params() = {"user_name=CAIXA", "password=s3nha"};
        db.setConnected(true);
        tr.setDefaultDatabase(&db);
        // Parameters are numbered as they appear in the text: :XQ is 0 and :XC is 1. lower()
        // depends on this order.
        update.setSQL({"UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - :XQ", "WHERE CODIGO = :XC"});
        update.setDatabase(&db);
        update.setTransaction(&tr);
    }

    // Lowers the stock of product `code` by `quantity`. The arguments come in the opposite order
    // to the parameters. One query object serves all the calls, so a collected statement has to
    // hold the values of its own ExecSQL: lower(1, 2) followed by lower(2, 3) must leave two
    // different texts.
    void lower(int code, int quantity)
    {
        update.close();
        update.params()[0].setAsInteger(quantity);
        update.params()[1].setAsInteger(code);
        update.ExecSQL();
    }

    StandIn gateway;
    TKavuIBDatabase db;
    TKavuIBTransaction tr;
    TKavuIBQuery update{"Qry_SaidaEstoque"};
};

TEST_F(GatewayTransactionTest, CollectsUntilCommitAndSendsOneBatch)
{
    tr.StartTransaction();
    EXPECT_TRUE(tr.collecting());
    EXPECT_FALSE(tr.active()) << "no transaction runs at the gateway until the commit";
    lower(1, 2);
    lower(2, 3);
    tr.setGuard("SELECT CODIGO FROM PRODUTOS WHERE ESTOQUE_ATUAL < 0");
    EXPECT_TRUE(gateway.seen().empty());
    tr.Commit();
    EXPECT_FALSE(tr.collecting());

    const std::vector<Seen> seen = gateway.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].route, "batch");
    std::vector<std::string> names;
    for (const auto &[k, v] : seen[0].fields)
        names.push_back(k);
    // Two UPDATEs were collected, yet "q" appears once because they travel in one block. The guard
    // is a field of its own behind it.
    EXPECT_EQ(names, (std::vector<std::string>{"z", "db", "u", "p", "q", "guard"}));
    EXPECT_EQ(seen[0].values("z"), std::vector<std::string>{"false"});
    EXPECT_EQ(seen[0].values("u"), std::vector<std::string>{"CAIXA"});
    // The two statements, in order, in one block the engine compiles once.
    EXPECT_EQ(seen[0].values("q"),
              std::vector<std::string>{"EXECUTE BLOCK AS BEGIN\n"
                                       "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 2  WHERE CODIGO = 1;\n"
                                       "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 3  WHERE CODIGO = 2;\n"
                                       "END"});
    EXPECT_EQ(seen[0].values("guard"), std::vector<std::string>{"SELECT CODIGO FROM PRODUTOS WHERE ESTOQUE_ATUAL < 0"});

    // A commit with nothing collected sends nothing.
    tr.StartTransaction();
    // The first commit ends an open but empty transaction, the second comes with none open;
    // neither may raise or reach the gateway.
    tr.Commit();
    tr.Commit();
    EXPECT_EQ(gateway.seen().size(), 1u);
}

TEST_F(GatewayTransactionTest, OnlyChangesOfRowsAreJoinedIntoBlocks)
{
    // The four statements run UPDATE, procedure, UPDATE, DELETE and arrive as three "q" values.
    // The procedure call splits the run, since joining across it would change the order. The first
    // UPDATE then stands alone and goes without a block; the last two share one. The DELETE is
    // recognised despite its leading blanks and lower case.
    TKavuIBQuery other("Qry_Outro");
    other.setDatabase(&db);
    other.setTransaction(&tr);
    tr.StartTransaction();
    lower(1, 2);
    other.setSQL({"EXECUTE PROCEDURE P_RECALCULA"});
    other.ExecSQL();
    lower(2, 3);
    other.setSQL({"  delete from ZABROS where ID = 0"});
    other.ExecSQL();
    tr.Commit();
    const std::vector<Seen> seen = gateway.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].values("q"),
              (std::vector<std::string>{"UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 2  WHERE CODIGO = 1",
                                        "EXECUTE PROCEDURE P_RECALCULA  ",
                                        "EXECUTE BLOCK AS BEGIN\n"
                                        "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 3  WHERE CODIGO = 2;\n"
                                        "  delete from ZABROS where ID = 0;\n"
                                        "END"}));
}

TEST_F(GatewayTransactionTest, RollbackActiveFalseAndANewStartDropWhatWasCollected)
{
    // The commit at the end of each round proves that nothing is left to send. In the third round
    // it also ends the transaction that the second StartTransaction opened.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        tr.StartTransaction();
        lower(1, 1);
        if (way == 0)
            tr.Rollback();
        else if (way == 1)
            tr.setActive(false);
        else
            tr.StartTransaction();
        EXPECT_TRUE(tr.collected().empty());
        tr.Commit();
    }
    EXPECT_TRUE(gateway.seen().empty());
}

TEST_F(GatewayTransactionTest, SelectsAreNeverDeferred)
{
    // The caller needs the rows at once, so a SELECT cannot wait for the commit. It therefore
    // reads the stock as it was before the collected UPDATE, which has not been sent yet.
    TKavuIBQuery select("Qry_Produtos");
    select.setSQL({"SELECT ESTOQUE_ATUAL AS N FROM PRODUTOS WHERE CODIGO = :XC"});
    select.setDatabase(&db);
    select.setTransaction(&tr);
    tr.StartTransaction();
    lower(1, 1);
    select.params()[0].setAsInteger(1);
    select.Open();
    EXPECT_EQ(select.fieldByName("N").asInteger(), 7);
    // ExecSQL is the path that collects an UPDATE; a SELECT run through it still goes straight
    // out.
    select.ExecSQL();
    const std::vector<Seen> seen = gateway.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].route, "sql");
    EXPECT_EQ(seen[1].route, "sql");
    EXPECT_EQ(tr.collected().size(), 1u) << "the UPDATE still waits for the commit";
}

TEST_F(GatewayTransactionTest, OutsideATransactionAStatementGoesAtOnce)
{
    lower(1, 1);
    const std::vector<Seen> seen = gateway.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].route, "sql");
}

TEST_F(GatewayTransactionTest, WithoutTheBatchRouteTheStatementsGoOneByOneTheHeldBackOneLast)
{
    // A 404 from the batch route makes Commit fall back to sending the statements one at a time.
    gateway.batchStatus = 404;
    gateway.batchBody = "Not Found";
    int checks = 0;
    // The hook runs once, after the batch was turned down and before the first single statement.
    // The one request seen at that point is the batch itself.
    tr.beforeStatementByStatement = [&] {
        ++checks;
        EXPECT_EQ(gateway.seen().size(), 1u) << "checked before any statement goes out";
    };
    tr.StartTransaction();
    lower(9, 1); // the row that marks the whole as done
    // Applies to the statement collected last so far, the one for product 9, and not to those that
    // follow. The order sent is thus 1, 2, 9, so the marking row goes out after the work it stands
    // for.
    tr.holdBackLastStatement();
    lower(1, 2);
    lower(2, 3);
    tr.Commit();
    EXPECT_TRUE(tr.lastCommitWasStatementByStatement());
    EXPECT_EQ(checks, 1);

    const std::vector<Seen> seen = gateway.seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].route, "batch");
    std::vector<std::string> sent;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].route, "sql");
        sent.push_back(seen[i].values("q").at(0));
    }
    // Sent singly, the statements have no block around them and keep the two blanks at their end,
    // which are cut off inside a block.
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 2  WHERE CODIGO = 1  ",
                        "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 3  WHERE CODIGO = 2  ",
                        "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 1  WHERE CODIGO = 9  "}));
}

TEST_F(GatewayTransactionTest, ACheckThatRaisesBeforeStatementByStatementSendsNothing)
{
    gateway.batchStatus = 404;
    // The exception leaves Commit unchanged in type. The batch attempt stays the sole request, and
    // the collected statements are dropped, so a later commit cannot send them.
    tr.beforeStatementByStatement = [] { throw std::runtime_error("already posted"); };
    tr.StartTransaction();
    lower(1, 2);
    EXPECT_THROW(tr.Commit(), std::runtime_error);
    EXPECT_EQ(gateway.seen().size(), 1u);
    EXPECT_TRUE(tr.collected().empty());
}

TEST_F(GatewayTransactionTest, GuardRowsRefuseTheCommit)
{
    DataPacket rows;
    rows.fields = {{"CODIGO", FieldType::Integer, 0, false}, {"ESTOQUE_ATUAL", FieldType::Integer, 0, false}};
    // One row with a stock of -2, as a guard on negative stock would find it. Commit reads the
    // packet in the 409 answer and hands its rows on in GuardRefusal, where they must equal these.
    rows.rows = {{Variant(std::int32_t(1)), Variant(std::int32_t(-2))}};
    gateway.batchStatus = 409;
    gateway.batchBody = XmlDataPacket::write(rows);
    tr.StartTransaction();
    lower(1, 2);
    tr.setGuard("SELECT CODIGO, ESTOQUE_ATUAL FROM PRODUTOS WHERE ESTOQUE_ATUAL < 0");
    try {
        tr.Commit();
        ADD_FAILURE() << "the guard's rows must refuse the commit";
    } catch (const GuardRefusal &refusal) {
        EXPECT_EQ(refusal.rows().rows, rows.rows);
    }
    // A refusal empties the collection too; to try again, the caller has to start a transaction
    // and run the statements anew.
    EXPECT_TRUE(tr.collected().empty());
}

} // namespace
} // namespace zabros::test
