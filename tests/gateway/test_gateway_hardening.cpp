// zabros-gateway on an untrusted network: raw sockets against the real
// gateway in front of the private Firebird server. Request smuggling, strict
// framing, bounded reads and answers, credentials, statement deadlines,
// attachment lifetime, slow clients, NUL bytes, XML characters, the log.

#include "GatewayProcess.h"
#include "RawHttp.h"

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "dataaccess/FormBody.h"
#include "dataaccess/TQuorAppDataSet.h"

#include "support/FirebirdServer.h"
#include "support/NginxProcess.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zabros::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 4;
constexpr int kMaxBody = 65536;
constexpr int kStatementTimeout = 3;
constexpr int kLifetime = 3;
/// Far beyond any wait of these tests: a connection the gateway closes
/// within a test's wait was closed by the rule under test, never by this.
constexpr int kIoTimeout = 3600;
/// How long a test waits for an answer or a close that must come; only a
/// failing test waits this long.
constexpr auto kPatience = 60s;

/// Cross joins of the system tables that every user may read: minutes of
/// work for a user without a single grant.
const char *kRunaway = "SELECT COUNT(*) FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D";

/// One gateway with small limits, started with the engine's credential
/// variables set to SYSDBA's (which it must ignore), in front of one
/// database for the whole suite; and a second one whose statement timeout is
/// never reached, for the limits that a statement timeout would race
/// (MaxAnswerBytes, a client that goes away).
class GatewayHardening : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        FirebirdServer &fb = FirebirdServer::shared();
        s_database = new std::string(fb.createDatabase(true));
        fb.createUser("GW_SEM_DIREITOS", "s3m-direitos");
        setenv("ISC_USER", "SYSDBA", 1);
        setenv("ISC_PASSWORD", fb.sysdbaPassword().c_str(), 1);
        s_gateway = new GatewayProcess("Threads=" + std::to_string(kThreads) +
                                           "\nMaxBodyBytes=" + std::to_string(kMaxBody) +
                                           "\nIoTimeout=" + std::to_string(kIoTimeout) +
                                           "\nKeepAliveTimeout=5\nStatementTimeout=" +
                                           std::to_string(kStatementTimeout) + "\nAttachmentLifetime=" +
                                           std::to_string(kLifetime) + "\nMaxAnswerBytes=1048576",
                                       "BASE=" + *s_database);
        unsetenv("ISC_USER");
        unsetenv("ISC_PASSWORD");
        s_untimed = new GatewayProcess("Threads=" + std::to_string(kThreads) +
                                           "\nStatementTimeout=86400\nMaxAnswerBytes=1048576",
                                       "BASE=" + *s_database);
    }
    static void TearDownTestSuite()
    {
        delete s_untimed;
        s_untimed = nullptr;
        delete s_gateway;
        s_gateway = nullptr;
        delete s_database;
        s_database = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_gateway->started()) << s_gateway->output();
        ASSERT_TRUE(s_untimed->started()) << s_untimed->output();
    }

    static GatewayProcess &gateway() { return *s_gateway; }
    static GatewayProcess &untimed() { return *s_untimed; }
    static std::string password() { return FirebirdServer::shared().sysdbaPassword(); }

    static std::unique_ptr<httplib::Client> client(const GatewayProcess &to = gateway())
    {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", to.port());
        c->set_read_timeout(120, 0);
        c->set_connection_timeout(10, 0);
        return c;
    }

    static httplib::Result post(const std::string &path, const std::vector<std::string> &fields)
    {
        return client()->Post(path, encodeFormBody(fields), kForm);
    }

    static std::string sqlBody(const std::string &q, const std::string &user = "SYSDBA", std::string pw = {},
                               bool z = false)
    {
        if (pw.empty() && user == "SYSDBA")
            pw = password();
        return encodeFormBody({std::string("z=") + (z ? "true" : "false"), "db=BASE", "u=" + user, "p=" + pw, "q=" + q});
    }

    static httplib::Result sql(const std::string &q, const std::string &user = "SYSDBA", const std::string &pw = {},
                               bool z = false, const GatewayProcess &to = gateway())
    {
        return client(to)->Post(kSqlPath, sqlBody(q, user, pw, z), kForm);
    }

    /// Statements of `user` that the server is running now, seen from an
    /// attachment of SYSDBA's own.
    static long long runningStatementsOf(const std::string &user)
    {
        FbAttachment att = FbAttachment::attach(*s_database, "SYSDBA", password());
        FbTransaction tr(att);
        FbStatement st(att);
        st.prepare(tr, "SELECT COUNT(*) FROM MON$STATEMENTS S JOIN MON$ATTACHMENTS A ON A.MON$ATTACHMENT_ID = "
                       "S.MON$ATTACHMENT_ID WHERE S.MON$STATE = 1 AND A.MON$USER = '" +
                           user + "'");
        const DataPacket rows = st.query(tr);
        tr.commit();
        return rows.rows.at(0).at(0).toInt64();
    }

    /// The value of a gauge or counter line of /metrics, -1 when absent.
    static long long metric(const GatewayProcess &from, const std::string &name)
    {
        auto res = client(from)->Get("/metrics");
        if (!res || res->status != 200)
            return -1;
        std::istringstream in(res->body);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(name + " ", 0) == 0)
                return std::atoll(line.c_str() + name.size() + 1);
        return -1;
    }

    /// Waits for `condition`; false when it did not come within kPatience.
    template <typename Condition>
    static bool eventually(const Condition &condition)
    {
        const Clock::time_point until = Clock::now() + kPatience;
        while (!condition()) {
            if (Clock::now() >= until)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    static int stockOf(int code)
    {
        TQuorAppDataSet ds;
        ds.URL = gateway().url();
        ds.DataBaseName = "BASE";
        ds.User = "SYSDBA";
        ds.Password = password();
        ds.Execute("SELECT ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO = " + std::to_string(code), false);
        return ds.fieldByName("ESTOQUE_ATUAL").asInteger();
    }

    /// A request that must succeed: the gateway still serves.
    static void expectServing()
    {
        auto res = sql("UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL WHERE CODIGO = 1001");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "OK 1");
    }

    static std::string *s_database;
    static GatewayProcess *s_gateway;
    static GatewayProcess *s_untimed;
};

