// A transaction in gateway mode collects the statements of its queries and
// sends them at its commit as one batch; a stand-in gateway records what
// arrives.
#include "dataaccess/FormBody.h"
#include "dataaccess/HttpClient.h"
#include "dataaccess/TKavuIBDatabase.h"
#include "dataaccess/TKavuIBQuery.h"
#include "dataaccess/TKavuIBTransaction.h"
#include "platform/XmlDataPacket.h"

#include "support/LocalHttpServer.h"
#include "support/LoopbackPort.h"

#include <gtest/gtest.h>

#include <atomic>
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
/// and the module's probe (a batch of nothing) "OK 0" as our gateway does
/// while `batchStatus` is 200; /sql answers a one-row packet to a SELECT and
/// "OK 1" to anything else. Probes are counted, not seen.
class StandIn
{
public:
    int batchStatus = 200;
    std::string batchBody = "OK 3";
    std::atomic<int> probes{0};

    StandIn()
        : m_server([this](httplib::Server &s) {
              s.Post(".*", [this](const httplib::Request &req, httplib::Response &res) {
                  Seen seen{req.path.ends_with("/batch") ? "batch" : "sql", decodeFormBody(req.body)};
                  if (seen.route == "batch" && seen.values("q").empty()) {
                      ++probes;
                      res.status = batchStatus == 409 ? 200 : batchStatus;
                      res.set_content(res.status == 200 ? "OK 0" : batchBody, "text/plain");
                      return;
                  }
                  {
                      const std::lock_guard lock(m_mutex);
                      m_seen.push_back(seen);
                  }
                  if (seen.route == "batch") {
                      res.status = batchStatus;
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
    gateway.batchStatus = 404;
    gateway.batchBody = "Not Found";
    int checks = 0;
    tr.beforeStatementByStatement = [&] {
        ++checks;
        EXPECT_TRUE(gateway.seen().empty()) << "checked before any statement goes out";
    };
    tr.StartTransaction();
    lower(9, 1); // the row that marks the whole as done
    tr.holdBackLastStatement();
    lower(1, 2);
    lower(2, 3);
    tr.Commit();
    EXPECT_TRUE(tr.lastCommitWasStatementByStatement());
    EXPECT_EQ(checks, 1);

    // Asked once, and nothing of the transaction went to the batch route.
    EXPECT_EQ(gateway.probes, 1);
    const std::vector<Seen> seen = gateway.seen();
    ASSERT_EQ(seen.size(), 3u);
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].route, "sql");
        sent.push_back(seen[i].values("q").at(0));
    }
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 2  WHERE CODIGO = 1  ",
                        "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 3  WHERE CODIGO = 2  ",
                        "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 1  WHERE CODIGO = 9  "}));
}

