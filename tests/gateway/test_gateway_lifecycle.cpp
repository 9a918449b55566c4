// zabros-gateway as whoever runs it sees it: a refused configuration, the
// stop on SIGTERM under load, a Firebird restart, direct https, health and
// metrics read with Prometheus' own text parser.

#include "GatewayProcess.h"
#include "RawHttp.h"

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "dataaccess/FormBody.h"

#include "support/FirebirdServer.h"
#include "support/LoopbackRelay.h"
#include "support/SelfSignedCertificate.h"
#include "support/TempDir.h"
#include "support/TlsHandshake.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zabros::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char *kRunaway = "SELECT COUNT(*) FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D";

std::string sqlBody(const FirebirdServer &fb, const std::string &q, const std::string &user = "SYSDBA",
                    const std::string &password = {})
{
    return encodeFormBody({"z=false", "db=BASE", "u=" + user, "p=" + (password.empty() ? fb.sysdbaPassword() : password),
                           "q=" + q});
}

std::string lookup(int code)
{
    return "SELECT CODIGO, NOME FROM PRODUTOS WHERE CODIGO = " + std::to_string(code);
}

std::unique_ptr<httplib::Client> clientOf(const GatewayProcess &gateway)
{
    auto c = std::make_unique<httplib::Client>("127.0.0.1", gateway.port());
    c->set_read_timeout(60, 0);
    c->set_connection_timeout(5, 0);
    return c;
}

