#pragma once

#include <httplib.h>

#include <functional>
#include <string>
#include <thread>

namespace zabros::test {

/// A real HTTP server on 127.0.0.1 (a free port) for the gateway client's
/// tests: the routes are set up before it starts listening, and it stops
/// when the object goes away.
class LocalHttpServer
{
public:
    explicit LocalHttpServer(const std::function<void(httplib::Server &)> &routes)
    {
        routes(m_server);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() only works on a running server.
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~LocalHttpServer()
    {
        m_server.stop();
        m_thread.join();
    }
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    int port() const { return m_port; }
    /// "http://127.0.0.1:PORT", no trailing slash.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace zabros::test