TEST_F(GatewayTransactionTest, ACheckThatRaisesBeforeStatementByStatementSendsNothing)
{
    gateway.batchStatus = 404;
    tr.beforeStatementByStatement = [] { throw std::runtime_error("already posted"); };
    tr.StartTransaction();
    lower(1, 2);
    EXPECT_THROW(tr.Commit(), std::runtime_error);
    EXPECT_TRUE(gateway.seen().empty());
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

// --- The probe: does this gateway have the batch route? ---------------------

/// A gateway that knows /sql and answers the batch route as `how` says:
/// every request recorded as it came.
class ProbedGateway
{
public:
    enum class How { OurOk, NotFound, ServerError, Page, OtherCount, Redirect, Cut, Empty, Unavailable };

    explicit ProbedGateway(How initial)
        : how(initial), m_server([this](httplib::Server &s) {
              s.Post(".*", [this](const httplib::Request &req, httplib::Response &res) {
                  {
                      const std::lock_guard lock(m_mutex);
                      m_requests.push_back(req.path + " " + req.body);
                  }
                  if (!req.path.ends_with("/batch")) {
                      res.set_content("OK 1", "text/plain");
                      return;
                  }
                  answerBatch(req, res);
              });
          })
    {
    }
    std::vector<std::string> requests()
    {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }

    void answerBatch(const httplib::Request &req, httplib::Response &res) const
    {
        switch (how.load()) {
        case How::OurOk:
            res.set_content(req.body.find("&q=") == std::string::npos ? "OK 0" : "OK 2", "text/plain");
            return;
        case How::NotFound:
            res.status = 404;
            res.set_content("Not Found", "text/plain");
            return;
        case How::ServerError:
            res.status = 500;
            res.set_content("Internal Server Error", "text/plain");
            return;
        case How::Page:
            res.set_content("<html><body>Bem-vindo</body></html>", "text/html");
            return;
        case How::OtherCount:
            res.set_content("OK 3", "text/plain");
            return;
        case How::Redirect:
            res.status = 302;
            res.set_header("Location", "/x");
            return;
        case How::Cut:
            // The head goes out, the connection closes before the body.
            res.set_content_provider(64, "text/plain", [](std::size_t, std::size_t, httplib::DataSink &) { return false; });
            return;
        case How::Empty:
            res.set_content("", "text/plain");
            return;
        case How::Unavailable:
            res.status = 503;
            res.set_content("Service Unavailable", "text/plain");
            return;
        }
    }

    void forget()
    {
        const std::lock_guard lock(m_mutex);
        m_requests.clear();
    }
    std::string url() const { return m_server.url(); }
    /// How the batch route answers; may change while the gateway runs.
    std::atomic<How> how;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    LocalHttpServer m_server;
};

/// A database in gateway mode at `url`, a transaction and an update bound to it.
struct GatewayWindow {
    explicit GatewayWindow(const std::string &url)
    {
        db.setUseRegProps(false);
        TKavuMultiTierProps props;
        props.Active = true;
        props.URL = url;
        db.setKavuMultiTierProps(props);
        db.setDatabaseName("BASE");
        db.params() = {"user_name=CAIXA", "password=s3nha"};
        db.setConnected(true);
        db.onLogRecord = [this](const std::string &message, const std::string &kind) {
            log.push_back(kind + ": " + message);
        };
        tr.setDefaultDatabase(&db);
        update.setSQL({"UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - :XQ", "WHERE CODIGO = :XC"});
        update.setDatabase(&db);
        update.setTransaction(&tr);
    }
    /// Lowers two products in one transaction and commits.
    void post()
    {
        tr.StartTransaction();
        for (int code : {1, 2}) {
            update.close();
            update.params()[0].setAsInteger(code + 1);
            update.params()[1].setAsInteger(code);
            update.ExecSQL();
        }
        tr.Commit();
    }

    TKavuIBDatabase db;
    TKavuIBTransaction tr;
    TKavuIBQuery update{"Qry_SaidaEstoque"};
    std::vector<std::string> log;
};

const std::string kProbe = "/vevuvizuzadazu.dll/batch z=false&db=BASE&";
const std::vector<std::string> kOneByOne = {
    "/vevuvizuzadazu.dll/sql z=false&db=BASE&u=CAIXA&p=s3nha&q=UPDATE+PRODUTOS+SET+ESTOQUE%5FATUAL+%3D+ESTOQUE%5FATUAL+"
    "%2D+2++WHERE+CODIGO+%3D+1++&",
    "/vevuvizuzadazu.dll/sql z=false&db=BASE&u=CAIXA&p=s3nha&q=UPDATE+PRODUTOS+SET+ESTOQUE%5FATUAL+%3D+ESTOQUE%5FATUAL+"
    "%2D+3++WHERE+CODIGO+%3D+2++&",
};

TEST(GatewayBatchProbe, OnlyOurOkZeroOpensTheBatchRoad)
{
    using How = ProbedGateway::How;
    const struct {
        How how;
        const char *answer; ///< as the log names it
    } cases[] = {
        {How::NotFound, "status HTTP 404"},
        {How::ServerError, "status HTTP 500"},
        {How::Page, "resposta sem \"OK 0\": <html><body>Bem-vindo</body></html>"},
        {How::OtherCount, "resposta sem \"OK 0\": OK 3"},
        {How::Redirect, "redirecionamento, status HTTP 302"},
        {How::Cut, "conexão interrompida"},
        {How::Empty, "resposta vazia"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        ProbedGateway gateway(c.how);
        GatewayWindow window(gateway.url());
        window.post();
        std::vector<std::string> expected = {kProbe};
        expected.insert(expected.end(), kOneByOne.begin(), kOneByOne.end());
        EXPECT_EQ(gateway.requests(), expected);
        EXPECT_TRUE(window.tr.lastCommitWasStatementByStatement());

        // Once per window: the next posting, after a reconnect too, asks nothing.
        gateway.forget();
        window.db.setConnected(false);
        window.db.setConnected(true);
        window.post();
        EXPECT_EQ(gateway.requests(), kOneByOne);

        // A transaction sound only whole is refused with nothing sent.
        gateway.forget();
        window.tr.StartTransaction();
        window.tr.setWholeOnly(true);
        window.update.close();
        window.update.params()[0].setAsInteger(1);
        window.update.params()[1].setAsInteger(1);
        window.update.ExecSQL();
        EXPECT_THROW(window.tr.Commit(), BatchRouteMissingError);
        EXPECT_TRUE(gateway.requests().empty());

        ASSERT_EQ(window.log.size(), 1u);
        EXPECT_EQ(window.log[0].rfind("GatewayBatchRoute: O WebServer " + gateway.url()
                                          + "/vevuvizuzadazu.dll não tem a rota de transação única (batch), respondeu "
                                          + c.answer,
                                      0),
                  0u)
            << window.log[0];
    }

    ProbedGateway ours(How::OurOk);
    GatewayWindow window(ours.url());
    window.post();
    window.post();
    const std::vector<std::string> requests = ours.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], kProbe);
    EXPECT_EQ(requests[1].rfind("/vevuvizuzadazu.dll/batch z=false&db=BASE&u=CAIXA&p=s3nha&q=EXECUTE+BLOCK", 0), 0u);
    EXPECT_EQ(requests[2], requests[1]);
    EXPECT_FALSE(window.tr.lastCommitWasStatementByStatement());
    ASSERT_EQ(window.log.size(), 1u);
    EXPECT_NE(window.log[0].find("tem a rota de transação única (batch), respondeu \"OK 0\""), std::string::npos)
        << window.log[0];
}

