#include "GatewayProcess.h"
#include "RawHttp.h"

#include "dataaccess/FormBody.h"

#include "support/FirebirdServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zabros::test {

namespace {

// Both constants go into the gateway's settings and also size the requests below, so the tests
// follow when a value is changed here.
constexpr int kThreads = 4;
constexpr int kMaxBody = 4096;

// Gives 0 for an answer that is empty, cut short or not HTTP/1.x. "HTTP/1." plus the minor version
// and a space take nine characters, so the code is read from offset 9. Callers must remember the
// 0: it fails a check for 413 or 400 but passes a check for "not 200".
int statusOf(const std::string &answer)
{
    // "HTTP/1.1 413 Payload Too Large"
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12)
        return 0;
    return std::atoi(answer.substr(9, 3).c_str());
}

/// One gateway, with small limits and a short I/O timeout, in front of one
/// database of the private server for the whole suite.
class GatewayAttack : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        FirebirdServer &fb = FirebirdServer::shared();
        // IoTimeout is what ends the slow clients' connections in the test further down; the other
        // tests only need it not to cut off a normal request.
        s_gateway = new GatewayProcess("Threads=" + std::to_string(kThreads) + "\nMaxBodyBytes=" +
                                           std::to_string(kMaxBody) + "\nIoTimeout=2",
                                       "BASE=" + fb.createDatabase(true));
    }
    static void TearDownTestSuite()
    {
        delete s_gateway;
        s_gateway = nullptr;
    }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a gateway that did not
    // start is reported with its own output instead of as a series of connection errors.
    void SetUp() override { ASSERT_TRUE(s_gateway->started()) << s_gateway->output(); }

    static GatewayProcess &gateway() { return *s_gateway; }
    static std::string password() { return FirebirdServer::shared().sysdbaPassword(); }

    // Each call builds a new client, so no connection or error state passes from one request to
    // the next.
    static std::unique_ptr<httplib::Client> client()
    {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", gateway().port());
        // Generous: a request may wait for a worker that a slow client holds.
        c->set_read_timeout(60, 0);
        c->set_connection_timeout(60, 0);
        return c;
    }

    /// A statement request that must succeed: the gateway still serves.
    static void expectServing()
    {
        // The update sets the column to its own value, so it can be repeated after any test
        // without changing the data. It needs the row with CODIGO 1001 to exist. A failed ASSERT
        // here returns only from this helper, and the calling test goes on.
        auto res = client()->Post(kSqlPath,
                                  encodeFormBody({"z=false", "db=BASE", "u=SYSDBA", "p=" + password(),
                                                  "q=UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL WHERE CODIGO = 1001"}),
                                  kForm);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "OK 1");
    }

    static GatewayProcess *s_gateway;
};

GatewayProcess *GatewayAttack::s_gateway = nullptr;

// Each header passed in must bring its own CRLF, since only the blank line is added here. No
// Content-Length is worked out, which lets a caller declare one that disagrees with the body.
// "Connection: close" lets the reader wait for the end of the connection instead of parsing the
// answer.
std::string rawPost(const std::string &path, const std::string &headers, const std::string &body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

} // namespace

TEST_F(GatewayAttack, BodiesOverTheLimitAreRefused)
{
    // The password is put in without form encoding, so it must hold no character that a form
    // treats specially. The length of this prefix is subtracted from the limit below to fill the
    // bodies to exactly 4097 and 4096 bytes, so it must stay shorter than the limit.
    const std::string fields = "z=false&db=BASE&u=SYSDBA&p=" + password() + "&q=";
    const struct {
        const char *what;
        std::string request;
    } cases[] = {
        {"one byte over", rawPost(kSqlPath, "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                                std::to_string(kMaxBody + 1) + "\r\n",
                                  fields + std::string(kMaxBody + 1 - fields.size(), 'A'))},
        {"a length far over and no body", rawPost(kSqlPath, "Content-Length: 1000000000000\r\n", "")},
        {"a length that overflows", rawPost(kSqlPath, "Content-Length: 99999999999999999999999\r\n", "")},
        {"chunks adding up past the limit",
         rawPost(kSqlPath, "Transfer-Encoding: chunked\r\n",
                 [] {
                     // Eight chunks of 0x400 (1024) bytes make 8192, twice the limit, though each
                     // chunk alone is well under it. With no Content-Length to judge by, the
                     // gateway has to add up what arrives: four chunks reach 4096 and the fifth
                     // passes it.
                     std::string chunks;
                     for (int i = 0; i < 8; ++i)
                         chunks += "400\r\n" + std::string(0x400, 'B') + "\r\n";
                     return chunks + "0\r\n\r\n";
                 }())},
    };
    for (const auto &c : cases) {
        RawSocket raw(gateway().port());
        ASSERT_TRUE(raw.connected());
        raw.send(c.request);
        raw.readUntilClosed(std::chrono::seconds(30));
        const std::string answer = raw.received();
        const int status = statusOf(answer);
        // Refused with 413, or with 400 where the length itself does not parse;
        // never run.
        EXPECT_TRUE(status == 413 || status == 400) << c.what << ": " << answer.substr(0, 80);
    }
    // Exactly the limit is accepted.
    auto res = client()->Post(kSqlPath, fields + std::string(kMaxBody - fields.size(), ' '), kForm);
    // Only the status matters here, because q holds nothing but spaces.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    expectServing();
}

