#pragma once

#include "Admission.h"
#include "AttachmentPool.h"
#include "GatewayConfig.h"
#include "GatewayMetrics.h"
#include "HttpServer.h"
#include "Job.h"
#include "ReadingShapes.h"
#include "Replies.h"
#include "RequestLog.h"
#include "Routes.h"
#include "StatementWatchdog.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zabros {

/// The HTTP SQL gateway: POST /<Program>/login answers "true" or "false",
/// POST /<Program>/sql runs one statement in a transaction of its own under
/// the caller's Firebird user and answers the data packet (XML, or zlib of
/// the compact encoding), "OK n", or the error page the module reads;
/// POST /<Program>/batch runs a list of statements in one transaction.
/// GET /<Program>/health and GET /metrics serve whoever runs the gateway.
///
/// A request goes through named stages: HttpServer and HttpSession read it
/// (framing, timeouts, the bytes held); Routes names its handler; Admission
/// reads its form and queues it; JobRunner runs it on a worker and answers
/// through Replies. docs/gateway.md names each thread and what it owns.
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
    /// Serves until stop() has drained the connections; returns false when
    /// serving failed.
    bool run();
    /// Safe from any thread, once: stops accepting, finishes what runs and
    /// what arrives on open connections (answered with "Connection: close"),
    /// and once StopGrace is near its end cancels what still runs and
    /// answers 503 to what is left, so that run() returns within StopGrace.
    void stop();
    /// After run(): lets the database workers end, at most `wait`; false
    /// when some did not (they are then left to the process's exit).
    bool finishWork(std::chrono::milliseconds wait);
    /// Closes every pooled attachment.
    void closeAttachments() { m_pool.closeAll(); }
    /// SIGHUP: no attachment open now serves another request; requests in
    /// flight finish on theirs.
    /// What was learned of statements' plans is forgotten too (a view
    /// redefined takes effect now).
    void retireAttachments()
    {
        m_pool.retireAll();
        m_shapes.forgetAll();
    }

    /// The page the module turns into an error: the title and the message
    /// (HTML-escaped) between the two markers it looks for.
    static std::string errorPage(const std::string &message);

private:
    GatewayConfig m_config;
    RequestLog &m_log;
    GatewayMetrics m_metrics;
    AttachmentPool m_pool;
    ReadingShapes m_shapes;
    StatementWatchdog m_watchdog;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_hardStop{false};
    Replies m_replies;
    // The stages a request goes through, in its order.
    Admission m_admission;
    JobRunner m_jobs;
    std::unique_ptr<HttpServer> m_http;
    std::unique_ptr<Routes> m_routes;
    int m_port = 0;

    std::mutex m_stopMutex;
    std::condition_variable m_stopWake;
    bool m_served = false;
    std::thread m_stopper;
};

} // namespace zabros
