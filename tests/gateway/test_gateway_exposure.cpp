// What the real gateway lets a client learn or receive, tried on raw
// sockets: no empty 200 for a client that half-closed, a refused login
// that does not tell whether the user exists, error pages that name no
// database host before a login, a log that never holds an unknown `db` as
// sent, and TLS without session tickets.

#include "GatewayProcess.h"
#include "RawHttp.h"
#include "RowLock.h"

#include "dataaccess/FormBody.h"
#include "dataaccess/TQuorAppDataSet.h"

#include "support/FirebirdServer.h"
#include "support/LoopbackPort.h"
#include "support/SelfSignedCertificate.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zabros::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLocked = 1002;

/// One gateway with one thread of each kind, for the whole suite.
class GatewayExposure : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        FirebirdServer &fb = FirebirdServer::shared();
        s_database = new std::string(fb.createDatabase(true));
        fb.createUser("GW_EXISTE", "a-senha-certa");
        fb.grantTables(*s_database, "GW_EXISTE");
        const std::string missing = fb.connectionString(fb.root() + "/nao-existe.fdb");
        s_gateway = new GatewayProcess("Threads=1\nStatementTimeout=600\nIoTimeout=600",
                                       "BASE=" + *s_database + "\nFORA=127.0.0.1/" +
                                           std::to_string(freeLoopbackPort()) + ":/srv/quor/fora.fdb\nSUMIU=" +
                                           missing);
    }
    static void TearDownTestSuite()
    {
        delete s_gateway;
        s_gateway = nullptr;
        delete s_database;
        s_database = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_gateway->started()) << s_gateway->output(); }

    static GatewayProcess &gateway() { return *s_gateway; }
    static std::string password() { return FirebirdServer::shared().sysdbaPassword(); }

    static std::string request(const std::string &path, const std::string &body)
    {
        return rawRequest("POST", path,
                          std::string("Content-Type: ") + kForm + "\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n",
                          body);
    }
    static std::string sqlBody(const std::string &q, const std::string &db = "BASE",
                               const std::string &user = "SYSDBA", std::string pw = {})
    {
        if (pw.empty())
            pw = password();
        return encodeFormBody({"z=false", "db=" + db, "u=" + user, "p=" + pw, "q=" + q});
    }
    static httplib::Result post(const std::string &path, const std::string &body)
    {
        httplib::Client c("127.0.0.1", gateway().port());
        c.set_read_timeout(60, 0);
        return c.Post(path, body, kForm);
    }

    static std::string *s_database;
    static GatewayProcess *s_gateway;
};

std::string *GatewayExposure::s_database = nullptr;
GatewayProcess *GatewayExposure::s_gateway = nullptr;

} // namespace

TEST_F(GatewayExposure, AClientThatHalfClosedGetsTheWholeAnswerOrNone)
{
    // Its request runs when it half-closes (the statement waits for a row
    // the test holds), or it still waits for the one attach thread.
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "running");
        RowLock lock(*s_database, password(), kLocked);
        RawSocket holder(gateway().port());
        RawSocket raw(gateway().port());
        if (queued) {
            const long open = gaugeOf(gateway().port(), "zabros_gateway_attachments_open");
            ASSERT_TRUE(holder.send(request(kSqlPath, sqlBody(RowLock::waitingUpdate(kLocked), "BASE", "GW_EXISTE",
                                                              "a-senha-certa"))));
            // Once the holder has its attachment, ours (a password no pooled
            // attachment has) waits for the thread.
            ASSERT_TRUE(gaugeReaches(gateway().port(), "zabros_gateway_attachments_open",
                                     [open](long v) { return v > open; }));
            ASSERT_TRUE(raw.send(request(kSqlPath, sqlBody("SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1001", "BASE",
                                                           "SYSDBA", "errada-na-fila"))));
            ASSERT_TRUE(gaugeReaches(gateway().port(), "zabros_gateway_jobs_queued", [](long v) { return v == 1; }));
        } else {
            ASSERT_TRUE(raw.send(request(kSqlPath, sqlBody(RowLock::waitingUpdate(kLocked)))));
        }
        ::shutdown(raw.fd(), SHUT_WR);
        const std::size_t before = gateway().requestLog().size();
        if (queued)
            lock.release();
        // The gateway sees the half-close, cancels or skips the work, and closes.
        EXPECT_TRUE(raw.readUntilClosed(60s));
        lock.release();
        const std::vector<RawAnswer> answers = answersIn(raw.received());
        // Never an empty 200 that reads as "done".
        if (!answers.empty()) {
            EXPECT_FALSE(answers.front().body.empty()) << raw.received();
        } else {
            EXPECT_TRUE(raw.received().empty()) << raw.received();
        }
        EXPECT_NE(gateway().requestLogAfter(before, queued ? 2 : 1).find("client-gone"), std::string::npos);
        if (queued) {
            holder.readAnswers(1, 60s);
            ASSERT_EQ(answersIn(holder.received()).size(), 1u);
        }
    }
}