std::string *GatewayHardening::s_database = nullptr;
GatewayProcess *GatewayHardening::s_gateway = nullptr;
GatewayProcess *GatewayHardening::s_untimed = nullptr;

std::string hex(std::size_t n)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%zx", n);
    return buf;
}

/// A whole, valid statement request, as a smuggler would hide it.
std::string hiddenUpdate(int code, const std::string &password)
{
    const std::string body = encodeFormBody({"z=false", "db=BASE", "u=SYSDBA", "p=" + password,
                                             "q=UPDATE PRODUTOS SET ESTOQUE_ATUAL = 4242 WHERE CODIGO = " +
                                                 std::to_string(code)});
    return rawRequest("POST", kSqlPath,
                      std::string("Content-Type: ") + kForm + "\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n",
                      body);
}

struct SmuggleCase {
    const char *what;
    std::string request;
};

/// Requests that carry `hidden` where a lenient server would read it as the
/// next request on the connection.
std::vector<SmuggleCase> smugglers(const std::string &hidden, const std::string &path)
{
    const std::string length = "Content-Length: " + std::to_string(hidden.size()) + "\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    const std::string inChunks = hex(hidden.size()) + "\r\n" + hidden + "\r\n0\r\n\r\n";
    return {
        {"GET with a body", rawRequest("GET", path, length, hidden)},
        {"HEAD with a body", rawRequest("HEAD", path, length, hidden)},
        {"OPTIONS with a body", rawRequest("OPTIONS", path, length, hidden)},
        {"GET with a chunked body", rawRequest("GET", path, chunked, inChunks)},
        {"415 for a compressed body", rawRequest("POST", kSqlPath, "Content-Encoding: gzip\r\n" + length, hidden)},
        {"length and chunked (CL.TE)", rawRequest("POST", kSqlPath, "Content-Length: 5\r\n" + chunked, "0\r\n\r\n" + hidden)},
        {"chunked and length (TE.CL)",
         rawRequest("POST", kSqlPath, chunked + "Content-Length: " + std::to_string(hex(hidden.size()).size() + 2) + "\r\n",
                    inChunks)},
        {"two lengths", rawRequest("POST", kSqlPath, "Content-Length: 0\r\n" + length, hidden)},
        {"chunked, then another coding", rawRequest("POST", kSqlPath, "Transfer-Encoding: chunked, identity\r\n", inChunks)},
        {"a blank before the colon", rawRequest("POST", kSqlPath, "Transfer-Encoding : chunked\r\n" + length, hidden)},
        {"over the body limit", rawRequest("POST", kSqlPath, "Content-Length: " + std::to_string(kMaxBody + 1) + "\r\n",
                                           hidden)},
    };
}

} // namespace

