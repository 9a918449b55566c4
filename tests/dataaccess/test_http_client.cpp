/*
 * Posts forms through the client to servers running inside the test process and checks what goes
 * over the wire: protocol version, number of connections, repeated requests, error status and TLS
 * trust. The handlers run on server threads and note what they saw, and the test bodies compare
 * those notes once post() has returned. Where connections matter, a relay stands between client
 * and server; it counts what the client opens and can drop connections or lose an answer on
 * demand. The TLS tests run the server on a thread of its own, which has to be stopped and joined
 * before the test ends.
 */
#include "dataaccess/HttpClient.h"

#include "support/LocalHttpServer.h"
#include "support/LoopbackRelay.h"
#include "support/ScopedEnv.h"
#include "support/SelfSignedCertificate.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace zabros::test {

TEST(HttpClient, PostsTheFormAsHttp10OnAFreshConnectionEachTime)
{
    std::mutex mutex;
    // Connections open after one another come from different ephemeral ports, so three ports in
    // the set stand for three connections. A reused connection would insert the same port again
    // and leave the set smaller.
    std::set<int> clientPorts;
    std::vector<std::string> versions;
    std::vector<std::string> connectionHeaders;
    LocalHttpServer server([&](httplib::Server &s) {
        s.Post("/gw/sql", [&](const httplib::Request &req, httplib::Response &res) {
            const std::lock_guard<std::mutex> lock(mutex);
            clientPorts.insert(req.remote_port);
            versions.push_back(req.version);
            res.set_content("echo:" + req.body, "text/plain");
        });
    });
    // setKeepAlive() is not called here, so this pins the default: HTTP/1.0 and no reuse.
    HttpClient client;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client.post(server.url() + "/gw/sql", "a=1&"), "echo:a=1&");
    EXPECT_EQ(clientPorts.size(), 3u);
    EXPECT_EQ(versions, (std::vector<std::string>{"HTTP/1.0", "HTTP/1.0", "HTTP/1.0"}));
}

namespace {

/// A server that answers every POST with its body, behind a relay that
/// counts the connections the client opens.
struct EchoBehindRelay {
    // The handler captures this and touches mutex, requests and versions, so a fixture must stay
    // where it was built while its server runs.
    EchoBehindRelay()
        : server([this](httplib::Server &s) {
              // Nothing closes the kept connection but the test, however slow the machine.
              s.set_keep_alive_max_count(1000);
              s.set_keep_alive_timeout(3600);
              s.Post("/gw/sql", [this](const httplib::Request &req, httplib::Response &res) {
                  // Requests on different connections may be handled by different server threads
                  // at once, so the counter and the list change together under the lock.
                  const std::lock_guard<std::mutex> lock(mutex);
                  ++requests;
                  versions.push_back(req.version);
                  res.set_content("echo:" + req.body, "text/plain");
              });
          }),
          relay(server.port())
    {
    }
    std::string url() const { return relay.url() + "/gw/sql"; }
    // Counts the requests the server ran, whether or not their answers reached the client, so a
    // request sent twice shows as one more.
    int seen()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

    // The order of the members matters: what the handler uses is built before the server and
    // destroyed after it, and the relay comes last because it needs the server's port.
    std::mutex mutex;
    int requests = 0;
    std::vector<std::string> versions;
    LocalHttpServer server;
    LoopbackRelay relay;
};

} // namespace

TEST(HttpClient, KeepAliveSpeaksHttp11OnOneConnectionSharedByTheClientsOfAWindow)
{
    EchoBehindRelay echo;
    ASSERT_TRUE(echo.relay.listening());
    // Both clients hold the same share object, which is what lets a connection opened by one of
    // them carry the other's requests.
    const auto window = std::make_shared<HttpConnectionShare>();
    HttpClient lookups;
    HttpClient postings;
    lookups.setKeepAlive(true, window);
    postings.setKeepAlive(true, window);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lookups.post(echo.url(), "a=" + std::to_string(i) + "&", HttpClient::Repeat::Safe),
                  "echo:a=" + std::to_string(i) + "&");
        EXPECT_EQ(postings.post(echo.url(), "b=1&", HttpClient::Repeat::Safe), "echo:b=1&");
    }
    // Three rounds of two clients make six requests, all on the connection opened by the first.
    EXPECT_EQ(echo.relay.accepted(), 1);
    // A change that may not go twice opens a connection of its own, which
    // then serves the requests after it.
    EXPECT_EQ(postings.post(echo.url(), "c=1&", HttpClient::Repeat::Unsafe), "echo:c=1&");
    EXPECT_EQ(echo.relay.accepted(), 2);
    EXPECT_EQ(lookups.post(echo.url(), "d=1&", HttpClient::Repeat::Safe), "echo:d=1&");
    // The count staying at 2 shows that the lookups client took over the connection the postings
    // client had just opened.
    EXPECT_EQ(echo.relay.accepted(), 2);
    // Eight requests so far: six from the loop, then c and d.
    EXPECT_EQ(echo.versions, std::vector<std::string>(8, "HTTP/1.1"));

    // Switched off again: HTTP/1.0 and a connection per request, as before.
    lookups.setKeepAlive(false);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(lookups.post(echo.url(), "e=1&", HttpClient::Repeat::Safe), "echo:e=1&");
    // Two connections from before plus one for each of the two posts.
    EXPECT_EQ(echo.relay.accepted(), 4);
    EXPECT_EQ(echo.versions.back(), "HTTP/1.0");
}

