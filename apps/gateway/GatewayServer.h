#pragma once

#include "AddressList.h"
#include "AttachQueue.h"
#include "AttachmentPool.h"
#include "GatewayConfig.h"
#include "GatewayMetrics.h"
#include "HttpServer.h"
#include "RequestLog.h"
#include "ReadingShapes.h"
#include "StatementWatchdog.h"
#include "WorkerPool.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zabros {

class FbTransaction;

/// The HTTP SQL gateway: POST /<Program>/login answers "true" or "false",
/// POST /<Program>/sql runs one statement in a transaction of its own under
/// the caller's Firebird user and answers the data packet (XML, or zlib of
/// the compact encoding), "OK n", or the error page the module reads;
/// POST /<Program>/batch runs a list of statements in one transaction.
/// GET /<Program>/health and GET /metrics serve whoever runs the gateway.
///
/// The network I/O runs on HttpServer's threads; the database work on a
/// worker pool for requests that find their attachment in the pool and on
/// an AttachQueue for those that must attach first (slow, and slower still
/// for wrong passwords, which Firebird delays), so that neither waits for
/// the other, and a client whose logins fail waits behind the rest.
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
    enum class Kind { Login, Sql, Batch };
    struct Job;

    void handle(std::shared_ptr<HttpExchange> ex);
    void handleForm(Kind kind, const std::shared_ptr<HttpExchange> &ex);
    void runJob(const std::shared_ptr<Job> &job);
    /// Commits the snapshot a lookup already answered was read in; the
    /// attachment is not pooled again when that fails.
    void endAfterAnswer(AttachmentPool::Lease &lease, FbTransaction &reading);
    void answerJob(const Job &job, HttpAnswer answer, long long rows, const std::string &outcome,
                   const std::string &metricOutcome);
    void refuseJob(const Job &job, const std::string &message, const std::string &outcome,
                   const std::string &metricOutcome);
    void answerPlain(const std::shared_ptr<HttpExchange> &ex, int status, const std::string &text,
                     const std::string &metricKind, const std::string &metricOutcome);
    void onRefusal(const std::string &client, HttpRefusal cause, int status);
    /// Queues a request that must attach; refused with 503 when it finds no room or waits too long.
    void postAttach(const std::shared_ptr<Job> &job);
    /// The client has gone: nothing is sent, the connection is closed.
    void dropJob(const Job &job, const std::string &outcome);
    /// The `db` value as the log may hold it: a name on the list as sent,
    /// any other by its length and a keyed hash.
    std::string loggedDatabase(const std::string &sent) const;

    GatewayConfig m_config;
    RequestLog &m_log;
    GatewayMetrics m_metrics;
    AttachmentPool m_pool;
    ReadingShapes m_shapes;
    StatementWatchdog m_watchdog;
    WorkerPool m_pooledWork;
    AttachQueue m_attachWork;
    std::unique_ptr<HttpServer> m_http;
    AddressList m_metricsAllow;
    AddressList m_trustedProxies;
    int m_port = 0;

    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_hardStop{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopWake;
    bool m_served = false;
    std::thread m_stopper;
};

} // namespace zabros
