#pragma once

#include "AttachmentPool.h"
#include "GatewayConfig.h"
#include "RequestLog.h"

#include <memory>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace zabros {

/// The HTTP SQL gateway: POST /<Program>/login answers "true" or "false",
/// POST /<Program>/sql runs one statement in a transaction of its own under
/// the caller's Firebird user and answers the data packet (XML, or zlib of
/// the compact encoding), "OK n", or the error page the module reads;
/// POST /<Program>/batch runs a list of statements in one transaction.
class GatewayServer
{
public:
    GatewayServer(GatewayConfig config, RequestLog &log);
    ~GatewayServer();
    GatewayServer(const GatewayServer &) = delete;
    GatewayServer &operator=(const GatewayServer &) = delete;

    /// Binds the listening socket (port 0 picks a free one); raises Error.
    void bind();
    /// The bound port.
    int port() const { return m_port; }
    /// Serves until stop(); returns false when serving failed.
    bool run();
    /// Safe from any thread; run() returns soon after.
    void stop();
    /// Closes every pooled attachment.
    void closeAttachments() { m_pool.closeAll(); }

    /// The page the module turns into an error: the title and the message
    /// (HTML-escaped) between the two markers it looks for.
    static std::string errorPage(const std::string &message);

private:
    void handleLogin(const httplib::Request &req, httplib::Response &res);
    void handleSql(const httplib::Request &req, httplib::Response &res);
    void handleBatch(const httplib::Request &req, httplib::Response &res);

    GatewayConfig m_config;
    RequestLog &m_log;
    AttachmentPool m_pool;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
};

} // namespace zabros