TEST(HttpClient, AConnectionClosedWhileIdleIsReplacedWithoutAnError)
{
    // Dropped by a proxy or a NAT on the way, or closed by the server's own
    // keep-alive limit: the next request, read or change, goes on a fresh
    // connection and is sent once.
    for (const bool byServer : {false, true}) {
        for (const HttpClient::Repeat repeat : {HttpClient::Repeat::Safe, HttpClient::Repeat::Unsafe}) {
            SCOPED_TRACE(std::string(byServer ? "closed by the server" : "dropped on the way")
                         + (repeat == HttpClient::Repeat::Safe ? ", a read" : ", a change"));
            std::mutex mutex;
            int requests = 0;
            LocalHttpServer server([&](httplib::Server &s) {
                // One second makes the server close the idle connection soon. With an hour, the
                // relay's drop is the one thing that ends it.
                s.set_keep_alive_timeout(byServer ? 1 : 3600);
                s.Post("/gw/sql", [&](const httplib::Request &, httplib::Response &res) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    ++requests;
                    res.set_content("ok", "text/plain");
                });
            });
            LoopbackRelay relay(server.port());
            HttpClient client;
            // No share object is passed, so this also covers a client that keeps a connection for
            // itself.
            client.setKeepAlive(true);
            const std::string url = relay.url() + "/gw/sql";
            EXPECT_EQ(client.post(url, "a=1&", repeat), "ok");
            // Wait until the relay has seen the server's close. Posting earlier could still find
            // the old connection alive, and the count of accepted connections would stay at 1.
            if (byServer)
                ASSERT_TRUE(relay.waitForClosedByServer(1));
            else
                relay.dropAll();
            EXPECT_EQ(client.post(url, "a=2&", repeat), "ok");
            EXPECT_EQ(relay.accepted(), 2);
            // Declared last, so the lock is released before the relay and the server are
            // destroyed.
            const std::lock_guard<std::mutex> lock(mutex);
            // A count of 3 would mean that the second request had been sent twice, a count of 1
            // that it never reached the handler.
            EXPECT_EQ(requests, 2);
        }
    }
}