// The log names the gateway, never a login written into its address.
TEST(GatewayBatchProbe, TheLogNamesTheGatewayWithoutALogin)
{
    TKavuIBDatabase db;
    std::vector<std::string> log;
    db.onLogRecord = [&](const std::string &message, const std::string &) { log.push_back(message); };
    db.learnBatchRoute("https://ana:s3gredo@gw.example:8443/vevuvizuzadazu.dll", false, "status HTTP 404");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("O WebServer https://gw.example:8443/vevuvizuzadazu.dll não tem", 0), 0u) << log[0];
    EXPECT_EQ(db.batchRoute("https://ana:s3gredo@gw.example:8443/vevuvizuzadazu.dll"), false);
    EXPECT_EQ(db.batchRoute("https://gw.example:8443/vevuvizuzadazu.dll"), std::nullopt);
}

// No answer from the gateway itself says nothing about the route: the
// posting fails as a statement would, nothing of it is sent, and the next
// one asks again.
TEST(GatewayBatchProbe, NoAnswerTeachesNothing)
{
    {
        const int closed = freeLoopbackPort();
        GatewayWindow window("http://127.0.0.1:" + std::to_string(closed));
        EXPECT_THROW(window.post(), HttpError);
        EXPECT_TRUE(window.log.empty());
        EXPECT_FALSE(window.db.batchRoute("http://127.0.0.1:" + std::to_string(closed) + "/vevuvizuzadazu.dll"));
    }
    ProbedGateway gateway(ProbedGateway::How::Unavailable);
    GatewayWindow window(gateway.url());
    EXPECT_THROW(window.post(), HttpError);
    EXPECT_EQ(gateway.requests(), std::vector<std::string>{kProbe});
    gateway.how = ProbedGateway::How::OurOk;
    gateway.forget();
    window.post();
    const std::vector<std::string> requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], kProbe);
    EXPECT_TRUE(requests[1].starts_with("/vevuvizuzadazu.dll/batch z=false&db=BASE&u=CAIXA"));
}

} // namespace
} // namespace zabros::test
