#pragma once

#include "AttachmentPool.h"
#include "HttpServer.h"
#include "StatementRunner.h"
#include "StatementWatchdog.h"

#include "wire/Routes.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zabros {

struct GatewayConfig;
class FbError;
class GatewayMetrics;
class ReadingShapes;
class Replies;
class FbTransaction;

/// One request of the login, sql or batch route, from its admission to its
/// answer: what it asks for, what the log says of it, and the attachment it
/// found in the pool, if any.
struct Job {
    wire::Route route = wire::Route::Sql;
    std::shared_ptr<HttpExchange> ex;
    std::string db;
    std::string connection;
    std::string user;
    std::string password;
    std::vector<std::string> statements;
    std::string guard;
    bool compressed = false;
    std::string logKind;
    /// The `db` of the log line (Admission::loggedDatabase()).
    std::string logDb;
    /// A refused login's answer waits until then (refusalAnswerTime()).
    std::chrono::steady_clock::time_point answerAt{};
    std::optional<AttachmentPool::Lease> lease;
    /// None was idle, but one of this database, user and password is
    /// coming back.
    bool awaitReturn = false;
};

namespace detail {
class JobScope;
struct Work;
} // namespace detail

/// Runs a job on a worker: the lease of its attachment, the watch on its
/// work, its statements in their transaction, and the outcome turned into
/// its answer.
class JobRunner
{
public:
    /// Where a job goes that must attach after all; where a refused login is told.
    struct Attaching {
        std::function<void(const std::shared_ptr<Job> &)> post;
        std::function<void(const std::string &client)> loginRefused;
    };

    JobRunner(const GatewayConfig &config, AttachmentPool &pool, ReadingShapes &shapes, StatementWatchdog &watchdog,
              GatewayMetrics &metrics, Replies &replies, const std::atomic<bool> &hardStop, Attaching attaching);

    void run(const std::shared_ptr<Job> &job);

    /// The longest a request's work may take: a wait for a returning
    /// attachment, a wait in the attach queue, its statements, the cut of an
    /// attachment that no cancel stopped; and a margin for a loaded machine.
    /// Past it the HTTP side answers 503 itself, so that no request goes
    /// unanswered whatever its work does.
    static std::chrono::milliseconds answerDeadline(const GatewayConfig &config);

private:
    // The stages of run(), in their order; each gives back what it took
    // through the job's scope (its watch and lease).
    /// Waits for the attachment of its database, user and password that is
    /// coming back; false when none came.
    bool awaitReturn(Job &job, detail::JobScope &scope);
    /// Attaches unless leased, and puts the watch on the attachment.
    detail::Work attach(const Job &job, detail::JobScope &scope);
    /// The login's ping, the statement or the batch.
    detail::Work perform(const Job &job, detail::JobScope &scope, StatementRunner::Progress &progress);
    /// A work done: answered, unless cancelled meanwhile.
    void answer(const Job &job, detail::JobScope &scope, detail::Work work);
    /// An engine's error answered; true when the job is worth another try
    /// on a fresh attachment (a pooled one that outlived a server restart).
    bool failed(Job &job, detail::JobScope &scope, const FbError &e, const StatementRunner::Progress &progress,
                int attempt);
    void cancelled(const Job &job, StatementWatchdog::Reason reason);
    /// Commits the snapshot a lookup already answered was read in; the
    /// attachment is not pooled again when that fails.
    void endAfterAnswer(AttachmentPool::Lease &lease, FbTransaction &reading);

    const GatewayConfig &m_config;
    AttachmentPool &m_pool;
    ReadingShapes &m_shapes;
    StatementWatchdog &m_watchdog;
    GatewayMetrics &m_metrics;
    Replies &m_replies;
    const std::atomic<bool> &m_hardStop;
    Attaching m_attaching;
};

} // namespace zabros