TEST_F(GatewayExposure, ARefusedLoginTellsNothingOfTheUser)
{
    // The same wrong password for a user Firebird has and for one it has not:
    // the same answer, the same log outcome, on the same step of time.
    const struct {
        const char *user;
    } users[] = {{"GW_EXISTE"}, {"GW_NAO_EXISTE"}};
    std::vector<std::string> answers;
    std::vector<std::string> outcomes;
    for (const auto &u : users) {
        const std::size_t before = gateway().requestLog().size();
        RawSocket raw(gateway().port());
        const Clock::time_point start = Clock::now();
        ASSERT_TRUE(raw.send(request(kLoginPath, encodeFormBody({"db=BASE", std::string("u=") + u.user, "p=errada"}))));
        raw.readAnswers(1, 60s);
        const auto took = Clock::now() - start;
        const std::vector<RawAnswer> got = answersIn(raw.received());
        ASSERT_EQ(got.size(), 1u) << u.user;
        EXPECT_EQ(got.front().body, "false");
        // Not sooner than the step on which every refusal is answered.
        EXPECT_GE(took, 100ms) << u.user;
        std::string head = got.front().head;
        answers.push_back(got.front().body + head.substr(0, head.find("\r\n")));
        const std::string line = gateway().requestLogAfter(before, 1);
        ASSERT_NE(line.find(" refused"), std::string::npos) << line;
        outcomes.push_back(line.substr(line.find(" refused")));
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(outcomes[0], outcomes[1]);
}

TEST_F(GatewayExposure, PagesBeforeALoginNameNoDatabaseHost)
{
    const std::string sumiu = FirebirdServer::shared().root() + "/nao-existe.fdb";
    const struct {
        const char *db;
        const char *what;
    } cases[] = {
        {"FORA", "a server that is not there"},
        {"SUMIU", "a database file that is not there"},
    };
    for (const auto &c : cases) {
        auto res = post(kSqlPath, sqlBody("SELECT 1 FROM RDB$DATABASE", c.db));
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, 200);
        const std::string message = TQuorAppDataSet::ExtractServerMessage(res->body);
        EXPECT_EQ(message, "O banco de dados não está disponível agora; tente de novo mais tarde.") << c.what;
        for (const std::string &secret : {std::string("127.0.0.1"), std::string("/srv/quor"), sumiu,
                                          std::string("fora.fdb"), std::string("nao-existe")})
            EXPECT_EQ(res->body.find(secret), std::string::npos) << c.what << ": " << res->body;
        auto login = post(kLoginPath, encodeFormBody({"db=" + std::string(c.db), "u=SYSDBA", "p=" + password()}));
        ASSERT_TRUE(login);
        EXPECT_EQ(login->body, "false");
    }
    // After a login the engine's own message comes through, as before.
    auto failed = post(kSqlPath, sqlBody("SELECT NADA FROM PRODUTOS"));
    ASSERT_TRUE(failed);
    EXPECT_NE(TQuorAppDataSet::ExtractServerMessage(failed->body).find("NADA"), std::string::npos) << failed->body;
}

TEST_F(GatewayExposure, TheLogNamesAnUnknownDatabaseByItsLengthAndAHash)
{
    const std::string typed = "senha-do-joao";
    const std::size_t before = gateway().requestLog().size();
    post(kLoginPath, encodeFormBody({"db=" + typed, "u=SYSDBA", "p=" + password()}));
    post(kSqlPath, sqlBody("SELECT 1 FROM RDB$DATABASE", typed));
    post(kSqlPath, encodeFormBody({"z=false", "db=" + typed, "u=SYSDBA"})); // no q: 400
    post(kSqlPath, sqlBody("SELECT 1 FROM RDB$DATABASE", "base")); // on the list, in its own case
    const std::string added = gateway().requestLogAfter(before, 4);
    EXPECT_EQ(added.find("joao"), std::string::npos) << added;
    const std::string name = " db=unknown:len=13,hash=";
    std::size_t at = added.find(name);
    ASSERT_NE(at, std::string::npos) << added;
    const std::string hash = added.substr(at + name.size(), 8);
    int seen = 0;
    for (; at != std::string::npos; at = added.find(name, at + 1), ++seen)
        EXPECT_EQ(added.substr(at + name.size(), 8), hash) << added;
    EXPECT_EQ(seen, 3) << added;
    EXPECT_NE(added.find(" db=base "), std::string::npos) << added;
}

TEST(GatewayTls, NoSessionTicketsDirectly)
{
    const SelfSignedCertificate tls;
    ASSERT_TRUE(tls.made()) << tls.output();
    FirebirdServer &fb = FirebirdServer::shared();
    GatewayProcess gateway("Certificate=" + tls.certificate() + "\nPrivateKey=" + tls.key(),
                           "BASE=" + fb.createDatabase());
    ASSERT_TRUE(gateway.started()) << gateway.output();
    std::signal(SIGPIPE, SIG_IGN);
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
        RawSocket raw(gateway.port());
        ASSERT_TRUE(raw.connected());
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx, version);
        SSL_CTX_set_max_proto_version(ctx, version);
        SSL *ssl = SSL_new(ctx);
        SSL_set_fd(ssl, raw.fd());
        ASSERT_EQ(SSL_connect(ssl), 1);
        // Read a whole answer: a TLS 1.3 ticket would come before it.
        const std::string get = std::string("GET ") + kHealthPath + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        ASSERT_GT(SSL_write(ssl, get.data(), static_cast<int>(get.size())), 0);
        std::string answer;
        char buf[4096];
        for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;)
            answer.append(buf, static_cast<std::size_t>(n));
        EXPECT_NE(answer.find("\r\n\r\nok"), std::string::npos) << answer;
        SSL_SESSION *session = SSL_get1_session(ssl);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(SSL_SESSION_has_ticket(session), 0);
        SSL_SESSION_free(session);
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }
}

} // namespace zabros::test