TEST_F(GatewayHardening, NoRequestIsReadFromAnotherOnesBody)
{
    const int before = stockOf(1010);
    ASSERT_NE(before, 4242);
    for (const SmuggleCase &c : smugglers(hiddenUpdate(1010, password()), kHealthPath)) {
        RawSocket raw(gateway().port());
        ASSERT_TRUE(raw.connected());
        raw.send(c.request);
        EXPECT_TRUE(raw.readUntilClosed(kPatience)) << c.what << ": the connection stays open";
        const std::vector<RawAnswer> answers = answersIn(raw.received());
        ASSERT_EQ(answers.size(), 1u) << c.what << ":\n" << raw.received();
        EXPECT_GE(answers[0].status, 400) << c.what;
        EXPECT_TRUE(answers[0].closes()) << c.what << ":\n" << answers[0].head;
    }
    EXPECT_EQ(stockOf(1010), before);
    expectServing();
}

TEST_F(GatewayHardening, NoRequestIsSmuggledThroughNginx)
{
    if (!NginxProcess::available())
        GTEST_SKIP() << "no nginx";
    NginxProcess nginx({"127.0.0.1:" + std::to_string(gateway().port())});
    ASSERT_TRUE(nginx.started()) << nginx.errorLog();
    const int before = stockOf(1011);
    ASSERT_NE(before, 4242);

    // The attacker's requests and a victim's SELECT share nginx's kept-alive
    // connections to the gateway: the victim must get its own rows every time.
    const std::string victim = sqlBody("SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1002");
    for (int round = 0; round < 3; ++round) {
        for (const SmuggleCase &c : smugglers(hiddenUpdate(1011, password()), kHealthPath)) {
            RawSocket attacker(nginx.port());
            ASSERT_TRUE(attacker.connected());
            attacker.send(c.request);
            // A moment for nginx to answer it; some it holds on to, waiting
            // for more, and the victim comes meanwhile: either way it must
            // get its own rows.
            attacker.readAnswers(1, 2s);

            httplib::Client v("127.0.0.1", nginx.port());
            v.set_read_timeout(30, 0);
            auto res = v.Post(kSqlPath, victim, kForm);
            ASSERT_TRUE(res) << c.what;
            EXPECT_EQ(res->status, 200) << c.what;
            EXPECT_NE(res->body.find("1002"), std::string::npos) << c.what << ": " << res->body.substr(0, 200);
            EXPECT_EQ(res->body.find("Quor.Net"), std::string::npos) << c.what;
        }
    }
    EXPECT_EQ(stockOf(1011), before);
}