/// Waits for `condition`; false when it did not come within two minutes
/// (the test has failed by then).
template <typename Condition>
bool eventually(const Condition &condition)
{
    const Clock::time_point until = Clock::now() + std::chrono::minutes(2);
    while (!condition()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/// Statements of other attachments that the server runs now, whose text
/// holds `text`.
long long runningStatements(const FirebirdServer &fb, const std::string &database, const std::string &text)
{
    FbAttachment att = FbAttachment::attach(database, "SYSDBA", fb.sysdbaPassword());
    FbTransaction tr(att);
    FbStatement st(att);
    st.prepare(tr, "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> "
                   "CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING '" + text + "'");
    const long long n = st.query(tr).rows.at(0).at(0).toInt64();
    tr.commit();
    return n;
}

/// Nothing listens on the port any more (a connect is refused).
bool portClosed(int port)
{
    RawSocket probe(port);
    return !probe.connected();
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Runs a shell command; its standard output, and its exit status in `status`.
std::string run(const std::string &command, int &status)
{
    std::string out;
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    const int rc = ::pclose(p);
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

} // namespace

TEST(GatewayLifecycle, RefusesDatabasesWithoutAServer)
{
    for (const std::string entry : {"/var/lib/firebird/data/base.fdb", "base.fdb", "employee", "xnet://base.fdb",
                                    "localhost:", "/srv:base.fdb", "127.0.0.1/:base.fdb"}) {
        GatewayProcess gateway("", "OUTRA=127.0.0.1:/x.fdb\nBASE=" + entry);
        EXPECT_FALSE(gateway.started()) << entry;
        EXPECT_NE(gateway.output().find("[Databases] base names no server"), std::string::npos)
            << entry << ": " << gateway.output();
    }
    for (const std::string entry : {"127.0.0.1:/x.fdb", "db.example/3051:/x.fdb", "[::1]/3050:x", "inet://h/x.fdb",
                                    "host:alias"}) {
        GatewayProcess gateway("", "BASE=" + entry);
        EXPECT_TRUE(gateway.started()) << entry << ": " << gateway.output();
    }
}

TEST(GatewayLifecycle, SigtermUnderLoadLeavesNoAcceptedRequestUnanswered)
{
    FirebirdServer &fb = FirebirdServer::shared();
    GatewayProcess gateway("Threads=8\nStopGrace=5\nKeepAliveTimeout=30", "BASE=" + fb.createDatabase(true));
    ASSERT_TRUE(gateway.started()) << gateway.output();

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, refused{0}, cut{0}, wrong{0};
    std::mutex cutMutex;
    std::string cutWhy;
    std::vector<std::thread> clients;
    for (int t = 0; t < 16; ++t) {
        clients.emplace_back([&, t] {
            // Half keep their connection, half open one per request as the module does.
            httplib::Client c("127.0.0.1", gateway.port());
            c.set_keep_alive(t % 2 == 0);
            c.set_read_timeout(30, 0);
            c.set_connection_timeout(2, 0);
            for (int i = 0; !stop; ++i) {
                const int code = 1001 + (t + i) % 30;
                auto res = c.Post(kSqlPath, sqlBody(fb, lookup(code)), kForm);
                if (!res) {
                    if (res.error() == httplib::Error::Connection) {
                        ++refused; // never sent: the client knows to go elsewhere
                    } else {
                        ++cut;
                        const std::lock_guard<std::mutex> lock(cutMutex);
                        cutWhy += httplib::to_string(res.error()) + (t % 2 == 0 ? " (kept) " : " (fresh) ");
                    }
                    std::this_thread::sleep_for(5ms);
                } else if (res->status == 200 && res->body.find(std::to_string(code)) != std::string::npos) {
                    ++answered;
                } else {
                    ++wrong;
                }
            }
        });
    }
    // Under load: every client has had answers.
    EXPECT_TRUE(eventually([&] { return answered >= 64; }));
    const int before = answered.load();
    const Clock::time_point sent = Clock::now();
    const int exitCode = gateway.terminate();
    const double took = secondsSince(sent);
    stop = true;
    for (std::thread &t : clients)
        t.join();

    EXPECT_EQ(exitCode, 0);
    // Within the grace (with room for a loaded machine), not after the
    // kept-alive connections' 30 s.
    EXPECT_LT(took, 5.0 + 10.0);
    EXPECT_GT(before, 0);
    EXPECT_EQ(cut.load(), 0) << "answered " << answered << ", refused " << refused << "; cut: " << cutWhy;
    EXPECT_EQ(wrong.load(), 0);
    RecordProperty("answered", answered.load());
    RecordProperty("refused_after_stop", refused.load());
    RecordProperty("stop_seconds", std::to_string(took));
}

TEST(GatewayLifecycle, SigtermKeepsAnsweringOnOpenConnectionsWithConnectionClose)
{
    FirebirdServer &fb = FirebirdServer::shared();
    GatewayProcess gateway("StopGrace=4\nKeepAliveTimeout=120", "BASE=" + fb.createDatabase(true));
    ASSERT_TRUE(gateway.started()) << gateway.output();
    const std::string body = sqlBody(fb, lookup(1001));
    const std::string request =
        rawRequest("POST", kSqlPath, "Content-Length: " + std::to_string(body.size()) + "\r\n", body);

    RawSocket kept(gateway.port());
    ASSERT_TRUE(kept.send(request));
    kept.readAnswers(1, 10s);
    ASSERT_EQ(answersIn(kept.received()).size(), 1u);
    EXPECT_FALSE(answersIn(kept.received())[0].closes());
    RawSocket idle(gateway.port()); // connected, never sends

    const Clock::time_point sent = Clock::now();
    ASSERT_EQ(::kill(gateway.pid(), SIGTERM), 0);
    // Stopping: the listening socket is gone.
    EXPECT_TRUE(eventually([&] { return gateway.requestLog().find("stopping") != std::string::npos; }));
    EXPECT_TRUE(eventually([&] { return portClosed(gateway.port()); }));

    // The open connection is still served, and told to go.
    ASSERT_TRUE(kept.send(request));
    kept.readAnswers(2, 10s);
    const std::vector<RawAnswer> answers = answersIn(kept.received());
    ASSERT_EQ(answers.size(), 2u) << kept.received();
    EXPECT_EQ(answers[1].status, 200);
    EXPECT_NE(answers[1].body.find("1001"), std::string::npos);
    EXPECT_TRUE(answers[1].closes()) << answers[1].head;
    EXPECT_TRUE(kept.readUntilClosed(5s));
    // New connections are refused: their clients go elsewhere.
    RawSocket late(gateway.port());
    EXPECT_FALSE(late.connected());
    auto health = clientOf(gateway)->Get(kHealthPath);
    EXPECT_FALSE(health);

    // The idle connection keeps the process only until the grace is over
    // (with room for a loaded machine), not for its 120 s of keep-alive.
    EXPECT_TRUE(idle.readUntilClosed(60s));
    EXPECT_EQ(gateway.terminate(), 0);
    EXPECT_LT(secondsSince(sent), 4.0 + 10.0);
}

TEST(GatewayLifecycle, SigtermCancelsWhatStillRunsAfterTheGrace)
{
    FirebirdServer &fb = FirebirdServer::shared();
    const std::string database = fb.createDatabase(true);
    GatewayProcess gateway("StopGrace=3\nStatementTimeout=600", "BASE=" + database);
    ASSERT_TRUE(gateway.started()) << gateway.output();
    int status = 0;
    std::thread runaway([&] {
        auto res = clientOf(gateway)->Post(kSqlPath, sqlBody(fb, kRunaway), kForm);
        status = res ? res->status : -1;
    });
    EXPECT_TRUE(eventually([&] { return runningStatements(fb, database, "RDB$FIELDS D") > 0; }));
    const Clock::time_point sent = Clock::now();
    EXPECT_EQ(gateway.terminate(), 0);
    const double took = secondsSince(sent);
    runaway.join();
    // Within the grace (with room for a loaded machine), not after the
    // statement's 600 s.
    EXPECT_LT(took, 3.0 + 10.0);
    EXPECT_GT(took, 1.0); // it was given its grace
    EXPECT_EQ(status, 503);
}

/// A listening socket on 127.0.0.1 that takes connections and never says a
/// word: a database server that attaches to nothing.
class SilentServer
{
public:
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(m_fd, 8) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &length) == 0)
            m_port = ntohs(addr.sin_port);
    }
    ~SilentServer()
    {
        for (int fd : m_taken)
            ::close(fd);
        ::close(m_fd);
    }
    int port() const { return m_port; }
    /// Takes the next connection; false when none came within a minute.
    bool take()
    {
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, 60000) != 1)
            return false;
        const int fd = ::accept(m_fd, nullptr, nullptr);
        if (fd < 0)
            return false;
        m_taken.push_back(fd);
        return true;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_taken;
};

