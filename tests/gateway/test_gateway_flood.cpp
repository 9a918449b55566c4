// A flood of logins against the real gateway and the private Firebird
// server: the attach queue is fair between clients, bounded in length and
// in wait, and the bodies held by requests not yet answered are bounded.
// The clients are told apart by the X-Forwarded-For of a trusted proxy; the
// one attach thread is held by a statement waiting for a row the test has
// locked, so that the order is decided by the queue alone.

#include "GatewayProcess.h"
#include "RawHttp.h"
#include "RowLock.h"

#include "dataaccess/FormBody.h"

#include "support/FirebirdServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zabros::test {

namespace {

using namespace std::chrono_literals;

constexpr const char *kFlood = "10.6.6.6";
constexpr int kLocked = 1001;

/// A gateway with one thread of each kind in front of a demo database, whose
/// clients are named by X-Forwarded-For; `extra` adds settings.
class GatewayFlood : public ::testing::Test
{
protected:
    void start(const std::string &extra = {})
    {
        FirebirdServer &fb = FirebirdServer::shared();
        m_database = fb.createDatabase(true);
        m_gateway = std::make_unique<GatewayProcess>(
            std::string("Threads=1\nTrustedProxies=127.0.0.1\nStatementTimeout=600\nIoTimeout=600\n") +
                (extra.find("AttachWait") == std::string::npos ? "AttachWait=600\n" : "") + extra,
            "BASE=" + m_database);
        ASSERT_TRUE(m_gateway->started()) << m_gateway->output();
    }

    static std::string password() { return FirebirdServer::shared().sysdbaPassword(); }

    /// A request sent as `client` on a connection of its own, its answer not yet read.
    std::unique_ptr<RawSocket> send(const std::string &client, const std::string &path, const std::string &body)
    {
        auto raw = std::make_unique<RawSocket>(m_gateway->port());
        EXPECT_TRUE(raw->connected());
        raw->send(rawRequest("POST", path,
                             "X-Forwarded-For: " + std::string(client) + "\r\nContent-Type: " + kForm +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
                             body));
        return raw;
    }
    std::unique_ptr<RawSocket> login(const std::string &client, const std::string &pw)
    {
        return send(client, kLoginPath, encodeFormBody({"db=BASE", "u=SYSDBA", "p=" + pw}));
    }
    static RawAnswer answerOf(RawSocket &raw)
    {
        raw.readAnswers(1, 60s);
        const std::vector<RawAnswer> answers = answersIn(raw.received());
        return answers.empty() ? RawAnswer{} : answers.front();
    }

    long gauge(const std::string &name) const { return gaugeOf(m_gateway->port(), name); }
    /// Waits for a gauge to reach a value (the requests have got there).
    bool gaugeReaches(const std::string &name, long value) const
    {
        return test::gaugeReaches(m_gateway->port(), name, [value](long v) { return v == value; });
    }

    /// The one attach thread waits on the locked row (a request of its own
    /// client, "10.1.0.1"), until the lock is released.
    std::unique_ptr<RawSocket> holdTheAttachThread(RowLock &)
    {
        auto gate = send("10.1.0.1", kSqlPath,
                         encodeFormBody({"z=false", "db=BASE", "u=SYSDBA", "p=" + password(),
                                         "q=" + RowLock::waitingUpdate(kLocked)}));
        EXPECT_TRUE(gaugeReaches("zabros_gateway_attachments_open", 1));
        return gate;
    }

    /// The clients of the log lines written past `from`, in order.
    /// The clients of the first `lines` requests logged after `from`, in
    /// the log's order; the test's own looks at /metrics (logged too) left
    /// out.
    std::vector<std::string> clientsLogged(std::size_t from, int lines)
    {
        std::vector<std::string> out;
        for (int wanted = lines;; ++wanted) {
            std::istringstream in(m_gateway->requestLogAfter(from, wanted));
            out.clear();
            int read = 0;
            for (std::string line; std::getline(in, line); ++read) {
                const std::size_t at = line.find(" client=");
                if (at != std::string::npos && line.find(" kind=metrics ") == std::string::npos
                    && line.find(" kind=health ") == std::string::npos)
                    out.push_back(line.substr(at + 8, line.find(' ', at + 8) - at - 8));
            }
            // Fewer lines than asked for: the wait for them ended.
            if (out.size() >= static_cast<std::size_t>(lines) || read < wanted)
                return out;
        }
    }

