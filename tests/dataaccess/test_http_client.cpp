#include "dataaccess/HttpClient.h"

#include "support/LocalHttpServer.h"
#include "support/ScopedEnv.h"
#include "support/SelfSignedCertificate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace zabros::test {

TEST(HttpClient, PostsTheFormAsHttp10OnAFreshConnectionEachTime)
{
    std::mutex mutex;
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
    HttpClient client;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client.post(server.url() + "/gw/sql", "a=1&"), "echo:a=1&");
    EXPECT_EQ(clientPorts.size(), 3u);
    EXPECT_EQ(versions, (std::vector<std::string>{"HTTP/1.0", "HTTP/1.0", "HTTP/1.0"}));
}

TEST(HttpClient, ReturnsBinaryBodiesWhole)
{
    std::string binary;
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
        s.Post("/created", [](const httplib::Request &, httplib::Response &res) {
            res.status = 201;
            res.set_content("made", "text/plain");
        });
        s.Post("/moved", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/created", 301); });
        s.Post("/fail", [](const httplib::Request &, httplib::Response &res) {
            res.status = 503;
            res.set_content("down", "text/plain");
        });
    });
    HttpClient client;
    EXPECT_EQ(client.post(server.url() + "/created", ""), "made");
    const struct {
        std::string path;
        int status;
        std::string line;
    } cases[] = {
        {"/moved", 301, "HTTP/1.1 301 Moved Permanently"},
        {"/fail", 503, "HTTP/1.1 503 Service Unavailable"},
        {"/missing", 404, "HTTP/1.1 404 Not Found"},
    };
    for (const auto &c : cases) {
        try {
            client.post(server.url() + c.path, "");
            ADD_FAILURE() << c.path;
        } catch (const HttpError &e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(std::string(e.what()), c.line);
            EXPECT_EQ(e.className(), "HttpError");
        }
    }
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken)
{
    HttpClient client;
    for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/"})
        EXPECT_THROW(client.post(url, ""), HttpError) << url;
}

TEST(HttpClient, HttpsVerifiesTheCertificate)
{
    SelfSignedCertificate certificate;
    ASSERT_TRUE(certificate.made()) << certificate.output();
    httplib::SSLServer server(certificate.certificate().c_str(), certificate.key().c_str());
    ASSERT_TRUE(server.is_valid());
    server.Post("/gw/sql", [](const httplib::Request &, httplib::Response &res) { res.set_content("secure", "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/gw/sql";

    HttpClient client;
    {
        ScopedEnv none("ZABROS_CA_FILE", "");
        try {
            client.post(url, "");
            ADD_FAILURE() << "an unknown certificate was accepted";
        } catch (const HttpError &e) {
            EXPECT_EQ(e.status(), 0) << e.what();
        }
    }
    {
        ScopedEnv trusted("ZABROS_CA_FILE", certificate.certificate());
        EXPECT_EQ(client.post(url, ""), "secure");
    }
    server.stop();
    thread.join();
}

} // namespace zabros::test