TEST(GatewayLifecycle, SigtermAnswersWorkThatNoCancelReaches)
{
    // The attach to a database server that takes the connection and never
    // says a word is beyond any cancel.
    SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    FirebirdServer &fb = FirebirdServer::shared();
    GatewayProcess gateway("StopGrace=3", "BASE=127.0.0.1/" + std::to_string(silent.port()) + ":/silent.fdb");
    ASSERT_TRUE(gateway.started()) << gateway.output();
    int status = 0;
    std::thread request([&] {
        auto res = clientOf(gateway)->Post(kSqlPath, sqlBody(fb, lookup(1001)), kForm);
        status = res ? res->status : -1;
    });
    // Not an ASSERT: the request's thread is joined either way.
    EXPECT_TRUE(silent.take()) << "the gateway never came to attach";

    EXPECT_EQ(gateway.terminate(), 0);
    request.join();
    // Answered, not cut at the exit: nothing it asked for was done.
    EXPECT_EQ(status, 503);
    EXPECT_NE(gateway.requestLog().find("refused 503 unavailable"), std::string::npos) << gateway.requestLog();
    EXPECT_NE(gateway.requestLog().find("stopped with work left running"), std::string::npos)
        << gateway.requestLog();
}

TEST(GatewayLifecycle, ARequestWhoseWorkNeverEndsIsAnswered503)
{
    // The attach to a server that never answers is beyond any cancel, and
    // the work never ends: the HTTP side answers at the answer deadline.
    SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    FirebirdServer &fb = FirebirdServer::shared();
    GatewayProcess gateway("StatementTimeout=1\nAttachWait=1",
                           "BASE=127.0.0.1/" + std::to_string(silent.port()) + ":/silent.fdb");
    ASSERT_TRUE(gateway.started()) << gateway.output();
    std::optional<httplib::Result> res;
    std::thread request([&] {
        auto c = clientOf(gateway);
        c->set_read_timeout(120, 0);
        res.emplace(c->Post(kSqlPath, sqlBody(fb, lookup(1001), fb.operatorUser(), fb.operatorPassword()), kForm));
    });
    // Not an ASSERT: the request's thread is joined either way.
    EXPECT_TRUE(silent.take()) << "the gateway never came to attach";
    request.join();
    ASSERT_TRUE(*res) << gateway.requestLog();
    EXPECT_EQ((*res)->status, 503);
    EXPECT_EQ((*res)->get_header_value("Retry-After"), "1");
    EXPECT_NE(gateway.requestLog().find("refused 503 overdue"), std::string::npos) << gateway.requestLog();

    // The gateway serves on, and counts it.
    auto c = clientOf(gateway);
    auto health = c->Get("/vevuvizuzadazu.dll/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    auto metrics = c->Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("zabros_gateway_refused_total{cause=\"overdue\"} 1"), std::string::npos)
        << metrics->body;
}