TEST_F(GatewayAttack, MalformedFormsAreBadRequests)
{
    // The explicit length 4 keeps the null bytes; without it the string would end at the first one
    // and be empty. The last body is exactly at the size limit, so it must be refused for its
    // content with 400, not for its size.
    const std::string bodies[] = {
        "z=false&db=BASE&u=SYSDBA&p=x&q=SELECT+%", "z=false&db=BASE&q=%G0&", "db=%%&q=1",
        "z=false&u=SYSDBA&p=x&q=SELECT+1+FROM+RDB%24DATABASE&", "z=false&db=BASE&u=SYSDBA&p=x&",
        std::string("\0\0\0\0", 4), "%", "&&&&", std::string(kMaxBody, '%'),
    };
    for (const std::string &body : bodies) {
        auto res = client()->Post(kSqlPath, body, kForm);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << body.substr(0, 40);
    }
    for (const std::string body : {"db=%", "u=%ZZ&db=BASE"}) {
        auto res = client()->Post(kLoginPath, body, kForm);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << body;
    }
    // Not HTTP at all, and a request line without end: closed, nothing served.
    for (const std::string junk : {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", "GARBAGE\r\n\r\n",
                                   "POST /vevuvizuzadazu.dll/sql HTTP/9.9\r\n\r\n"}) {
        RawSocket raw(gateway().port());
        raw.send(junk);
        raw.readUntilClosed(std::chrono::seconds(30));
        const std::string answer = raw.received();
        // A connection closed without any answer gives status 0 and passes too.
        EXPECT_NE(statusOf(answer), 200) << answer;
    }
    expectServing();
}