TEST_F(GatewayHardening, FramingIsStrictAndRefusedAtOnce)
{
    const std::string body = "z=false&db=BASE&u=SYSDBA&p=x&q=SELECT+1+FROM+RDB%24DATABASE&";
    const std::string sixty(60, 'a');
    std::string manyFields;
    for (int i = 0; i < 101; ++i)
        manyFields += "X-F" + std::to_string(i) + ": v\r\n";
    const struct {
        const char *what;
        std::string request;
        int status;
    } cases[] = {
        {"a signed length", rawRequest("POST", kSqlPath, "Content-Length: +60\r\n", sixty), 400},
        {"a length with letters", rawRequest("POST", kSqlPath, "Content-Length: 60xyz\r\n", sixty), 400},
        {"two different lengths", rawRequest("POST", kSqlPath, "Content-Length: 60\r\nContent-Length: 61\r\n", sixty), 400},
        {"a chunk size that is no number", rawRequest("POST", kSqlPath, "Transfer-Encoding: chunked\r\n", "zz\r\nabc\r\n0\r\n\r\n"), 400},
        {"a negative chunk size", rawRequest("POST", kSqlPath, "Transfer-Encoding: chunked\r\n", "-5\r\nabcde\r\n0\r\n\r\n"), 400},
        {"a chunk size in 0x form", rawRequest("POST", kSqlPath, "Transfer-Encoding: chunked\r\n", "0x5\r\nabcde\r\n0\r\n\r\n"), 400},
        {"obs-folding", rawRequest("POST", kSqlPath, "X-A: a\r\n b\r\nContent-Length: 60\r\n", sixty), 400},
        {"a POST without a length", rawRequest("POST", kSqlPath, ""), 411},
        {"a length far past the limit", rawRequest("POST", kSqlPath, "Content-Length: 99999999999999\r\n"), 413},
        {"no Host", "POST /vevuvizuzadazu.dll/sql HTTP/1.1\r\nContent-Length: 60\r\n\r\n" + sixty, 400},
        {"two Hosts", rawRequest("POST", kSqlPath, "Host: other\r\nContent-Length: 60\r\n", sixty), 400},
        {"a header line over the limit", rawRequest("POST", kSqlPath, "X-Long: " + std::string(9000, 'a') + "\r\n"), 431},
        {"too many header fields", rawRequest("POST", kSqlPath, manyFields + "Content-Length: 60\r\n", sixty), 431},
        {"bare line feeds", "POST /vevuvizuzadazu.dll/sql HTTP/1.1\nHost: a\nContent-Length: 60\n\n" + sixty, 400},
        {"chunked in HTTP/1.0", "POST /vevuvizuzadazu.dll/sql HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"an unknown expectation", rawRequest("POST", kSqlPath, "Expect: 200-ok\r\nContent-Length: 60\r\n", sixty), 417},
        {"an unknown version", "POST /vevuvizuzadazu.dll/sql HTTP/1.7\r\nHost: a\r\nContent-Length: 60\r\n\r\n" + sixty, 400},
    };
    for (const auto &c : cases) {
        RawSocket raw(gateway().port());
        ASSERT_TRUE(raw.connected());
        raw.send(c.request);
        // The I/O timeout is an hour: a close within the test's patience is
        // the refusal's own.
        EXPECT_TRUE(raw.readUntilClosed(kPatience)) << c.what;
        const std::vector<RawAnswer> answers = answersIn(raw.received());
        ASSERT_EQ(answers.size(), 1u) << c.what << ":\n" << raw.received().substr(0, 300);
        EXPECT_EQ(answers[0].status, c.status) << c.what;
    }

    // What the rules allow is served: one length twice, chunk extensions,
    // an expectation of 100-continue.
    const std::string valid = sqlBody("SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1001");
    const std::string len = std::to_string(valid.size());
    const struct {
        const char *what;
        std::string request;
    } allowed[] = {
        {"the same length twice", rawRequest("POST", kSqlPath, "Content-Length: " + len + "\r\nContent-Length: " + len + "\r\n", valid)},
        {"chunks with an extension", rawRequest("POST", kSqlPath, "Transfer-Encoding: chunked\r\n",
                                                hex(valid.size()) + ";a=b\r\n" + valid + "\r\n0\r\n\r\n")},
        {"100-continue", rawRequest("POST", kSqlPath, "Expect: 100-continue\r\nContent-Length: " + len + "\r\n", valid)},
    };
    for (const auto &c : allowed) {
        RawSocket raw(gateway().port());
        raw.send(c.request);
        raw.readAnswers(1, kPatience);
        const std::vector<RawAnswer> answers = answersIn(raw.received());
        ASSERT_EQ(answers.size(), 1u) << c.what << ":\n" << raw.received();
        EXPECT_EQ(answers[0].status, 200) << c.what;
        EXPECT_NE(answers[0].body.find("1001"), std::string::npos) << c.what;
    }
    expectServing();
}

TEST_F(GatewayHardening, RequestsCannotGrowTheProcess)
{
    const long before = residentKiB(gateway().pid());
    ASSERT_GT(before, 0);
    const std::string megabyte(1 << 20, 'A');
    const struct {
        const char *what;
        std::string head;
        std::string filler; ///< sent again and again, up to 256 MiB or until the gateway closes
        int status;
    } cases[] = {
        {"a chunked body past the limit", rawRequest("POST", kSqlPath, "Transfer-Encoding: chunked\r\n"),
         hex(megabyte.size()) + "\r\n" + megabyte + "\r\n", 413},
        {"a POST without a length", rawRequest("POST", kSqlPath, ""), megabyte, 411},
        {"one endless header line", "POST /vevuvizuzadazu.dll/sql HTTP/1.1\r\nX-Endless: ", megabyte, 431},
        {"endless header lines", "POST /vevuvizuzadazu.dll/sql HTTP/1.1\r\n",
         [] {
             std::string lines;
             while (lines.size() < (1u << 20))
                 lines += "X-Line: " + std::string(8000, 'b') + "\r\n";
             return lines;
         }(),
         431},
    };
    for (const auto &c : cases) {
        RawSocket raw(gateway().port());
        ASSERT_TRUE(raw.connected());
        raw.send(c.head);
        std::size_t sent = 0;
        while (sent < (256u << 20) && raw.send(c.filler))
            sent += c.filler.size();
        raw.readUntilClosed(kPatience);
        const std::vector<RawAnswer> answers = answersIn(raw.received());
        ASSERT_EQ(answers.size(), 1u) << c.what;
        EXPECT_EQ(answers[0].status, c.status) << c.what;
        // Cut off long before the attacker is done.
        EXPECT_LT(sent, 64u << 20) << c.what;
        const long now = residentKiB(gateway().pid());
        EXPECT_LT(now - before, 16 * 1024) << c.what << ": " << before << " KiB -> " << now << " KiB";
        RecordProperty(std::string("rss_after_") + std::to_string(&c - cases), std::to_string(now));
    }
    expectServing();
}

TEST_F(GatewayHardening, EmptyCredentialsNeverReachTheEngine)
{
    // The gateway runs with ISC_USER and ISC_PASSWORD set to SYSDBA's.
    const struct {
        const char *what;
        std::vector<std::string> fields;
    } logins[] = {
        {"only db", {"db=BASE"}},
        {"empty user and password", {"db=BASE", "u=", "p="}},
        {"user, empty password", {"db=BASE", "u=SYSDBA", "p="}},
        {"empty user, password", {"db=BASE", "u=", "p=" + password()}},
    };
    for (const auto &c : logins) {
        auto res = post(kLoginPath, c.fields);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->body, "false") << c.what;

        std::vector<std::string> fields = c.fields;
        fields.insert(fields.begin(), "z=false");
        fields.push_back("q=SELECT CURRENT_USER FROM RDB$DATABASE");
        auto q = post(kSqlPath, fields);
        ASSERT_TRUE(q) << c.what;
        EXPECT_NE(q->body.find("<TITLE>Quor.Net</TITLE>"), std::string::npos) << c.what;
        EXPECT_EQ(q->body.find("SYSDBA"), std::string::npos) << c.what;

        fields[0] = "z=true";
        auto z = post(kSqlPath, fields);
        ASSERT_TRUE(z) << c.what;
        EXPECT_EQ(z->status, 500) << c.what;
    }
    auto res = post(kLoginPath, {"db=BASE", "u=SYSDBA", "p=" + password()});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "true");
}