TEST(GatewayLifecycle, AStatementOnAServerGoneSilentIsCutAndAnswered)
{
    FirebirdServer &fb = FirebirdServer::shared();
    const std::string db = fb.createDatabase(true);
    LoopbackRelay link(fb.port());
    ASSERT_TRUE(link.listening());
    GatewayProcess gateway("StatementTimeout=1",
                           "BASE=127.0.0.1/" + std::to_string(link.port()) + db.substr(db.find(':')));
    ASSERT_TRUE(gateway.started()) << gateway.output();
    const std::string user = fb.operatorUser();
    const std::string password = fb.operatorPassword();
    auto first = clientOf(gateway)->Post(kSqlPath, sqlBody(fb, lookup(1001), user, password), kForm);
    ASSERT_TRUE(first);
    ASSERT_NE(first->body.find("1001"), std::string::npos) << first->body;

    // Its snapshot ends after the answer; then the attachment is idle.
    ASSERT_TRUE(eventually([&] {
        auto metrics = clientOf(gateway)->Get("/metrics");
        return metrics && metrics->body.find("zabros_gateway_attachments_idle 1\n") != std::string::npos;
    }));
    // The lookup goes out on the pooled attachment, and nothing comes back:
    // the cancels at its deadline are swallowed too, and the attachment is
    // cut. Without the cut the call waits for ever.
    link.freeze();
    auto res = clientOf(gateway)->Post(kSqlPath, sqlBody(fb, lookup(1002), user, password), kForm);
    ASSERT_TRUE(res) << gateway.requestLog();
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("Comando cancelado: passou do tempo limite de 1 s (StatementTimeout)."), std::string::npos)
        << res->body.substr(0, 300);
    // The line follows the answer.
    EXPECT_TRUE(eventually([&] { return gateway.requestLog().find("error timeout") != std::string::npos; }))
        << gateway.requestLog();
}

TEST(GatewayLifecycle, AFirebirdRestartCostsNoRequest)
{
    FirebirdServer fb; // a server of this test's own, to restart
    ASSERT_TRUE(fb.running());
    GatewayProcess gateway("Threads=8\nMaxAttachments=64", "BASE=" + fb.createDatabase(true));
    ASSERT_TRUE(gateway.started()) << gateway.output();

    auto parallel = [&](int clients) {
        std::atomic<int> ok{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < clients; ++t) {
            threads.emplace_back([&, t] {
                auto res = clientOf(gateway)->Post(kSqlPath, sqlBody(fb, lookup(1001 + t)), kForm);
                if (res && res->status == 200 && res->body.find(std::to_string(1001 + t)) != std::string::npos &&
                    res->body.find("Quor.Net") == std::string::npos)
                    ++ok;
            });
        }
        for (std::thread &t : threads)
            t.join();
        return ok.load();
    };
    // Eight attachments in the pool.
    for (int round = 0; round < 3; ++round)
        ASSERT_EQ(parallel(8), 8);

    fb.stop();
    auto login = clientOf(gateway)->Post(kLoginPath, encodeFormBody({"db=BASE", "u=SYSDBA", "p=" + fb.sysdbaPassword()}), kForm);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->body, "false") << "a pooled user while Firebird is down";
    fb.start();
    ASSERT_TRUE(fb.running());

    EXPECT_EQ(parallel(12), 12);
    EXPECT_EQ(parallel(12), 12);
    auto again = clientOf(gateway)->Post(kLoginPath, encodeFormBody({"db=BASE", "u=SYSDBA", "p=" + fb.sysdbaPassword()}), kForm);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "true");
}