TEST_F(GatewayAttack, UnknownPathsAreNotFound)
{
    const std::string paths[] = {
        "/", "/vevuvizuzadazu.dll", "/vevuvizuzadazu.dll/", "/vevuvizuzadazu.dll/SQL", "/vevuvizuzadazu.dll/sql/",
        "/vevuvizuzadazu.dll/sql/../login", "/outro.dll/sql", "/vevuvizuzadazu.dll/sql%00", "//vevuvizuzadazu.dll/sql",
        "/VEVUVIZUZADAZU.DLL/sql", "/vevuvizuzadazu.dll/sqlx", "/" + std::string(2000, 'a'),
    };
    // The form and password are valid, so a 404 can only come from the path. The list varies case,
    // slashes and suffixes around the real path, which requires an exact match.
    const std::string body = encodeFormBody({"z=false", "db=BASE", "u=SYSDBA", "p=" + password(), "q=SELECT 1 FROM RDB$DATABASE"});
    for (const std::string &path : paths) {
        auto res = client()->Post(path, body, kForm);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
    for (const char *path : {kSqlPath, kLoginPath}) {
        auto get = client()->Get(path);
        ASSERT_TRUE(get);
        EXPECT_NE(get->status, 200) << path;
    }
    expectServing();
}

TEST_F(GatewayAttack, UnknownDatabasesAndWrongPasswordsAreRefusedEveryTime)
{
    const std::string names[] = {
        "OUTRA", "", "BASE ", "BASE\n", "/tmp/x.fdb", "localhost:/etc/passwd", "127.0.0.1/3050:BASE",
        "../BASE", "BASE;", std::string(1000, 'B'),
    };
    for (const std::string &db : names) {
        auto login = client()->Post(kLoginPath, encodeFormBody({"db=" + db, "u=SYSDBA", "p=" + password()}), kForm);
        ASSERT_TRUE(login) << db;
        EXPECT_EQ(login->body, "false") << db;
        auto sql = client()->Post(kSqlPath,
                                  encodeFormBody({"z=false", "db=" + db, "u=SYSDBA", "p=" + password(),
                                                  "q=SELECT 1 FROM RDB$DATABASE"}),
                                  kForm);
        ASSERT_TRUE(sql) << db;
        EXPECT_NE(sql->body.find("<TITLE>Quor.Net</TITLE>"), std::string::npos) << db;
    }
    // Password guessing gets nowhere and locks nobody out: the fourth
    // failure in a row is refused by the gateway itself (503), before
    // Firebird would start to delay every login of the gateway's address.
    for (int i = 0; i < 2; ++i) {
        const std::string guess = "guess" + std::to_string(i);
        auto login = client()->Post(kLoginPath, encodeFormBody({"db=BASE", "u=SYSDBA", "p=" + guess}), kForm);
        ASSERT_TRUE(login);
        EXPECT_EQ(login->body, "false") << guess;
        auto sql = client()->Post(kSqlPath,
                                  encodeFormBody({"z=true", "db=BASE", "u=SYSDBA", "p=" + guess,
                                                  "q=SELECT CODIGO FROM PRODUTOS"}),
                                  kForm);
        ASSERT_TRUE(sql);
        EXPECT_EQ(sql->status, i == 0 ? 500 : 503) << guess;
    }
    // The right password is taken again once the failures are a few
    // seconds old (503 with Retry-After meanwhile, never "false").
    bool loggedIn = false;
    for (int i = 0; i < 600 && !loggedIn; ++i) {
        auto login = client()->Post(kLoginPath, encodeFormBody({"db=BASE", "u=SYSDBA", "p=" + password()}), kForm);
        ASSERT_TRUE(login);
        ASSERT_TRUE(login->body == "true" || login->status == 503) << login->status << " " << login->body;
        loggedIn = login->body == "true";
        if (!loggedIn)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(gateway().requestLog().find("guess"), std::string::npos);
    expectServing();
}

TEST_F(GatewayAttack, SlowClientsAreCutOffAndOthersServedMeanwhile)
{
    // More clients than workers, each sending its request a byte a second:
    // a request of this length would take them over a minute.
    const std::string request = rawPost(kSqlPath, "Content-Length: 20\r\n", "z=false&db=BASE&q=1&");
    // Six clients for four workers: even with a worker held by each of four, two more are still
    // waiting ahead of the normal request.
    constexpr int kSlow = kThreads + 2;
    std::atomic<int> started{0};
    std::atomic<int> cutOff{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.emplace_back([&] {
            RawSocket raw(gateway().port());
            if (!raw.connected())
                return;
            // Counted only once connected, so the main thread goes on when the six connections
            // stand.
            ++started;
            for (std::size_t b = 0; b < request.size(); ++b) {
                // The one-second read both paces the sending and notices the close: true means the
                // gateway ended the connection, false means it is still open and the next byte is
                // due. A failed send counts as cut off as well.
                if (!raw.send(request.substr(b, 1)) || raw.readUntilClosed(std::chrono::milliseconds(1000))) {
                    ++cutOff;
                    return;
                }
            }
            ++finished;
        });
    }
    while (started.load() < kSlow)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // let them take the workers

    // A normal client is answered while the slow ones are still at it.
    expectServing();
    // Shows that the normal request was answered before any slow one had been sent completely, not
    // after they were through.
    EXPECT_EQ(finished.load(), 0);

    for (std::thread &t : slow)
        t.join();
    EXPECT_EQ(cutOff.load(), kSlow);
    EXPECT_EQ(finished.load(), 0);
    expectServing();
}

TEST_F(GatewayAttack, ManyConnectionsAtOnceAreAnsweredOrCleanlyRefused)
{
    constexpr int kClients = 200;
    std::atomic<int> answered{0};
    std::atomic<int> refused{0};
    std::atomic<int> wrong{0};
    // Holds the threads until they have all been created, so the requests start close together
    // instead of spread over the time it takes to start 200 threads.
    std::atomic<bool> go{false};
    std::vector<std::thread> clients;
    const std::string body = encodeFormBody({"db=BASE", "u=SYSDBA", "p=" + password()});
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            httplib::Client c("127.0.0.1", gateway().port());
            c.set_read_timeout(60, 0);
            c.set_connection_timeout(60, 0);
            while (!go.load())
                std::this_thread::yield();
            auto res = c.Post(kLoginPath, body, kForm);
            if (!res)
                ++refused; // connection refused or reset: the client knows it failed
            else if (res->status == 200 && res->body == "true")
                ++answered;
            else
                ++wrong;
        });
    }
    go = true;
    for (std::thread &t : clients)
        t.join();
    EXPECT_EQ(answered.load() + refused.load(), kClients);
    EXPECT_EQ(wrong.load(), 0);
    // Without this, a gateway that refused all 200 connections would pass the two checks above.
    EXPECT_GT(answered.load(), 0);
    // How the 200 split depends on the machine and its load, so the figures go into the test
    // report and are not compared with fixed values.
    RecordProperty("answered", answered.load());
    RecordProperty("refused", refused.load());
    expectServing();
}

} // namespace zabros::test