TEST_F(GatewayHardening, APooledAttachmentDoesNotOutliveItsLifetime)
{
    FirebirdServer &fb = FirebirdServer::shared();
    fb.createUser("GW_VIDA", "antiga-1");
    fb.grantTables(*s_database, "GW_VIDA");
    fb.createUser("GW_VIDA2", "outra-1");
    fb.grantTables(*s_database, "GW_VIDA2");
    const std::string lookup = "SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1001";
    auto works = [&](const std::string &user, const std::string &pw) {
        auto res = sql(lookup, user, pw);
        return res && res->status == 200 && res->body.find("1001") != std::string::npos &&
               res->body.find("Quor.Net") == std::string::npos;
    };
    ASSERT_TRUE(works("GW_VIDA", "antiga-1"));
    ASSERT_TRUE(works("GW_VIDA2", "outra-1"));

    // A changed password and a dropped user, while both keep the gateway busy.
    fb.createUser("GW_VIDA", "nova-2");
    auto drop = sql("DROP USER GW_VIDA2");
    ASSERT_TRUE(drop);
    ASSERT_EQ(drop->body.rfind("OK", 0), 0u) << drop->body;
    // Until their attachments are past their lifetime, however busy they are
    // kept; then refused, and for good.
    EXPECT_TRUE(eventually([&] { return !works("GW_VIDA", "antiga-1"); }));
    EXPECT_TRUE(eventually([&] { return !works("GW_VIDA2", "outra-1"); }));
    EXPECT_FALSE(works("GW_VIDA", "antiga-1"));
    EXPECT_FALSE(works("GW_VIDA2", "outra-1"));
    // The new password, once the failures of the old one are a few seconds
    // old (the gateway's own limit on failing logins of a name).
    EXPECT_TRUE(eventually([&] { return works("GW_VIDA", "nova-2"); }));
}