TEST(GatewayLifecycle, HttpsOffersForwardSecretSuitesOnlyAndBoundsBodies)
{
    const SelfSignedCertificate tls;
    ASSERT_TRUE(tls.made()) << tls.output();
    const std::string cert = tls.certificate();
    const std::string key = tls.key();
    FirebirdServer &fb = FirebirdServer::shared();
    GatewayProcess gateway("Certificate=" + cert + "\nPrivateKey=" + key + "\nMaxBodyBytes=65536",
                           "BASE=" + fb.createDatabase(true));
    ASSERT_TRUE(gateway.started()) << gateway.output();

    // What the gateway decides, whatever this machine's OpenSSL can offer: a
    // case the local library cannot put in a hello is told, not counted. The
    // required ones are in every OpenSSL 3 build. Legacy offers lower the
    // client's own security level, so that they are made at all and the
    // gateway is the one to refuse them.
    const struct {
        std::vector<std::string> offer;
        TlsOutcome expected;
        bool required;
    } cases[] = {
        // RSA key exchange: no forward secrecy.
        {{"-tls1_2", "-cipher", "AES128-SHA:@SECLEVEL=0"}, TlsOutcome::Refused, true},
        {{"-tls1_2", "-cipher", "AES256-GCM-SHA384"}, TlsOutcome::Refused, true},
        // Anonymous: no authentication of the server.
        {{"-tls1_2", "-cipher", "aNULL:@SECLEVEL=0"}, TlsOutcome::Refused, true},
        {{"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, TlsOutcome::Refused, false},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, TlsOutcome::Accepted, true},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"}, TlsOutcome::Accepted, true},
        {{"-tls1_2", "-cipher", "DHE-RSA-AES256-GCM-SHA384"}, TlsOutcome::Accepted, false},
        {{"-tls1_3"}, TlsOutcome::Accepted, true},
    };
    for (const auto &c : cases) {
        const TlsHandshake handshake = offerTls(gateway.port(), c.offer);
        if (handshake.outcome == TlsOutcome::NotApplicable && !c.required) {
            std::cout << "not applicable: " << handshake.offer << ": " << handshake.reason << std::endl;
            continue;
        }
        EXPECT_EQ(toString(handshake.outcome), std::string(toString(c.expected)))
            << handshake.offer << ": " << handshake.reason << "\n" << handshake.output.substr(0, 1500);
    }

    // A chunked body without end over https: refused at the limit, in bounded memory.
    std::signal(SIGPIPE, SIG_IGN); // SSL_write to the closed connection
    const long before = residentKiB(gateway.pid());
    RawSocket raw(gateway.port());
    ASSERT_TRUE(raw.connected());
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, raw.fd());
    ASSERT_EQ(SSL_connect(ssl), 1);
    auto sslSend = [&](const std::string &bytes) {
        return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    };
    ASSERT_TRUE(sslSend(rawRequest("POST", kSqlPath, "Transfer-Encoding: chunked\r\n")));
    const std::string chunk = "100000\r\n" + std::string(1 << 20, 'A') + "\r\n";
    std::size_t sent = 0;
    while (sent < (512u << 20) && sslSend(chunk))
        sent += chunk.size();
    std::string answer;
    char buf[4096];
    for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;)
        answer.append(buf, static_cast<std::size_t>(n));
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    EXPECT_LT(sent, 64u << 20);
    // The answer may be lost to the reset of a client that kept sending.
    if (!answer.empty()) {
        EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
    }
    const long after = residentKiB(gateway.pid());
    EXPECT_LT(after - before, 16 * 1024) << before << " KiB -> " << after << " KiB";
}

