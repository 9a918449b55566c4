// POST /<Program>/batch: a list of statements in one Firebird transaction,
// against a real zabros-gateway in front of the private Firebird server.

#include "GatewayProcess.h"

#include "dataaccess/FormBody.h"
#include "dataaccess/TQuorAppDataSet.h"
#include "platform/XmlDataPacket.h"

#include "support/FirebirdServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zabros::test {

namespace {

// Posts batches to one running gateway and checks their effect by reading stock levels back
// through that same gateway. The database and the gateway are made once for the suite, so a change
// that one test commits is still there for the next; each test therefore reads its starting stock
// first, compares against it, and works on product codes that no other test here updates. The path
// is the same throughout: encode the fields, post them, look at status and body, then look the
// stock up again, and in two tests read the request log as well.
class GatewayBatchTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The database comes first because its connection string goes into the gateway's list,
        // where BASE is the name that the db field must carry. The 65536 byte limit is the one the
        // oversized body later exceeds.
        FirebirdServer &fb = FirebirdServer::shared();
        s_database = new std::string(fb.createDatabase(true));
        s_gateway = new GatewayProcess("MaxBodyBytes=65536", "BASE=" + *s_database);
    }
    static void TearDownTestSuite()
    {
        delete s_gateway;
        s_gateway = nullptr;
        delete s_database;
        s_database = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so a gateway that did not start
    // is reported with its own output.
    void SetUp() override { ASSERT_TRUE(s_gateway->started()) << s_gateway->output(); }

    static GatewayProcess &gateway() { return *s_gateway; }

    /// The body as the module builds it: z, db, u, p, the q fields, the guard.
    static std::string body(const std::vector<std::string> &statements, const std::string &guard = {})
    {
        std::vector<std::string> fields = {"z=false", "db=BASE", "u=SYSDBA",
                                           "p=" + FirebirdServer::shared().sysdbaPassword()};
        // One q field for each statement, in the order given, since the order of the fields is the
        // order of the batch.
        for (const std::string &q : statements)
            fields.push_back("q=" + q);
        // An empty guard leaves the field out altogether instead of sending it with no value.
        if (!guard.empty())
            fields.push_back("guard=" + guard);
        return encodeFormBody(fields);
    }

    // The result converts to false when no HTTP answer came, so callers assert it before they
    // touch status or body.
    static httplib::Result postBatch(const std::string &text)
    {
        httplib::Client client("127.0.0.1", gateway().port());
        client.set_read_timeout(30, 0);
        return client.Post(kBatchPath, text, kForm);
    }

    // Goes through the gateway as a request of its own, outside the batch's transaction. Each call
    // also adds a line to the request log, which the tests that count lines must allow for.
    static int stockOf(int code)
    {
        TQuorAppDataSet ds;
        ds.URL = gateway().url();
        ds.DataBaseName = "BASE";
        ds.User = "SYSDBA";
        ds.Password = FirebirdServer::shared().sysdbaPassword();
        ds.Execute("SELECT ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO = " + std::to_string(code), false);
        return ds.fieldByName("ESTOQUE_ATUAL").asInteger();
    }

    static std::string *s_database;
    static GatewayProcess *s_gateway;
};

std::string *GatewayBatchTest::s_database = nullptr;
GatewayProcess *GatewayBatchTest::s_gateway = nullptr;

} // namespace

