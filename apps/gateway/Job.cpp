#include "Job.h"

#include "GatewayConfig.h"
#include "GatewayMetrics.h"
#include "Replies.h"
#include "StatementRunner.h"

#include "dataaccess/ConflictRepeat.h"
#include "dataaccess/FbError.h"
#include "dataaccess/FbTransaction.h"
#include "platform/Error.h"
#include "wire/Answers.h"

namespace zabros {

namespace {

using Clock = std::chrono::steady_clock;

/// A refused login is answered on the next multiple of this time from its
/// arrival, so that its timing does not tell whether the user exists
/// (Firebird refuses an unknown user a few milliseconds sooner).
constexpr std::chrono::milliseconds kRefusalStep{100};
/// What a client that has not logged in learns of an attach that failed
/// for another reason than its login: nothing of the database's host.
constexpr const char *kNoDatabase = "O banco de dados não está disponível agora; tente de novo mais tarde.";

/// What the log may say of a failure: the codes, never the engine's text,
/// which can quote the statement's values.
std::string failureOutcome(const std::exception &e)
{
    if (const auto *fb = dynamic_cast<const FbError *>(&e))
        return "error sqlcode=" + std::to_string(fb->sqlCode()) + " gds=" + std::to_string(fb->gdsCode());
    return "error " + errorClassName(e);
}

/// The engine refused the caller: a wrong login, or, before an attachment
/// was made, no right to connect.
bool loginRefused(const std::exception &e)
{
    const auto *fb = dynamic_cast<const FbError *>(&e);
    return fb && (fb->gdsCode() == isc_login || fb->gdsCode() == isc_no_priv);
}

/// The engine refused a statement for want of a right ("no permission for
/// ... access to ...").
bool wantsARight(const std::exception &e)
{
    const auto *fb = dynamic_cast<const FbError *>(&e);
    return fb && fb->gdsCode() == isc_no_priv;
}

bool lostConnection(const FbError &e)
{
    return e.connectionLost() || AttachmentPool::connectionLost(e);
}

/// The attachment still talks to its server (a pooled one may have outlived
/// a restart of Firebird).
void ping(FbAttachment &attachment)
{
    ISC_STATUS_ARRAY status;
    fb_ping(status, attachment.handle());
    FbError::check(status);
}

Clock::time_point refusalAnswerTime(Clock::time_point received)
{
    const auto steps = (Clock::now() - received) / kRefusalStep + 1;
    return received + steps * kRefusalStep;
}

} // namespace

JobRunner::JobRunner(const GatewayConfig &config, AttachmentPool &pool, ReadingShapes &shapes,
                     StatementWatchdog &watchdog, GatewayMetrics &metrics, Replies &replies,
                     const std::atomic<bool> &hardStop, Attaching attaching)
    : m_config(config), m_pool(pool), m_shapes(shapes), m_watchdog(watchdog), m_metrics(metrics), m_replies(replies),
      m_hardStop(hardStop), m_attaching(std::move(attaching))
{
}

std::chrono::milliseconds JobRunner::answerDeadline(const GatewayConfig &config)
{
    constexpr std::chrono::seconds kMargin{10};
    return std::chrono::seconds(2 * config.statementTimeout + config.attachWait) + StatementWatchdog::kAbortAfter +
           kMargin;
}

void JobRunner::endAfterAnswer(AttachmentPool::Lease &lease, FbTransaction &reading)
{
    // Under a watch of its own: the client has its answer and may be gone,
    // which must not cancel this; a server that does not answer must.
    StatementWatchdog::Watch watch =
        m_watchdog.watch(Clock::now() + std::chrono::seconds(m_config.statementTimeout), nullptr);
    watch.on(lease.attachment().handle());
    try {
        reading.commit();
    } catch (const std::exception &) {
        // It wrote nothing, but a failed commit (an ON TRANSACTION COMMIT
        // trigger that fails, a cancel) leaves it open: rolled back, or the
        // attachment is closed with it, never left holding the oldest
        // active transaction of the database.
        try {
            reading.rollback();
        } catch (const std::exception &) {
            reading.abandon(); // the attachment's abort rolls it back
            lease.discard();
        }
    }
    watch.on(nullptr);
    if (watch.reason() != StatementWatchdog::Reason::None)
        lease.discard();
}

namespace detail {

/// The watch on a job's work and the lease of the attachment it works on,
/// given back on every road: the watch taken off the attachment first, so
/// that no cancel meant for this job reaches it once it serves another,
/// then the lease returned to the pool (or closed, when discarded).
class JobScope
{
public:
    JobScope(StatementWatchdog::Watch watch, std::optional<AttachmentPool::Lease> lease)
        : m_watch(std::move(watch)), m_lease(std::move(lease))
    {
    }
    ~JobScope() { release(); }
    JobScope(const JobScope &) = delete;
    JobScope &operator=(const JobScope &) = delete;

    bool leased() const { return m_lease.has_value(); }
    AttachmentPool::Lease &lease() { return *m_lease; }
    void take(AttachmentPool::Lease lease) { m_lease.emplace(std::move(lease)); }
    StatementWatchdog::Watch &watch() { return m_watch; }

