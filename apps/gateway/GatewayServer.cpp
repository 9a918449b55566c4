#include "GatewayServer.h"

#include "platform/Error.h"
#include "wire/Answers.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>

namespace zabros {

namespace {

using Clock = std::chrono::steady_clock;

/// The share of MaxQueuedBytes that bodies arriving from one address may
/// hold (at least one body of MaxBodyBytes).
constexpr std::size_t kArrivingShare = 4;
/// Statement shapes whose plans are remembered (ReadingShapes).
constexpr std::size_t kKnownShapes = 4096;

} // namespace

GatewayServer::GatewayServer(GatewayConfig config, RequestLog &log)
    : m_config(std::move(config)), m_log(log),
      m_pool(std::chrono::seconds(m_config.idleTimeout),
             m_config.maxAttachments > 0 ? static_cast<std::size_t>(m_config.maxAttachments)
                                         : AttachmentPool::derivedMaxIdle(),
             std::chrono::seconds(m_config.attachmentLifetime)),
      m_shapes(kKnownShapes, std::chrono::seconds(m_config.attachmentLifetime)),
      m_replies(m_metrics, m_log),
      m_admission(m_config, m_pool, m_metrics, m_log, m_replies,
                  [this](const std::shared_ptr<Job> &job) { m_jobs.run(job); }),
      m_jobs(m_config, m_pool, m_shapes, m_watchdog, m_metrics, m_replies, m_hardStop,
             JobRunner::Attaching{[this](const std::shared_ptr<Job> &job) { m_admission.postAttach(job); },
                                  [this](const Job &job) { return m_admission.mayAttach(job); },
                                  [this](const Job &job) { m_admission.attached(job); },
                                  [this](const Job &job) { m_admission.loginRefused(job); }})
{
    // Bodies and answers of a megabyte or so come and go by the hundred:
    // taken from the system and given back whole, not kept in the heap,
    // where glibc would raise its threshold and keep them after they end.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);

    HttpServer::Settings s;
    s.listen = m_config.listen;
    s.port = m_config.port;
    s.maxBodyBytes = static_cast<std::size_t>(m_config.maxBodyBytes);
    s.ioTimeout = std::chrono::seconds(m_config.ioTimeout);
    s.keepAlive = std::chrono::seconds(m_config.keepAliveTimeout);
    s.maxConnections = static_cast<std::size_t>(m_config.maxConnections);
    s.maxQueuedBytes = static_cast<std::size_t>(m_config.maxQueuedBytes);
    // No one address may take the whole with bodies it is still sending.
    s.maxArrivingBytesPerAddress =
        std::max(s.maxBodyBytes, s.maxQueuedBytes / kArrivingShare);
    s.answerDeadline = JobRunner::answerDeadline(m_config);
    s.ioThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 4, 2u, 4u));
    s.certificate = m_config.certificate;
    s.privateKey = m_config.privateKey;
    m_http = std::make_unique<HttpServer>(
        s, [this](std::shared_ptr<HttpExchange> ex) { m_routes->handle(ex); },
        [this](const std::string &client, HttpRefusal cause, int status, const HttpExchange *ex) {
            m_routes->refused(client, cause, status, ex);
        });
    m_routes = std::make_unique<Routes>(m_config, m_log, m_metrics, m_replies, m_admission,
                                        [this] {
                                            GatewayMetrics::Gauges g;
                                            g.attachmentsOpen = m_pool.openCount();
                                            g.attachmentsIdle = m_pool.idleCount();
                                            g.attachmentsMade = m_pool.attachCount();
                                            g.attachmentsIdleCap = m_pool.maxIdle();
                                            g.connections = m_http->connections();
                                            g.queued = m_admission.queued();
                                            g.bodyBytesHeld = m_http->queuedBytes();
                                            return g;
                                        },
                                        m_stopping);
    // A request on a pooled attachment is mostly read and decoded in less
    // time than a sleeping thread takes to wake: wake one as it arrives. Not
    // on a machine of one or two processors, where the thread kept awake
    // would take what the others need.
    if (std::thread::hardware_concurrency() > 2)
        m_http->onRequestStart([this] { m_admission.prime(); });
}

GatewayServer::~GatewayServer()
{
    {
        const MutexLock lock(m_stopMutex);
        m_served = true;
    }
    m_stopWake.notify_all();
    if (m_stopper.joinable())
        m_stopper.join();
    m_watchdog.stopAll();
    m_admission.finish(std::chrono::seconds(4));
}

void GatewayServer::bind()
{
    m_port = m_http->bind();
}

bool GatewayServer::run()
{
    m_http->run();
    {
        const MutexLock lock(m_stopMutex);
        m_served = true;
    }
    m_stopWake.notify_all();
    return true;
}

void GatewayServer::stop()
{
    if (m_stopping.exchange(true))
        return;
    m_http->drain();
    m_stopper = std::thread([this] {
        const auto grace = std::chrono::milliseconds(std::chrono::seconds(m_config.stopGrace));
        // The last part of the grace is for the 503 answers and the exit.
        const auto margin = std::min<std::chrono::milliseconds>(grace / 3, std::chrono::milliseconds(2000));
        const Clock::time_point start = Clock::now();
        {
            MutexLock lock(m_stopMutex);
            while (!m_served &&
                   m_stopWake.wait_until(lock.forWait(), start + grace - margin) == std::cv_status::no_timeout) {
            }
            if (m_served)
                return;
        }
        m_log.note("stop grace over: cancelling what still runs");
        m_hardStop = true;
        m_watchdog.stopAll();
        // What still waits to attach would wait for threads that may be in
        // Firebird's sleep: answered now.
        m_admission.dropAll();
        // The rest of the margin: the workers' end and the attachments' close.
        m_http->stop(std::max<std::chrono::milliseconds>(margin - std::chrono::milliseconds(800),
                                                         std::chrono::milliseconds(100)));
    });
}

bool GatewayServer::finishWork(std::chrono::milliseconds wait)
{
    // Serving has ended: the stop's own thread has nothing left to do, and
    // is ended here, also when the process then leaves its work running.
    {
        const MutexLock lock(m_stopMutex);
        m_served = true;
    }
    m_stopWake.notify_all();
    if (m_stopper.joinable())
        m_stopper.join();
    m_hardStop = true;
    m_watchdog.stopAll();
    m_admission.dropAll();
    const bool ended = m_admission.finish(wait);
    if (!ended) {
        // The process exits with them: whatever they still run on the server
        // must not run on without a client, so their connections are closed
        // and the server rolls their work back.
        m_watchdog.abortAll();
    }
    return ended;
}

std::string GatewayServer::errorPage(const std::string &message)
{
    return wire::errorPage(message);
}

} // namespace zabros