TEST(HttpClient, AnAnswerLostOnAKeptConnectionIsAskedAgainOnlyWhenThatIsHarmless)
{
    const struct {
        const char *what;
        HttpClient::Repeat repeat;
        // For example, 12 bytes of the answer are "HTTP/1.1 200", which stops short of the end of
        // the status line. With afterHead set, 2 bytes are the whole head and then "ec" of
        // "echo:q=2&".
        std::size_t passedOn; ///< bytes of the answer that reached the client before the cut
        bool afterHead;       ///< ... counted from the end of its head
        bool answered;        ///< the caller got the answer after all
        // Leaves out the opening request: 2 is the lost request and its repeat, 1 means it was not
        // repeated.
        int requests;         ///< what the server ran
    } cases[] = {
        {"a read, nothing of the answer came", HttpClient::Repeat::Safe, 0, false, true, 2},
        {"a change, nothing of the answer came", HttpClient::Repeat::Unsafe, 0, false, false, 1},
        // Less than a whole line of the head counts as nothing.
        {"a read, part of the status line came", HttpClient::Repeat::Safe, 12, false, true, 2},
        {"a change, part of the status line came", HttpClient::Repeat::Unsafe, 12, false, false, 1},
        // Past the head libcurl never sends again, read or not.
        {"a read, the body cut short", HttpClient::Repeat::Safe, 2, true, false, 1},
        {"a change, the body cut short", HttpClient::Repeat::Unsafe, 2, true, false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EchoBehindRelay echo;
        HttpClient client;
        client.setKeepAlive(true);
        // Opens the connection and leaves it idle, so that a read in the next step goes out on a
        // kept connection. The relay is told to lose an answer after this one has arrived.
        ASSERT_EQ(client.post(echo.url(), "first=1&"), "echo:first=1&");
        echo.relay.loseNextAnswer(c.passedOn, c.afterHead);
        // Both ways out are checked against answered: returning normally fails a case that expects
        // an error, and an exception fails a case that expects the answer.
        try {
            EXPECT_EQ(client.post(echo.url(), "q=2&", c.repeat), "echo:q=2&");
            EXPECT_TRUE(c.answered);
        } catch (const HttpError &e) {
            EXPECT_FALSE(c.answered) << e.what();
            // Without a whole head there is no status to report, hence 0. After the head the
            // client has already received one, so the value is not pinned here.
            if (!c.afterHead) {
                EXPECT_EQ(e.status(), 0);
            }
        }
        // One answer is lost per case, so the repeat of a read gets through.
        EXPECT_EQ(echo.relay.answersLost(), 1);
        // The leading 1 is the opening request: a repeated read gives 1 + 2 = 3, a change 1 + 1 =
        // 2.
        EXPECT_EQ(echo.seen(), 1 + c.requests);
        // A change never rides on a kept connection that may be closing.
        if (c.repeat == HttpClient::Repeat::Unsafe) {
            EXPECT_EQ(echo.relay.accepted(), 2);
        }
        // The client goes on: a fresh connection for the next request.
        EXPECT_EQ(client.post(echo.url(), "after=1&"), "echo:after=1&");
    }
}

TEST(HttpClient, ReturnsBinaryBodiesWhole)
{
    std::string binary;
    // 7 and 256 share no factor, so the low bytes run through all 256 values, zero included,
    // before they repeat. At this size libcurl hands the body over in many pieces, which have to
    // be joined without treating a zero byte as the end.
    for (int i = 0; i < 300000; ++i)
        binary += static_cast<char>(i * 7);
    LocalHttpServer server([&](httplib::Server &s) {
        s.Post(".*", [&](const httplib::Request &, httplib::Response &res) {
            res.set_content(binary, "application/octet-stream");
        });
    });
    HttpClient client;
    EXPECT_EQ(client.post(server.url() + "/x", ""), binary);
}

TEST(HttpClient, StatusOutside2xxIsAnErrorWithTheStatusLine)
{
    LocalHttpServer server([](httplib::Server &s) {
        // 201 instead of 200 shows that other codes of the 2xx range count as success too.
        s.Post("/created", [](const httplib::Request &, httplib::Response &res) {
            res.status = 201;
            res.set_content("made", "text/plain");
        });
        // The target exists, yet the caller must see the 301 itself and not what a second request
        // would bring.
        s.Post("/moved", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/created", 301); });
        s.Post("/fail", [](const httplib::Request &, httplib::Response &res) {
            res.status = 503;
            res.set_content("down", "text/plain");
        });
    });
    const struct {
        std::string path;
        int status;
        // This is the server's own line, so it says HTTP/1.1 even when the request went out as
        // HTTP/1.0.
        std::string line;
    } cases[] = {
        {"/moved", 301, "HTTP/1.1 301 Moved Permanently"},
        {"/fail", 503, "HTTP/1.1 503 Service Unavailable"},
        {"/missing", 404, "HTTP/1.1 404 Not Found"},
    };
    // Kept alive or not, the answers are read alike and redirects are not followed.
    for (const bool keepAlive : {false, true}) {
        SCOPED_TRACE(keepAlive ? "kept alive" : "a connection per request");
        HttpClient client;
        client.setKeepAlive(keepAlive);
        EXPECT_EQ(client.post(server.url() + "/created", ""), "made");
        for (const auto &c : cases) {
            try {
                client.post(server.url() + c.path, "", HttpClient::Repeat::Safe);
                // Reached when post() returned instead of throwing.
                ADD_FAILURE() << c.path;
            } catch (const HttpError &e) {
                EXPECT_EQ(e.status(), c.status);
                EXPECT_EQ(std::string(e.what()), c.line);
                EXPECT_EQ(e.className(), "HttpError");
            }
        }
    }
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken)
{
    // libcurl itself knows more schemes than these two, so the limit has to hold on both the kept
    // and the single-use path.
    for (const bool keepAlive : {false, true}) {
        HttpClient client;
        client.setKeepAlive(keepAlive);
        for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/"})
            EXPECT_THROW(client.post(url, ""), HttpError) << url;
    }
}

TEST(HttpClient, HttpsVerifiesTheCertificate)
{
    SelfSignedCertificate certificate;
    ASSERT_TRUE(certificate.made()) << certificate.output();
    httplib::SSLServer server(certificate.certificate().c_str(), certificate.key().c_str());
    ASSERT_TRUE(server.is_valid());
    server.Post("/gw/sql", [](const httplib::Request &, httplib::Response &res) { res.set_content("secure", "text/plain"); });
    // Binding first makes the port known before the thread starts listening.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    // Wait for the accept loop, so that stop() further down ends a running server and join() can
    // return.
    while (!server.is_running())
        std::this_thread::yield();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/gw/sql";

    // Created before either value of ZABROS_CA_FILE is set, so the second post can succeed only if
    // the variable is read after construction.
    HttpClient client;
    {
        ScopedEnv none("ZABROS_CA_FILE", "");
        try {
            client.post(url, "");
            ADD_FAILURE() << "an unknown certificate was accepted";
        } catch (const HttpError &e) {
            // The handshake fails before any HTTP answer exists, hence status 0.
            EXPECT_EQ(e.status(), 0) << e.what();
        }
    }
    {
        ScopedEnv trusted("ZABROS_CA_FILE", certificate.certificate());
        EXPECT_EQ(client.post(url, ""), "secure");
    }
    server.stop();
    // A std::thread destroyed while still joinable ends the program, and join() returns only after
    // stop() has ended the accept loop.
    thread.join();
}

TEST(HttpClient, AKeptAliveWindowResumesItsTlsSessionOnANewConnection)
{
    SelfSignedCertificate certificate;
    ASSERT_TRUE(certificate.made()) << certificate.output();
    httplib::SSLServer server(certificate.certificate().c_str(), certificate.key().c_str());
    ASSERT_TRUE(server.is_valid());
    server.set_keep_alive_timeout(3600);
    std::mutex mutex;
    std::vector<bool> resumed;
    server.Post("/gw/sql", [&](const httplib::Request &req, httplib::Response &res) {
        const std::lock_guard<std::mutex> lock(mutex);
        // Asks the server's side of the connection whether its handshake resumed an earlier
        // session. The answer belongs to the connection, so later requests on it report the same
        // value.
        resumed.push_back(SSL_session_reused(const_cast<SSL *>(req.ssl)) == 1);
        res.set_content("secure", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();
    {
        // Gone before the server stops: it waits for its kept connections.
        LoopbackRelay relay(port);
        // The relay is asked for its TLS form of the URL; the handshake itself runs between client
        // and server.
        const std::string url = relay.url(true) + "/gw/sql";
        const auto window = std::make_shared<HttpConnectionShare>();
        HttpClient lookups;
        HttpClient postings;
        for (HttpClient *client : {&lookups, &postings}) {
            // Trust is set on each client, while the TLS session comes from the window they share.
            client->setCAFile(certificate.certificate());
            client->setKeepAlive(true, window);
        }
        EXPECT_EQ(lookups.post(url, "", HttpClient::Repeat::Safe), "secure");
        EXPECT_EQ(lookups.post(url, "", HttpClient::Repeat::Safe), "secure");
        relay.dropAll();
        // Another query of the window: the session is the window's.
        EXPECT_EQ(postings.post(url, "", HttpClient::Repeat::Safe), "secure");
        EXPECT_EQ(relay.accepted(), 2);
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // The first two requests went over the first connection, which began with a full
        // handshake. The third opened the second connection, and its true shows that postings used
        // the session lookups had obtained.
        EXPECT_EQ(resumed, (std::vector<bool>{false, false, true}));
    }
    server.stop();
    thread.join();
}

TEST(HttpClient, TrustsTheCertificateFileBesideTheSystemStore)
{
    // Two separate authorities, so that the same server certificate can be checked against the one
    // that issued it and against one that did not.
    SelfSignedCertificate issued(SelfSignedCertificate::Issuer::PrivateAuthority);
    ASSERT_TRUE(issued.made()) << issued.output();
    SelfSignedCertificate other(SelfSignedCertificate::Issuer::PrivateAuthority);
    ASSERT_TRUE(other.made()) << other.output();
    httplib::SSLServer server(issued.certificate().c_str(), issued.key().c_str());
    ASSERT_TRUE(server.is_valid());
    server.Post("/gw/sql", [](const httplib::Request &, httplib::Response &res) { res.set_content("secure", "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/gw/sql";

    const struct {
        const char *what;
        std::string caFile;
        bool keepAlive;
        bool trusted;
    } cases[] = {
        {"the system's store alone", "", false, false},
        {"another authority", other.authority(), false, false},
        {"the server's authority", issued.authority(), false, true},
        {"the server's authority, kept alive", issued.authority(), true, true},
        {"a file that is not there", "/nonexistent/ca.pem", false, false},
    };
    // Set for the whole test, so that the file given to setCAFile() decides and not a value from
    // the machine's environment.
    ScopedEnv none("ZABROS_CA_FILE", "");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new client for each case, so no connection or session accepted under one case's trust
        // can help the next, and none is still held when the server stops.
        HttpClient client;
        client.setCAFile(c.caFile);
        client.setKeepAlive(c.keepAlive);
        try {
            EXPECT_EQ(client.post(url, ""), "secure");
            EXPECT_TRUE(c.trusted);
        } catch (const HttpError &e) {
            EXPECT_FALSE(c.trusted) << e.what();
            EXPECT_EQ(e.status(), 0) << e.what();
        }
    }
    server.stop();
    thread.join();
}

} // namespace zabros::test
