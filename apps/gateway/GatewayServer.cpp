#include "GatewayServer.h"

#include "DeadlineHttpServer.h"
#include "GatewayRequest.h"
#include "StatementRunner.h"

#include "dataaccess/FbError.h"
#include "platform/Error.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>

namespace zabros {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kTextType = "text/plain; charset=UTF-8";

long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string htmlEscape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

/// What the log may say of a failure: the codes, never the engine's text,
/// which can quote the statement's values.
std::string failureOutcome(const std::exception &e)
{
    if (const auto *fb = dynamic_cast<const FbError *>(&e))
        return "error sqlcode=" + std::to_string(fb->sqlCode()) + " gds=" + std::to_string(fb->gdsCode());
    return "error " + errorClassName(e);
}

} // namespace

GatewayServer::GatewayServer(GatewayConfig config, RequestLog &log)
    : m_config(std::move(config)), m_log(log),
      m_pool(std::chrono::seconds(m_config.idleTimeout), static_cast<std::size_t>(m_config.maxAttachments))
{
    if (!m_config.certificate.empty()) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        auto ssl = std::make_unique<httplib::SSLServer>(m_config.certificate.c_str(), m_config.privateKey.c_str());
        if (!ssl->is_valid())
            throw Error("Cannot load the certificate or the private key");
        m_server = std::move(ssl);
#else
        throw Error("This build has no https support");
#endif
    } else {
        m_server = std::make_unique<DeadlineHttpServer>(std::chrono::seconds(m_config.ioTimeout));
    }

    const std::size_t threads = static_cast<std::size_t>(m_config.threads);
    m_server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    m_server->set_payload_max_length(static_cast<std::size_t>(m_config.maxBodyBytes));
    // A slow or silent client must not hold a worker thread for long: each
    // read and write waits at most this long, and over plain HTTP the whole
    // request and the whole answer do as well (DeadlineHttpServer).
    m_server->set_read_timeout(m_config.ioTimeout, 0);
    m_server->set_write_timeout(m_config.ioTimeout, 0);
    m_server->set_keep_alive_timeout(5);
    m_server->set_keep_alive_max_count(100);

    m_server->set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        // The body limit counts bytes on the wire; a compressed body could
        // inflate far past it, and the module never sends one.
        if (req.has_header("Content-Encoding")) {
            res.status = 415;
            res.set_content("Unsupported Media Type", kTextType);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    const std::string prefix = "/" + m_config.program + "/";
    m_server->Post(".*", [this, prefix](const httplib::Request &req, httplib::Response &res) {
        if (req.path == prefix + "login")
            handleLogin(req, res);
        else if (req.path == prefix + "sql")
            handleSql(req, res);
        else if (req.path == prefix + "batch")
            handleBatch(req, res);
        else {
            res.status = 404;
            res.set_content("Not Found", kTextType);
        }
    });
    m_server->set_exception_handler([this](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        // Keep exceptions inside the server's worker: a plain 500, no details.
        res.status = 500;
        res.set_content("Internal Server Error", kTextType);
        m_log.note("internal error");
    });
}

GatewayServer::~GatewayServer()
{
    stop();
}

void GatewayServer::bind()
{
    if (m_config.port == 0) {
        m_port = m_server->bind_to_any_port(m_config.listen);
        if (m_port <= 0)
            throw Error("Cannot listen on " + m_config.listen);
    } else {
        if (!m_server->bind_to_port(m_config.listen, m_config.port))
            throw Error("Cannot listen on " + m_config.listen + ":" + std::to_string(m_config.port));
        m_port = m_config.port;
    }
    // Every request of the module comes on a connection of its own, so many
    // clients make bursts of new connections.
    if (auto *plain = dynamic_cast<DeadlineHttpServer *>(m_server.get()))
        plain->setBacklog(SOMAXCONN);
}

bool GatewayServer::run()
{
    return m_server->listen_after_bind();
}

void GatewayServer::stop()
{
    if (m_server)
        m_server->stop();
}

std::string GatewayServer::errorPage(const std::string &message)
{
    return "<HTML><HEAD><TITLE>Quor.Net</TITLE></HEAD><BODY>\r\n"
           "<p align=center><strong><font face=Arial color=#990000 size=6>" +
           htmlEscape(message) + "</font></strong></p>\r\n</BODY></HTML>\r\n";
}