namespace {

/// The samples of a Prometheus text exposition as Prometheus' own Python
/// (Debian's python3-prometheus-client, hence Debian's python3)
/// parser reads them: "name{label=value,...}" -> value (labels sorted).
std::map<std::string, double> parseMetrics(const std::string &text)
{
    TempDir dir;
    const std::string in = dir.file("metrics.txt");
    std::ofstream(in) << text;
    const std::string script = dir.file("parse.py");
    std::ofstream(script) << "import sys\n"
                             "from prometheus_client.parser import text_string_to_metric_families\n"
                             "for family in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
                             "    for s in family.samples:\n"
                             "        labels = ','.join(k + '=' + v for k, v in sorted(s.labels.items()))\n"
                             "        print(s.name + '{' + labels + '} ' + repr(float(s.value)))\n";
    int status = 0;
    const std::string out = run("/usr/bin/python3 '" + script + "' '" + in + "' 2>&1", status);
    std::map<std::string, double> samples;
    EXPECT_EQ(status, 0) << out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t blank = line.rfind(' ');
        if (blank != std::string::npos)
            samples[line.substr(0, blank)] = std::atof(line.c_str() + blank + 1);
    }
    return samples;
}

} // namespace

// A statement of a good login that the engine refuses for want of a right is
// no refused login: counted under its own cause, and answered at once.
TEST(GatewayLifecycle, MetricsTellARefusedLoginFromAStatementWithoutItsRight)
{
    FirebirdServer &fb = FirebirdServer::shared();
    GatewayProcess gateway("", "BASE=" + fb.createDatabase(true));
    ASSERT_TRUE(gateway.started()) << gateway.output();
    auto c = clientOf(gateway);
    const auto asOperator = [&](const std::string &password, const std::string &statement) {
        return c->Post(kSqlPath,
                       encodeFormBody({"z=false", "db=BASE", "u=" + fb.operatorUser(), "p=" + password, "q=" + statement}),
                       kForm);
    };
    for (const char *statement : {"DELETE FROM PRODUTOS WHERE 1 = 0", "UPDATE MONTAGENS SET QUANT = 0 WHERE 1 = 0"}) {
        auto res = asOperator(fb.operatorPassword(), statement);
        ASSERT_TRUE(res);
        EXPECT_NE(res->body.find("no permission for"), std::string::npos) << res->body;
    }
    ASSERT_TRUE(asOperator("errada", "SELECT 1 FROM RDB$DATABASE"));
    ASSERT_TRUE(c->Post(kLoginPath, encodeFormBody({"db=BASE", "u=SYSDBA", "p=errada"}), kForm));

    auto res = c->Get("/metrics");
    ASSERT_TRUE(res);
    std::map<std::string, double> m = parseMetrics(res->body);
    EXPECT_EQ(m["zabros_gateway_refused_total{cause=login_refused}"], 2) << res->body;
    ASSERT_TRUE(m.count("zabros_gateway_refused_total{cause=no_permission}")) << res->body;
    EXPECT_EQ(m["zabros_gateway_refused_total{cause=no_permission}"], 2) << res->body;
}