TEST_F(GatewayHardening, RunawayStatementsAreCancelledAtTheirDeadline)
{
    // More runaways than workers, from a user with no grants at all.
    constexpr int kRunaways = kThreads + 2;
    std::vector<std::thread> runaways;
    std::atomic<int> cancelled{0};
    for (int i = 0; i < kRunaways; ++i) {
        runaways.emplace_back([&] {
            auto res = sql(kRunaway, "GW_SEM_DIREITOS", "s3m-direitos");
            if (res && res->status == 200 && res->body.find("StatementTimeout") != std::string::npos)
                ++cancelled;
        });
    }
    for (std::thread &t : runaways)
        t.join();
    EXPECT_EQ(cancelled.load(), kRunaways);
    expectServing();

    // Compressed, the failure is the status.
    const std::size_t beforeCompressed = gateway().requestLog().size();
    auto z = sql(kRunaway, "GW_SEM_DIREITOS", "s3m-direitos", true);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->status, 500);
    gateway().requestLogAfter(beforeCompressed, 1); // its line follows its answer

    // A client that gives up cancels its statement, on a gateway whose
    // statement timeout never comes: once the statement runs, the client goes.
    const std::string before = untimed().requestLog();
    {
        RawSocket raw(untimed().port());
        const std::string body = sqlBody(kRunaway, "GW_SEM_DIREITOS", "s3m-direitos");
        raw.send(rawRequest("POST", kSqlPath, "Content-Length: " + std::to_string(body.size()) + "\r\n", body));
        EXPECT_TRUE(eventually([] { return runningStatementsOf("GW_SEM_DIREITOS") > 0; }));
    }
    std::string added;
    EXPECT_TRUE(eventually([&] {
        added = untimed().requestLog().substr(before.size());
        return added.find("client-gone") != std::string::npos;
    })) << added;
    EXPECT_EQ(added.find("error timeout"), std::string::npos) << added;
    // Cancelled, not left running.
    EXPECT_TRUE(eventually([] { return runningStatementsOf("GW_SEM_DIREITOS") == 0; }));
}

TEST_F(GatewayHardening, AnswersOverTheLimitAreRefusedWhole)
{
    // On the gateway whose statement timeout never comes, however slowly the
    // rows are fetched: the answer's limit is the only one in play.
    const long before = residentKiB(untimed().pid());
    const std::string big = "SELECT A.RDB$FIELD_NAME AS A, B.RDB$FIELD_NAME AS B, C.RDB$FIELD_NAME AS C "
                            "FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C";
    auto plain = sql(big, "SYSDBA", {}, false, untimed());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
    EXPECT_NE(TQuorAppDataSet::ExtractServerMessage(plain->body).find("MaxAnswerBytes"), std::string::npos)
        << plain->body.substr(0, 300);
    auto z = sql(big, "SYSDBA", {}, true, untimed());
    ASSERT_TRUE(z);
    EXPECT_EQ(z->status, 500);
    const long after = residentKiB(untimed().pid());
    EXPECT_LT(after - before, 64 * 1024) << before << " KiB -> " << after << " KiB";
    // Both refusals were the answer's limit, never a timeout.
    const std::string log = untimed().requestLog();
    EXPECT_EQ(log.find("error timeout"), std::string::npos) << log;
    // Under the limit, the same tables answer.
    auto small = sql("SELECT FIRST 100 A.RDB$FIELD_NAME AS A FROM RDB$FIELDS A", "SYSDBA", {}, false, untimed());
    ASSERT_TRUE(small);
    EXPECT_NE(small->body.find("<ROWDATA>"), std::string::npos) << small->body.substr(0, 200);
}

