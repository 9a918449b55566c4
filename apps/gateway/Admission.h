#pragma once

#include "AttachQueue.h"
#include "HttpServer.h"
#include "WorkerPool.h"

#include "wire/Routes.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zabros {

struct GatewayConfig;
class AttachmentPool;
class GatewayMetrics;
class RequestLog;
class Replies;
struct Job;

/// Where a request of the login, sql or batch route goes before it runs: its
/// form is read, its database and credentials checked, and it waits for a
/// thread in one of two queues, so that neither waits for the other:
/// - a worker of the pooled attachments, when one of its database, user and
///   password is idle or coming back;
/// - the attach queue otherwise (slow, and slower still for wrong passwords,
///   which Firebird delays), fair between clients (AttachQueue).
class Admission
{
public:
    using Run = std::function<void(const std::shared_ptr<Job> &)>;

    Admission(const GatewayConfig &config, AttachmentPool &pool, GatewayMetrics &metrics, RequestLog &log,
              Replies &replies, Run run);

    /// A request of `route` (login, sql or batch), read whole.
    void admit(wire::Route route, const std::shared_ptr<HttpExchange> &ex);
    /// Queues a request that must attach; refused with 503 when it finds no room or waits too long.
    void postAttach(const std::shared_ptr<Job> &job);
    /// An attach for `client` was refused as a login: it goes behind the others.
    void loginRefused(const std::string &client) { m_attachWork.loginRefused(client); }

    /// A request is arriving: a pooled worker is woken for it.
    void prime() { m_pooledWork.prime(); }
    std::size_t queued() const { return m_pooledWork.queued() + m_attachWork.queued(); }
    /// The stop: what still waits to attach is answered 503.
    void dropAll() { m_attachWork.dropAll(); }
    /// No more requests; true when both queues' threads ended within `wait`.
    bool finish(std::chrono::milliseconds wait);

    /// The `db` value as the log may hold it: a name on the list as sent,
    /// any other by its length and a keyed hash.
    std::string loggedDatabase(const std::string &sent) const;

private:
    const GatewayConfig &m_config;
    AttachmentPool &m_pool;
    GatewayMetrics &m_metrics;
    RequestLog &m_log;
    Replies &m_replies;
    Run m_run;
    WorkerPool m_pooledWork;
    AttachQueue m_attachWork;
};

} // namespace zabros