TEST(GatewayLifecycle, MetricsCountWhatWasAsked)
{
    FirebirdServer &fb = FirebirdServer::shared();
    // The runaway meets its statement timeout; every other request is over
    // in a fraction of it, however loaded the machine.
    GatewayProcess gateway("MaxBodyBytes=4096\nStatementTimeout=10\nIoTimeout=2", "BASE=" + fb.createDatabase(true));
    ASSERT_TRUE(gateway.started()) << gateway.output();
    auto c = clientOf(gateway);

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(c->Post(kSqlPath, sqlBody(fb, lookup(1001 + i)), kForm));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(c->Post(kSqlPath, sqlBody(fb, "SELECT * FROM NAO_EXISTE"), kForm));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(c->Post(kLoginPath, encodeFormBody({"db=BASE", "u=SYSDBA", "p=errada"}), kForm));
    ASSERT_TRUE(c->Post(kSqlPath, encodeFormBody({"z=false", "db=OUTRA", "u=SYSDBA", "p=x", "q=SELECT 1 FROM RDB$DATABASE"}), kForm));
    ASSERT_TRUE(c->Post(kSqlPath, "db=%ZZ&q=1&", kForm));
    ASSERT_TRUE(c->Post(kSqlPath, std::string(5000, 'a'), kForm));
    ASSERT_TRUE(c->Post(kSqlPath, sqlBody(fb, kRunaway), kForm));
    {
        RawSocket raw(gateway.port());
        raw.send(rawRequest("POST", kSqlPath, "Content-Length: +1\r\n", "x"));
        raw.readUntilClosed(5s);
    }
    {
        RawSocket slow(gateway.port());
        slow.send(rawRequest("POST", kSqlPath, "Content-Length: 10\r\n", "abc"));
        slow.readUntilClosed(10s); // the I/O timeout (2 s) passes
    }
    auto health = c->Get(kHealthPath);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "ok");

    auto res = c->Get("/metrics");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_NE(res->get_header_value("Content-Type").find("text/plain; version=0.0.4"), std::string::npos);
    std::map<std::string, double> m = parseMetrics(res->body);
    ASSERT_FALSE(m.empty()) << res->body;

    const struct {
        std::string sample;
        double value;
    } expected[] = {
        {"zabros_gateway_requests_total{kind=sql,outcome=ok}", 3},
        {"zabros_gateway_requests_total{kind=sql,outcome=error}", 2},
        {"zabros_gateway_requests_total{kind=sql,outcome=timeout}", 1},
        {"zabros_gateway_requests_total{kind=sql,outcome=unknown_database}", 1},
        {"zabros_gateway_requests_total{kind=sql,outcome=bad_request}", 1},
        {"zabros_gateway_requests_total{kind=login,outcome=refused}", 2},
        {"zabros_gateway_requests_total{kind=health,outcome=ok}", 1},
        {"zabros_gateway_refused_total{cause=body_too_large}", 1},
        {"zabros_gateway_refused_total{cause=malformed}", 2},
        {"zabros_gateway_refused_total{cause=timed_out}", 1},
        {"zabros_gateway_refused_total{cause=unknown_database}", 1},
        {"zabros_gateway_refused_total{cause=login_refused}", 2},
        {"zabros_gateway_refused_total{cause=statement_timeout}", 1},
        {"zabros_gateway_request_duration_seconds_count{kind=sql}", 8},
        {"zabros_gateway_request_duration_seconds_bucket{kind=sql,le=+Inf}", 8},
        {"zabros_gateway_request_duration_seconds_count{kind=login}", 2},
    };
    for (const auto &e : expected) {
        ASSERT_TRUE(m.count(e.sample)) << e.sample << " not in\n" << res->body;
        EXPECT_EQ(m[e.sample], e.value) << e.sample;
    }
    // The runaway took its ten seconds: in the buckets past 10 s only.
    EXPECT_EQ(m["zabros_gateway_request_duration_seconds_bucket{kind=sql,le=5}"], 7);
    EXPECT_EQ(m["zabros_gateway_request_duration_seconds_bucket{kind=sql,le=10}"], 7);
    // The cancelled runaway's attachment is not pooled again; the lookups' is.
    ASSERT_TRUE(m.count("zabros_gateway_attachments_open{}")) << res->body;
    EXPECT_EQ(m["zabros_gateway_attachments_open{}"], 0);
    ASSERT_TRUE(c->Post(kSqlPath, sqlBody(fb, lookup(1001)), kForm));
    // A lookup's attachment goes back to the pool just after its answer.
    for (int i = 0; i < 200; ++i) {
        auto later = c->Get("/metrics");
        ASSERT_TRUE(later);
        m = parseMetrics(later->body);
        if (m["zabros_gateway_attachments_idle{}"] == 1)
            break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(m["zabros_gateway_attachments_open{}"], 1);
    EXPECT_EQ(m["zabros_gateway_attachments_idle{}"], 1);
    EXPECT_EQ(m["zabros_gateway_requests_total{kind=sql,outcome=ok}"], 4);
    EXPECT_GE(m["zabros_gateway_requests_total{kind=metrics,outcome=ok}"], 2);
}