    std::string m_database;
    std::unique_ptr<GatewayProcess> m_gateway;
};

} // namespace

TEST_F(GatewayFlood, AClientWhoseLoginsFailWaitsBehindOtherUsers)
{
    start();
    // The flood has shown itself: one refused login.
    EXPECT_EQ(answerOf(*login(kFlood, "errada")).body, "false");

    RowLock lock(m_database, password(), kLocked);
    auto gate = holdTheAttachThread(lock);
    const std::size_t from = m_gateway->requestLog().size();
    std::vector<std::unique_ptr<RawSocket>> flood;
    for (int i = 0; i < 3; ++i)
        flood.push_back(login(kFlood, "errada-" + std::to_string(i)));
    ASSERT_TRUE(gaugeReaches("zabros_gateway_jobs_queued", 3));
    // Another user, the last to come.
    auto user = login("10.2.0.2", password());
    ASSERT_TRUE(gaugeReaches("zabros_gateway_jobs_queued", 4));
    lock.release();

    EXPECT_EQ(answerOf(*gate).body, "OK 1");
    EXPECT_EQ(answerOf(*user).body, "true");
    for (auto &f : flood)
        EXPECT_EQ(answerOf(*f).body, "false");
    // First in first out would have logged the user last.
    EXPECT_EQ(clientsLogged(from, 5),
              (std::vector<std::string>{"10.1.0.1", "10.2.0.2", kFlood, kFlood, kFlood}));
}