TEST_F(GatewayHardening, SlowIdleAndFailingClientsHoldNoWorker)
{
    expectServing(); // SYSDBA's attachment in the pool
    // Four times as many trickling clients as workers (a byte every 200 ms,
    // for as long as the test runs: the I/O timeout is an hour), as many idle
    // connections, and wrong passwords that Firebird answers slowly.
    const std::string trickle = rawRequest("POST", kSqlPath, "Content-Length: 1000\r\n", std::string(1000, 'a'));
    std::atomic<bool> stop{false};
    std::atomic<int> tricklersDone{0};
    std::vector<std::thread> tricklers;
    for (int i = 0; i < 4 * kThreads; ++i) {
        tricklers.emplace_back([&] {
            RawSocket raw(gateway().port());
            for (std::size_t b = 0; b < trickle.size() && !stop; ++b) {
                if (!raw.send(trickle.substr(b, 1)))
                    break;
                std::this_thread::sleep_for(200ms);
            }
            ++tricklersDone;
        });
    }
    std::vector<std::unique_ptr<RawSocket>> idle;
    for (int i = 0; i < 4 * kThreads; ++i)
        idle.push_back(std::make_unique<RawSocket>(gateway().port()));
    std::vector<std::thread> guessers;
    for (int i = 0; i < 4 * kThreads; ++i)
        guessers.emplace_back([&, i] { post(kLoginPath, {"db=BASE", "u=SYSDBA", "p=errada" + std::to_string(i)}); });
    // Every trickling and idle connection is open at the gateway.
    EXPECT_TRUE(eventually([&] {
        return metric(gateway(), "zabros_gateway_connections_open") >= 8 * kThreads;
    }));

    // Everyone else is served meanwhile, on pooled attachments.
    for (int i = 0; i < 20; ++i) {
        auto res = sql("SELECT CODIGO FROM PRODUTOS WHERE CODIGO = " + std::to_string(1001 + i));
        ASSERT_TRUE(res);
        EXPECT_NE(res->body.find(std::to_string(1001 + i)), std::string::npos);
    }
    EXPECT_EQ(tricklersDone.load(), 0) << "the slow clients were done before the others were served";
    stop = true;
    for (std::thread &t : tricklers)
        t.join();
    for (std::thread &t : guessers)
        t.join();
}

TEST_F(GatewayHardening, FormsAreLimitedByMaxBodyBytesOnly)
{
    // A statement far over 8,192 bytes, under MaxBodyBytes.
    auto res = sql("SELECT CODIGO FROM PRODUTOS /* " + std::string(40000, 'x') + " */ WHERE CODIGO = 1001");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("1001"), std::string::npos) << res->body.substr(0, 200);

    // A batch of 400 statements in one request.
    std::vector<std::string> fields = {"z=false", "db=BASE", "u=SYSDBA", "p=" + password()};
    for (int i = 0; i < 400; ++i)
        fields.push_back("q=UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL WHERE CODIGO = 1001");
    const std::string batch = encodeFormBody(fields);
    ASSERT_GT(batch.size(), 8192u);
    ASSERT_LT(batch.size(), static_cast<std::size_t>(kMaxBody));
    auto b = client()->Post(kBatchPath, batch, kForm);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->status, 200);
    EXPECT_EQ(b->body, "OK 400");
}

TEST_F(GatewayHardening, ANulInAnyFieldIsABadRequest)
{
    const int before = stockOf(1012);
    const std::string pw = encodeFormBody({"p=" + password()});
    const std::string q = "q=SELECT+CODIGO+FROM+PRODUTOS+WHERE+1%3D0%00%3BDELETE+FROM+PRODUTOS+WHERE+CODIGO%3D1012&";
    const struct {
        const char *path;
        std::string body;
    } cases[] = {
        {kSqlPath, "z=false&db=BASE&u=SYSDBA&" + pw + q},
        {kSqlPath, "z=false&db=BASE%00x&u=SYSDBA&" + pw + "q=SELECT+1+FROM+RDB%24DATABASE&"},
        {kSqlPath, "z=false&db=BASE&u=SYSDBA%00&" + pw + "q=SELECT+1+FROM+RDB%24DATABASE&"},
        {kSqlPath, "z=false&db=BASE&u=SYSDBA&" + pw.substr(0, pw.size() - 1) + "%00&q=SELECT+1+FROM+RDB%24DATABASE&"},
        {kSqlPath, "z=false%00&db=BASE&u=SYSDBA&" + pw + "q=SELECT+1+FROM+RDB%24DATABASE&"},
        {kBatchPath, "z=false&db=BASE&u=SYSDBA&" + pw + "q=UPDATE+PRODUTOS+SET+ESTOQUE_ATUAL%3D0+WHERE+CODIGO%3D1012&" + q},
        {kLoginPath, "db=BASE&u=SYSDBA%00&" + pw},
    };
    for (const auto &c : cases) {
        auto res = client()->Post(c.path, c.body, kForm);
        ASSERT_TRUE(res) << c.body;
        EXPECT_EQ(res->status, 400) << c.body;
    }
    auto left = sql("SELECT CODIGO, ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO = 1012");
    ASSERT_TRUE(left);
    EXPECT_NE(left->body.find("1012"), std::string::npos) << left->body;
    EXPECT_EQ(stockOf(1012), before);
}