void GatewayServer::handleLogin(const httplib::Request &req, httplib::Response &res)
{
    const Clock::time_point start = Clock::now();
    const std::optional<GatewayRequest> form = GatewayRequest::parse(req.body);
    if (!form) {
        res.status = 400;
        res.set_content("Bad Request", kTextType);
        m_log.write("-", "login", 0, millisecondsSince(start), "bad-request");
        return;
    }
    const std::string db = form->value("db");
    const std::string *connection = m_config.connectionString(db);
    std::string outcome;
    bool accepted = false;
    if (!connection) {
        outcome = "unknown-database";
    } else {
        try {
            AttachmentPool::Lease lease = m_pool.acquire(db, *connection, form->value("u"), form->value("p"));
            accepted = true;
            outcome = "ok";
        } catch (const std::exception &e) {
            outcome = failureOutcome(e);
        }
    }
    res.set_content(accepted ? "true" : "false", kTextType);
    m_log.write(db, "login", 0, millisecondsSince(start), accepted ? outcome : "refused " + outcome);
}

void GatewayServer::handleSql(const httplib::Request &req, httplib::Response &res)
{
    const Clock::time_point start = Clock::now();
    const std::optional<GatewayRequest> form = GatewayRequest::parse(req.body);
    if (!form || !form->isStatement()) {
        res.status = 400;
        res.set_content("Bad Request", kTextType);
        m_log.write(form ? form->value("db") : "-", "-", 0, millisecondsSince(start), "bad-request");
        return;
    }
    const std::string db = form->value("db");
    const std::string q = form->value("q");
    const bool compressed = form->compressed();
    const std::string kind = form->statementKind();

    auto fail = [&](const std::string &message, const std::string &outcome) {
        if (compressed) {
            // A zlib answer has no room for a page: the status says it.
            res.status = 500;
            res.set_content("Statement failed", kTextType);
        } else {
            res.status = 200;
            res.set_content(errorPage(message), "text/html; charset=UTF-8");
        }
        m_log.write(db, kind, 0, millisecondsSince(start), outcome);
    };

    const std::string *connection = m_config.connectionString(db);
    if (!connection) {
        fail("Banco de dados desconhecido", "error unknown-database");
        return;
    }

    try {
        AttachmentPool::Lease lease = m_pool.acquire(db, *connection, form->value("u"), form->value("p"));
        StatementRunner::Result result;
        try {
            result = StatementRunner::run(lease.attachment(), q, compressed);
        } catch (const FbError &e) {
            if (AttachmentPool::connectionLost(e))
                lease.discard();
            throw;
        }
        res.status = 200;
        res.set_content(std::move(result.body), result.contentType);
        m_log.write(db, kind, result.rows, millisecondsSince(start), "ok");
    } catch (const std::exception &e) {
        fail(e.what(), failureOutcome(e));
    }
}

void GatewayServer::handleBatch(const httplib::Request &req, httplib::Response &res)
{
    const Clock::time_point start = Clock::now();
    const std::optional<GatewayRequest> form = GatewayRequest::parse(req.body);
    if (!form || !form->isStatement()) {
        res.status = 400;
        res.set_content("Bad Request", kTextType);
        m_log.write(form ? form->value("db") : "-", "batch", 0, millisecondsSince(start), "bad-request");
        return;
    }
    const std::string db = form->value("db");
    const std::vector<std::string> &statements = form->values("q");
    const std::string guard = form->value("guard");
    const std::string counted = "batch statements=" + std::to_string(statements.size());

    auto fail = [&](const std::string &message, const std::string &outcome) {
        // Like a single failed statement with z=false: the module reads the page.
        res.status = 200;
        res.set_content(errorPage(message), "text/html; charset=UTF-8");
        m_log.write(db, counted, 0, millisecondsSince(start), outcome);
    };

    const std::string *connection = m_config.connectionString(db);
    if (!connection) {
        fail("Banco de dados desconhecido", "error unknown-database");
        return;
    }

    try {
        AttachmentPool::Lease lease = m_pool.acquire(db, *connection, form->value("u"), form->value("p"));
        StatementRunner::BatchResult result;
        try {
            result = StatementRunner::runBatch(lease.attachment(), statements, guard);
        } catch (const FbError &e) {
            if (AttachmentPool::connectionLost(e))
                lease.discard();
            throw;
        }
        if (!result.committed) {
            res.status = 409;
            res.set_content(std::move(result.guardRows), "text/xml; charset=UTF-8");
            m_log.write(db, counted, 0, millisecondsSince(start), "guard");
            return;
        }
        res.status = 200;
        res.set_content("OK " + std::to_string(result.rows), kTextType);
        m_log.write(db, counted, result.rows, millisecondsSince(start), "ok");
    } catch (const std::exception &e) {
        fail(e.what(), failureOutcome(e));
    }
}

} // namespace zabros