TEST(GatewayLifecycle, HealthNeedsNoDatabaseAndMetricsOnlyTheAllowed)
{
    GatewayProcess gateway("MetricsAllow=10.0.0.0/8, fd00::/8", "BASE=127.0.0.1/1:/nowhere.fdb");
    ASSERT_TRUE(gateway.started()) << gateway.output();
    auto c = clientOf(gateway);
    auto health = c->Get(kHealthPath);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "ok");
    auto head = c->Head(kHealthPath);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    auto posted = c->Post(kHealthPath, "x", kForm);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 405);
    auto metrics = c->Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 403);
    EXPECT_EQ(metrics->body.find("zabros_gateway"), std::string::npos);

    GatewayProcess open("MetricsAllow=*", "BASE=127.0.0.1/1:/nowhere.fdb");
    ASSERT_TRUE(open.started()) << open.output();
    auto anyone = clientOf(open)->Get("/metrics");
    ASSERT_TRUE(anyone);
    EXPECT_EQ(anyone->status, 200);

    // Logged like any other request, each after its answer.
    const std::string log = gateway.requestLogAfter(0, 5);
    for (const char *line : {" db=- kind=health rows=0 ms=", " db=- kind=metrics rows=0 ms="})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    for (const char *outcome : {" ok\n", " refused method\n", " refused not-allowed\n"})
        EXPECT_NE(log.find(outcome), std::string::npos) << outcome << "\n" << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log; // the start's line, then four
    const std::string openLog = open.requestLogAfter(0, 2);
    EXPECT_NE(openLog.find(" kind=metrics rows=0 ms="), std::string::npos) << openLog;
}

TEST(GatewayLifecycle, OnlyATrustedProxyNamesTheClientOfTheLog)
{
    GatewayProcess behind("TrustedProxies=127.0.0.1\nMetricsAllow=10.0.0.0/8", "BASE=127.0.0.1/1:/nowhere.fdb");
    GatewayProcess direct("", "BASE=127.0.0.1/1:/nowhere.fdb");
    ASSERT_TRUE(behind.started()) << behind.output();
    ASSERT_TRUE(direct.started()) << direct.output();
    const std::string body = encodeFormBody({"z=false", "db=OUTRA", "u=SYSDBA", "p=x", "q=SELECT 1 FROM RDB$DATABASE"});
    // The client the log names for a request with these X-Forwarded-For lines.
    auto logged = [&](GatewayProcess &gateway, const std::vector<std::string> &forwarded) {
        httplib::Headers headers;
        for (const std::string &value : forwarded)
            headers.emplace("X-Forwarded-For", value);
        const std::size_t before = gateway.requestLog().size();
        EXPECT_TRUE(clientOf(gateway)->Post(kSqlPath, headers, body, kForm));
        const std::string line = gateway.requestLogAfter(before, 1);
        const std::size_t at = line.find(" client=");
        return at == std::string::npos ? line : line.substr(at + 8, line.find(' ', at + 8) - at - 8);
    };
    const struct {
        std::vector<std::string> forwarded;
        std::string client;
    } cases[] = {
        {{}, "127.0.0.1"},
        {{"203.0.113.9"}, "203.0.113.9"},
        {{"198.51.100.1, 203.0.113.7"}, "203.0.113.7"}, // the last: the one the proxy saw
        {{"198.51.100.2", "203.0.113.8"}, "203.0.113.8"},
        {{"::ffff:203.0.113.5"}, "203.0.113.5"},
        {{"2001:db8::1"}, "2001:db8::1"},
        {{"junk"}, "127.0.0.1"},
        {{"203.0.113.9 evil"}, "127.0.0.1"},
        {{"203.0.113.9,"}, "127.0.0.1"},
    };
    for (const auto &c : cases) {
        const std::string what = c.forwarded.empty() ? "(none)" : c.forwarded.back();
        EXPECT_EQ(logged(behind, c.forwarded), c.client) << what;
        // From a peer not listed, the header counts for nothing.
        EXPECT_EQ(logged(direct, c.forwarded), "127.0.0.1") << what;
    }

    // Access is the connection's own address, whatever the header says.
    auto metrics = clientOf(behind)->Get("/metrics", httplib::Headers{{"X-Forwarded-For", "10.0.0.1"}});
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 403);

    GatewayProcess wrong("TrustedProxies=nginx.local", "BASE=127.0.0.1/1:/nowhere.fdb");
    EXPECT_FALSE(wrong.started());
    EXPECT_NE(wrong.output().find("[Server] TrustedProxies: not an address or network: nginx.local"),
              std::string::npos)
        << wrong.output();
}

} // namespace zabros::test