TEST_F(GatewayFlood, AFullAttachQueueRefusesTheFloodNotTheOthers)
{
    start("AttachQueue=2");
    EXPECT_EQ(answerOf(*login(kFlood, "errada")).body, "false");
    RowLock lock(m_database, password(), kLocked);
    auto gate = holdTheAttachThread(lock);

    // One after the other: two connections' requests may reach the queue
    // in either order.
    auto f1 = login(kFlood, "errada-1");
    ASSERT_TRUE(gaugeReaches("zabros_gateway_jobs_queued", 1));
    auto f2 = login(kFlood, "errada-2");
    ASSERT_TRUE(gaugeReaches("zabros_gateway_jobs_queued", 2));
    // No room: refused at once, while the thread is still held.
    const RawAnswer full = answerOf(*login(kFlood, "errada-3"));
    EXPECT_EQ(full.status, 503);
    EXPECT_NE(full.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << full.head;
    // Another user takes the place of the flood's newest request.
    auto user = login("10.2.0.2", password());
    const RawAnswer evicted = answerOf(*f2);
    EXPECT_EQ(evicted.status, 503);
    EXPECT_NE(evicted.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << evicted.head;

    lock.release();
    EXPECT_EQ(answerOf(*gate).body, "OK 1");
    EXPECT_EQ(answerOf(*user).body, "true");
    EXPECT_EQ(answerOf(*f1).body, "false");
    const std::string log = m_gateway->requestLog();
    EXPECT_NE(log.find("refused attach-queue-full"), std::string::npos) << log;
    EXPECT_EQ(gauge("zabros_gateway_refused_total{cause=\"attach_queue_full\"}"), 2);
    EXPECT_EQ(log.find("refused attach-wait"), std::string::npos) << log;
}

TEST_F(GatewayFlood, ARequestThatWaitsPastAttachWaitIsRefused)
{
    start("AttachWait=1");
    RowLock lock(m_database, password(), kLocked);
    auto gate = holdTheAttachThread(lock);
    // Answered while the thread is still held: the wait has a deadline.
    const RawAnswer late = answerOf(*login("10.2.0.2", password()));
    EXPECT_EQ(late.status, 503);
    EXPECT_NE(late.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << late.head;
    EXPECT_EQ(gauge("zabros_gateway_jobs_queued"), 0);
    lock.release();
    EXPECT_EQ(answerOf(*gate).body, "OK 1");
    EXPECT_NE(m_gateway->requestLog().find("refused attach-wait"), std::string::npos);
    EXPECT_EQ(gauge("zabros_gateway_refused_total{cause=\"attach_wait\"}"), 1);
}

TEST_F(GatewayFlood, RequestsAreRefusedBeforeTheirBodiesOnceTheHeldBytesAreAtTheLimit)
{
    constexpr std::size_t kBody = 50000; // Firebird 3 takes statements of up to 64 KB
    auto padded = [&](const std::string &pw) {
        std::string body = encodeFormBody({"z=false", "db=BASE", "u=SYSDBA", "p=" + pw,
                                           "q=SELECT 1 FROM RDB$DATABASE /*" + std::string(kBody, 'x') + "*/"});
        return body;
    };
    // Two bodies of 50 KB wait behind the held thread: with its own, the
    // whole of the limit.
    const std::size_t gateBody = encodeFormBody({"z=false", "db=BASE", "u=SYSDBA", "p=" + password(),
                                                 "q=" + RowLock::waitingUpdate(kLocked)})
                                     .size();
    const std::size_t limit = gateBody + 2 * padded("errada-0").size();
    start("MaxBodyBytes=65536\nMaxQueuedBytes=" + std::to_string(limit));
    RowLock lock(m_database, password(), kLocked);
    auto gate = holdTheAttachThread(lock);

    std::vector<std::unique_ptr<RawSocket>> queued;
    // One after the other: both come through one address, whose bodies
    // arriving at once hold a share of the limit only.
    for (int i = 0; i < 2; ++i) {
        queued.push_back(send("10.3.0." + std::to_string(i), kSqlPath, padded("errada-" + std::to_string(i))));
        ASSERT_TRUE(gaugeReaches("zabros_gateway_jobs_queued", i + 1));
    }
    EXPECT_EQ(gauge("zabros_gateway_body_bytes_held"), static_cast<long>(limit));

    // A third: the head alone is enough for the 503; its body is never asked for.
    RawSocket third(m_gateway->port());
    ASSERT_TRUE(third.send(rawRequest("POST", kSqlPath,
                                      std::string("Content-Type: ") + kForm + "\r\nContent-Length: " +
                                          std::to_string(padded("x").size()) + "\r\n")));
    const RawAnswer refused = answerOf(third);
    EXPECT_EQ(refused.status, 503);
    EXPECT_TRUE(refused.closes()) << refused.head;
    EXPECT_NE(refused.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << refused.head;
    // A request without a body still gets through.
    httplib::Client health("127.0.0.1", m_gateway->port());
    auto ok = health.Get(kHealthPath);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);

    lock.release();
    EXPECT_EQ(answerOf(*gate).body, "OK 1");
    for (auto &q : queued)
        EXPECT_EQ(answerOf(*q).status, 200);
    // Answered, they hold nothing: a body of the same size is taken again.
    const RawAnswer again = answerOf(*send("10.3.0.9", kSqlPath, padded(password())));
    EXPECT_EQ(again.status, 200);
    EXPECT_NE(again.body.find("<ROWDATA>"), std::string::npos) << again.body;
    EXPECT_NE(m_gateway->requestLog().find("refused 503 queued_bytes"), std::string::npos);
    EXPECT_EQ(gauge("zabros_gateway_refused_total{cause=\"queued_bytes\"}"), 1);
}

TEST_F(GatewayFlood, SlowWritersHoldWhatTheySentNotWhatTheyAnnounce)
{
    start();
    // 70 connections, from addresses of their own, announce a body of
    // 1 MiB each (70 MiB, past the 64 MiB of MaxQueuedBytes) and send a few
    // bytes of it.
    const std::string prefix = "z=false&db=BASE&u=SYSDBA&p=";
    std::vector<std::unique_ptr<RawSocket>> slow;
    for (int i = 0; i < 70; ++i) {
        const std::string from = "127.0.1." + std::to_string(10 + i);
        slow.push_back(std::make_unique<RawSocket>(m_gateway->port(), from.c_str()));
        ASSERT_TRUE(slow.back()->send(rawRequest(
            "POST", kSqlPath, std::string("Content-Type: ") + kForm + "\r\nContent-Length: 1048576\r\n", prefix)));
    }
    ASSERT_TRUE(test::gaugeReaches(m_gateway->port(), "zabros_gateway_body_bytes_held",
                                   [&](long v) { return v == static_cast<long>(70 * prefix.size()); }));

    // Everybody else's lookups are answered meanwhile.
    httplib::Client client("127.0.0.1", m_gateway->port());
    client.set_read_timeout(120, 0);
    for (int i = 0; i < 27; ++i) {
        auto res = client.Post(kSqlPath,
                               encodeFormBody({"z=false", "db=BASE", "u=SYSDBA", "p=" + password(),
                                               "q=SELECT NOME FROM PRODUTOS WHERE CODIGO = " + std::to_string(1001 + i % 5)}),
                               kForm);
        ASSERT_TRUE(res) << i;
        EXPECT_EQ(res->status, 200) << i << ": " << res->body;
        EXPECT_NE(res->body.find("<ROWDATA>"), std::string::npos) << res->body;
    }
    // The slow writers are still there, their bodies unfinished.
    EXPECT_GE(gauge("zabros_gateway_connections_open"), 70);
    EXPECT_EQ(gauge("zabros_gateway_refused_total{cause=\"queued_bytes\"}"), 0);
}

TEST_F(GatewayFlood, BodiesArrivingFromOneAddressHoldItsShareOnly)
{
    // A share of a quarter of 256 KiB: one body of 64 KiB at most arriving
    // from one address at once.
    start("MaxBodyBytes=65536\nMaxQueuedBytes=262144");
    const std::string prefix = "z=false&db=BASE&u=SYSDBA&p=" + password() + "&q=SELECT+1+FROM+RDB%24DATABASE+%2F*";
    const std::string part = prefix + std::string(40000 - prefix.size(), 'x');
    const auto sending = [&](const char *from) {
        auto raw = std::make_unique<RawSocket>(m_gateway->port(), from);
        EXPECT_TRUE(raw->send(rawRequest("POST", kSqlPath,
                                         std::string("Content-Type: ") + kForm + "\r\nContent-Length: 60000\r\n", part)));
        return raw;
    };
    auto first = sending("127.0.2.5");
    ASSERT_TRUE(test::gaugeReaches(m_gateway->port(), "zabros_gateway_body_bytes_held",
                                   [](long v) { return v == 40000; }));
    // The same address's second large body passes its share as it arrives.
    auto second = sending("127.0.2.5");
    const RawAnswer refused = answerOf(*second);
    EXPECT_EQ(refused.status, 503);
    EXPECT_TRUE(refused.closes()) << refused.head;
    // Another address's is taken, and so is the first one's once it is whole.
    auto other = sending("127.0.2.6");
    ASSERT_TRUE(test::gaugeReaches(m_gateway->port(), "zabros_gateway_body_bytes_held",
                                   [](long v) { return v == 80000; }));
    const std::string rest = std::string(60000 - 40000 - 2, 'x') + "*/";
    ASSERT_TRUE(first->send(rest));
    ASSERT_TRUE(other->send(rest));
    EXPECT_EQ(answerOf(*first).status, 200);
    EXPECT_EQ(answerOf(*other).status, 200);
    EXPECT_EQ(gauge("zabros_gateway_refused_total{cause=\"queued_bytes\"}"), 1);
    EXPECT_TRUE(test::gaugeReaches(m_gateway->port(), "zabros_gateway_body_bytes_held", [](long v) { return v == 0; }));
}

} // namespace zabros::test