TEST_F(GatewayBatchTest, EveryStatementCommittedTogether)
{
    const int a = stockOf(1001);
    const int b = stockOf(1002);
    // Taken after the two lookups above, so that its size marks a point past their lines.
    const std::string before = gateway().requestLog();
    auto res = postBatch(body({"UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 1 WHERE CODIGO = 1001",
                               "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL + 2 WHERE CODIGO IN (1002, 1003)",
                               "SELECT COUNT(*) FROM PRODUTOS"},
                              "SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1001 AND ESTOQUE_ATUAL < 0"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "OK 3");
    EXPECT_EQ(stockOf(1001), a - 1);
    EXPECT_EQ(stockOf(1002), b + 2);

    // The batch's line and those of the two lookups after it.
    const std::string added = gateway().requestLogAfter(before.size(), 3);
    // The updates touch 1 and 2 rows, which makes rows=3; the single row of the SELECT is not
    // counted.
    EXPECT_NE(added.find(" db=BASE kind=batch statements=3 rows=3 ms="), std::string::npos) << added;
    // The table's name is in the batch's statements and in the lookups, so its absence shows that
    // no SQL text was logged.
    EXPECT_EQ(added.find("PRODUTOS"), std::string::npos) << added;
    EXPECT_EQ(added.find(FirebirdServer::shared().sysdbaPassword()), std::string::npos) << added;
}

TEST_F(GatewayBatchTest, FirstFailureRollsBackEverything)
{
    const int a = stockOf(1004);
    const struct {
        const char *what;
        std::vector<std::string> statements;
        const char *message; ///< in the engine's text on the error page
    } cases[] = {
        {"a table that does not exist",
         {"UPDATE PRODUTOS SET ESTOQUE_ATUAL = 0 WHERE CODIGO = 1004", "DELETE FROM NAO_EXISTE",
          "UPDATE PRODUTOS SET ESTOQUE_ATUAL = 1 WHERE CODIGO = 1004"},
         "NAO_EXISTE"},
        {"a refused value after two that ran",
         {"UPDATE PRODUTOS SET ESTOQUE_ATUAL = 0 WHERE CODIGO = 1004",
          "UPDATE PRODUTOS SET ESTOQUE_ATUAL = 5 WHERE CODIGO = 1004",
          "UPDATE PRODUTOS SET CODIGO = NULL WHERE CODIGO = 1004"},
         "validation error for column"},
        {"markup in the engine's text",
         {"UPDATE PRODUTOS SET ESTOQUE_ATUAL = 0 WHERE CODIGO = 1004", "SELECT <b> FROM NAO_EXISTE"},
         "Dynamic SQL Error"},
    };
    for (const auto &c : cases) {
        auto res = postBatch(body(c.statements));
        ASSERT_TRUE(res) << c.what;
        // A failing statement is still answered with 200, so the page's title and message are what
        // tell it from success.
        EXPECT_EQ(res->status, 200) << c.what;
        EXPECT_NE(res->body.find("<TITLE>Quor.Net</TITLE>"), std::string::npos) << c.what;
        const std::string message = TQuorAppDataSet::ExtractServerMessage(res->body);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        EXPECT_EQ(message.find("<b>"), std::string::npos) << message;
        // In the second case the stock has been 0 and then 5 inside the transaction. Finding the
        // first value again proves the rollback, and lets the next case compare with the same
        // number.
        EXPECT_EQ(stockOf(1004), a) << c.what;
    }
}

TEST_F(GatewayBatchTest, GuardRowsRollBackWithA409Packet)
{
    const int a = stockOf(1005);
    const int b = stockOf(1006);
    const std::string before = gateway().requestLog();
    auto res = postBatch(body({"UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 100000 WHERE CODIGO = 1005",
                               "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL + 1 WHERE CODIGO = 1006"},
                              "SELECT CODIGO, ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO IN (1005, 1006)"
                              " AND ESTOQUE_ATUAL < 0"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 409);
    EXPECT_NE(res->get_header_value("Content-Type").find("text/xml"), std::string::npos);
    const DataPacket packet = XmlDataPacket::read(res->body);
    // Only 1005 falls below zero, as 1006 gains one, so the guard yields one row. The assertion
    // also protects the indexing below.
    ASSERT_EQ(packet.rows.size(), 1u) << res->body;
    // The rows as the guard saw them inside the transaction, before the rollback.
    EXPECT_EQ(packet.rows[0][0], Variant(1005));
    // A negative stock can only be seen after the updates ran: from 10, for example, the guard
    // would read -99990.
    EXPECT_EQ(packet.rows[0][1], Variant(a - 100000));
    EXPECT_EQ(stockOf(1005), a);
    EXPECT_EQ(stockOf(1006), b);
    // The batch's line and those of the two lookups after it.
    const std::string added = gateway().requestLogAfter(before.size(), 3);
    // Both updates ran, yet the log counts no rows because nothing was kept.
    EXPECT_NE(added.find("kind=batch statements=2 rows=0"), std::string::npos) << added;

    // A guard that is not a SELECT writes nothing either.
    auto notSelect = postBatch(body({"UPDATE PRODUTOS SET ESTOQUE_ATUAL = 0 WHERE CODIGO = 1005"},
                                    "DELETE FROM PRODUTOS WHERE CODIGO = 1006"));
    ASSERT_TRUE(notSelect);
    // This is answered as an error page with 200, not as a 409, which is for a guard that returned
    // rows.
    EXPECT_EQ(notSelect->status, 200);
    EXPECT_NE(notSelect->body.find("<TITLE>Quor.Net</TITLE>"), std::string::npos);
    EXPECT_EQ(stockOf(1005), a);
    EXPECT_EQ(stockOf(1006), b);
}

// The module asks whether the route is here with a batch of nothing: "OK 0",
// with no database work and no login, so no password need go with it.
TEST_F(GatewayBatchTest, ABatchOfNothingIsAnsweredOkZero)
{
    const std::string before = gateway().requestLog();
    for (const std::string &body : {std::string("z=false&db=BASE&"), std::string("z=false&db=NENHUM&u=X&p=errada&")}) {
        auto res = postBatch(body);
        ASSERT_TRUE(res) << body;
        EXPECT_EQ(res->status, 200) << body;
        EXPECT_EQ(res->body, "OK 0") << body;
    }
    const std::string added = gateway().requestLogAfter(before.size(), 2);
    EXPECT_NE(added.find(" db=BASE kind=batch statements=0 rows=0 ms="), std::string::npos) << added;
}

TEST_F(GatewayBatchTest, RefusedBeforeAnythingRuns)
{
    const int a = stockOf(1007);
    const std::string update = "UPDATE PRODUTOS SET ESTOQUE_ATUAL = 0 WHERE CODIGO = 1007";
    std::string huge = body({update, "SELECT '" + std::string(70000, 'x') + "' FROM RDB$DATABASE"});
    const struct {
        const char *what;
        std::string body;
        int status;
    } cases[] = {
        {"over MaxBodyBytes", huge, 413},
        {"a guard and no q field", "z=false&db=BASE&u=SYSDBA&p=x&guard=SELECT+1+FROM+RDB%24DATABASE&", 400},
        {"no db field", "z=false&u=SYSDBA&p=x&q=" + std::string("UPDATE+PRODUTOS+SET+ESTOQUE_ATUAL%3D0") + "&", 400},
        {"a malformed escape", "z=false&db=BASE&u=SYSDBA&p=x&q=%ZZ&", 400},
    };
    for (const auto &c : cases) {
        auto res = postBatch(c.body);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
    }
    EXPECT_EQ(stockOf(1007), a);
}

} // namespace zabros::test