TEST_F(GatewayHardening, XmlAnswersHoldOnlyCharactersXmlAllows)
{
    // ASCII_CHAR gives CHARACTER SET NONE text: its bytes come as stored,
    // UTF-8 or not.
    const struct {
        const char *q;
        const char *named; ///< what the message names
    } refused[] = {
        {"SELECT ASCII_CHAR(1) AS C FROM RDB$DATABASE", "U+0001"},
        {"SELECT 'a' || ASCII_CHAR(0) || 'b' AS C FROM RDB$DATABASE", "U+0000"},
        {"SELECT ASCII_CHAR(27) AS C FROM RDB$DATABASE", "U+001B"},
        {"SELECT ASCII_CHAR(233) AS C FROM RDB$DATABASE", "byte 0xE9"},                       // Latin-1 "é"
        {"SELECT ASCII_CHAR(74) || ASCII_CHAR(195) AS C FROM RDB$DATABASE", "byte 0xC3"},      // cut short
        {"SELECT ASCII_CHAR(192) || ASCII_CHAR(175) AS C FROM RDB$DATABASE", "byte 0xC0"},     // overlong "/"
        {"SELECT ASCII_CHAR(237) || ASCII_CHAR(160) || ASCII_CHAR(128) AS C FROM RDB$DATABASE", "byte 0xED"}, // a surrogate
        {"SELECT ASCII_CHAR(128) AS C FROM RDB$DATABASE", "byte 0x80"},                       // a lone continuation
    };
    for (const auto &c : refused) {
        auto res = sql(c.q);
        ASSERT_TRUE(res) << c.q;
        EXPECT_EQ(res->status, 200) << c.q;
        EXPECT_EQ(res->body.find("<ROWDATA>"), std::string::npos) << c.q;
        const std::string message = TQuorAppDataSet::ExtractServerMessage(res->body);
        EXPECT_NE(message.find("XML"), std::string::npos) << res->body;
        EXPECT_NE(message.find(c.named), std::string::npos) << c.q << ": " << message;
        EXPECT_EQ(res->body.find("&#1;"), std::string::npos);
        // The compact answer carries any byte.
        auto z = sql(c.q, "SYSDBA", {}, true);
        ASSERT_TRUE(z) << c.q;
        EXPECT_EQ(z->status, 200) << c.q;
    }
    // Tab, line feed and carriage return are XML; so is NONE text that is UTF-8.
    for (const char *q : {"SELECT 'a' || ASCII_CHAR(9) || ASCII_CHAR(10) || ASCII_CHAR(13) AS C FROM RDB$DATABASE",
                          "SELECT ASCII_CHAR(195) || ASCII_CHAR(169) AS C FROM RDB$DATABASE"}) {
        auto ok = sql(q);
        ASSERT_TRUE(ok);
        EXPECT_NE(ok->body.find("<ROWDATA>"), std::string::npos) << ok->body;
    }
}

TEST_F(GatewayHardening, EveryLogLineNamesTheClient)
{
    const std::string before = gateway().requestLog();
    sql("SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1001");
    post(kLoginPath, {"db=BASE", "u=SYSDBA", "p=errada"});
    post(kLoginPath, {"db=OUTRA", "u=SYSDBA", "p=x"});
    client()->Post("/nada", "x", kForm);
    client()->Post(kSqlPath, "db=%ZZ", kForm);
    {
        RawSocket raw(gateway().port());
        raw.send(rawRequest("POST", kSqlPath, "Content-Length: +1\r\n", "x"));
        raw.readUntilClosed(kPatience);
    }
    const std::string added = gateway().requestLogAfter(before.size(), 6);
    std::istringstream in(added);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
        EXPECT_NE(line.find(" client=127.0.0.1 "), std::string::npos) << line;
    EXPECT_GE(lines, 6) << added;
}

} // namespace zabros::test