    /// The work runs on the leased attachment from now on: cancels reach it.
    void watchAttachment() { m_watch.on(m_lease->attachment().handle()); }
    /// The work is over: no cancel goes to the attachment any more. Why
    /// the work was cancelled meanwhile, or None.
    StatementWatchdog::Reason stopWatching()
    {
        m_watch.on(nullptr);
        return m_watch.reason();
    }
    /// The attachment is not pooled again when given back.
    void discard()
    {
        if (m_lease)
            m_lease->discard();
    }
    void release()
    {
        m_watch.on(nullptr);
        m_lease.reset();
    }

private:
    StatementWatchdog::Watch m_watch;
    std::optional<AttachmentPool::Lease> m_lease;
};

/// What a job's work came to, to be answered.
struct Work {
    enum class Status { Done, Failed, Refused };
    Status status = Status::Done;
    HttpAnswer answer;
    long long rows = 0;
    std::string outcome = "ok";
    std::string metricOutcome = "ok";
    /// A lookup's snapshot, to be ended once it is answered.
    FbTransaction reading;
    std::optional<FbError> error;
    std::string message;
    std::string logged;

    template <class T>
    void failedOrRefused(StatementRunner::Outcome<T> &o)
    {
        status = o.status == StatementRunner::Outcome<T>::Status::Failed ? Status::Failed : Status::Refused;
        error = std::move(o.error);
        message = std::move(o.message);
        logged = std::move(o.logged);
    }
};

} // namespace detail

using detail::JobScope;
using detail::Work;

void JobRunner::run(const std::shared_ptr<Job> &job)
{
    // Past the grace nothing more runs: the request is answered 503.
    if (m_hardStop)
        return m_replies.refuseStopping(*job);
    if (job->ex->clientGone()) {
        job->lease.reset();
        return m_replies.drop(*job, "client-gone");
    }
    if (job->ex->answered()) {
        // Answered 503 by the HTTP side while it waited: past its deadline.
        job->lease.reset();
        return;
    }

    // The statement's time, from when a worker takes it.
    JobScope scope(m_watchdog.watch(Clock::now() + std::chrono::seconds(m_config.statementTimeout),
                                    &job->ex->clientGone()),
                   std::move(job->lease));
    if (!scope.leased() && job->awaitReturn && !awaitReturn(*job, scope)) {
        // Attaching is the other workers' work: these serve pooled requests
        // only, never a login that Firebird may answer slowly.
        scope.release();
        return m_attaching.post(job);
    }
    if (!scope.leased() && !m_attaching.mayAttach(*job))
        return;
    for (int attempt = 0;; ++attempt) {
        StatementRunner::Progress progress;
        progress.cancelled = [&scope] { return scope.watch().cancelled(); };
        progress.mayCommit = [&job, &scope] {
            if (!job->ex->claimForCommit())
                return false;
            scope.watch().committing();
            return true;
        };
        Work work = attach(*job, scope);
        if (work.status == Work::Status::Done)
            work = perform(*job, scope, progress);
        switch (work.status) {
        case Work::Status::Done:
            return answer(*job, scope, std::move(work));
        case Work::Status::Failed:
            if (failed(*job, scope, *work.error, progress, attempt))
                continue; // a pooled attachment that outlived a server restart
            return;
        case Work::Status::Refused:
            scope.release(); // rolled back already; the attachment itself is sound
            return m_replies.refuse(*job, work.message, work.logged, "error");
        }
    }
}

bool JobRunner::awaitReturn(Job &job, JobScope &scope)
{
    // Its last request was answered a moment ago and is ending its
    // transaction: that is sooner than a new attachment, however busy the
    // machine. The wait ends when that lease does (pooled or discarded),
    // which the statement deadline of its commit bounds; a fixed wait would
    // open a second attachment whenever a commit is slower than it.
    job.awaitReturn = false;
    try {
        if (std::optional<AttachmentPool::Lease> back =
                m_pool.takeIdle(job.db, job.user, job.password, std::chrono::seconds(m_config.statementTimeout)))
            scope.take(std::move(*back));
    } catch (const std::exception &) {
        // Attached anew.
    }
    return scope.leased();
}

Work JobRunner::attach(const Job &job, JobScope &scope)
{
    Work work;
    try {
        if (!scope.leased()) {
            scope.take(m_pool.attachNew(job.db, job.connection, job.user, job.password));
            m_attaching.attached(job);
        }
        scope.watchAttachment();
        if (scope.watch().cancelled())
            throw FbError("cancelled", -901, isc_cancelled);
        if (job.route == wire::Route::Login && scope.lease().reused())
            ping(scope.lease().attachment());
    } catch (const FbError &e) {
        work.status = Work::Status::Failed;
        work.error = e;
    } catch (const std::exception &e) {
        work.status = Work::Status::Refused;
        work.message = e.what();
        work.logged = failureOutcome(e);
    }
    return work;
}

Work JobRunner::perform(const Job &job, JobScope &scope, StatementRunner::Progress &progress)
{
    const std::size_t maxAnswer = static_cast<std::size_t>(m_config.maxAnswerBytes);
    Work work;
    switch (job.route) {
    case wire::Route::Login:
        work.answer.body = wire::kLoginAccepted;
        break;
    case wire::Route::Sql: {
        StatementRunner::Outcome<StatementRunner::Result> o =
            StatementRunner::run(scope.lease().attachment(), job.statements.front(), job.compressed, maxAnswer,
                                 progress, &m_shapes, job.connection);
        if (o.status != decltype(o)::Status::Done) {
            work.failedOrRefused(o);
            break;
        }
        work.answer.body = std::move(o.value.body);
        work.answer.contentType = std::move(o.value.contentType);
        work.rows = o.value.rows;
        work.reading = std::move(o.value.reading);
        break;
    }
    case wire::Route::Batch: {
        // A batch rolled back because it met another transaction's change
        // is run again here, guard and all, so that the workstation's one
        // request is answered once; the module's key makes a repeat harmless.
        StatementRunner::Outcome<StatementRunner::BatchResult> o;
        for (int attempt = 1;; ++attempt) {
            o = StatementRunner::runBatch(scope.lease().attachment(), job.statements, job.guard, maxAnswer, progress);
            if (o.status != decltype(o)::Status::Failed || !o.error || attempt >= ConflictRepeat::kAttempts
                || !ConflictRepeat::isPassingConflict(*o.error))
                break;
            m_metrics.batchRepeated();
            ConflictRepeat::pauseBeforeRepeat(attempt);
        }
        if (o.status != decltype(o)::Status::Done) {
            work.failedOrRefused(o);
            break;
        }
        if (o.value.committed) {
            work.answer.body = wire::okAnswer(o.value.rows);
            work.rows = o.value.rows;
        } else {
            work.answer.status = 409;
            work.answer.contentType = "text/xml; charset=UTF-8";
            work.answer.body = std::move(o.value.guardRows);
            work.outcome = "guard";
            work.metricOutcome = "guard";
        }
        break;
    }
    case wire::Route::Health: // never a job
        break;
    }
    return work;
}

void JobRunner::answer(const Job &job, JobScope &scope, Work work)
{
    if (const StatementWatchdog::Reason reason = scope.stopWatching(); reason != StatementWatchdog::Reason::None) {
        scope.discard(); // a cancel that came too late may still be pending on it
        if (work.reading.active()) {
            // Rows fetched while cancels were being sent are not trusted to
            // be all of them; the snapshot wrote nothing, so the request is
            // answered as cancelled.
            try {
                work.reading.rollback();
            } catch (const std::exception &) {
                work.reading.abandon(); // the attachment's abort rolls it back
            }
            scope.release();
            return cancelled(job, reason);
        }
    }
    if (work.reading.active()) {
        scope.lease().returning();
        m_replies.answer(job, std::move(work.answer), work.rows, work.outcome, work.metricOutcome);
        endAfterAnswer(scope.lease(), work.reading);
        return scope.release();
    }
    scope.release();
    m_replies.answer(job, std::move(work.answer), work.rows, work.outcome, work.metricOutcome);
}

bool JobRunner::failed(Job &job, JobScope &scope, const FbError &e, const StatementRunner::Progress &progress,
                       int attempt)
{
    if (const StatementWatchdog::Reason reason = scope.stopWatching(); reason != StatementWatchdog::Reason::None) {
        scope.discard();
        scope.release();
        cancelled(job, reason);
        return false;
    }
    // No attachment: the caller has not shown it may learn anything of the
    // database but that its login failed.
    const bool attached = scope.leased();
    if (attached && lostConnection(e)) {
        scope.discard();
        const bool again = scope.lease().reused() && !progress.executed && attempt == 0;
        scope.release();
        if (again)
            return true;
    }
    scope.release();
    // Once attached, the login was good: a refusal then is the statement's,
    // counted as such and answered at once.
    const bool refusedLogin = !attached && loginRefused(e);
    if (refusedLogin) {
        m_metrics.refused("login_refused");
        m_attaching.loginRefused(job);
        job.answerAt = refusalAnswerTime(job.ex->received);
    } else if (attached && wantsARight(e)) {
        m_metrics.refused("no_permission");
    }
    const std::string message = attached || refusedLogin ? std::string(e.what()) : std::string(kNoDatabase);
    if (job.route == wire::Route::Login)
        m_replies.refuse(job, message, "refused " + failureOutcome(e), "refused");
    else
        m_replies.refuse(job, message, failureOutcome(e), "error");
    return false;
}

void JobRunner::cancelled(const Job &job, StatementWatchdog::Reason reason)
{
    switch (reason) {
    case StatementWatchdog::Reason::Timeout:
        m_metrics.refused("statement_timeout");
        return m_replies.refuse(job,
                                "Comando cancelado: passou do tempo limite de " +
                                    std::to_string(m_config.statementTimeout) + " s (StatementTimeout).",
                                "error timeout", "timeout");
    case StatementWatchdog::Reason::ClientGone:
        return m_replies.drop(job, "client-gone");
    default:
        return m_replies.refuseStopping(job);
    }
}

} // namespace zabros
