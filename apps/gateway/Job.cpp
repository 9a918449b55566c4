#include "Job.h"

#include "GatewayConfig.h"
#include "GatewayMetrics.h"
#include "Replies.h"
#include "StatementRunner.h"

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

bool loginRefused(const std::exception &e)
{
    const auto *fb = dynamic_cast<const FbError *>(&e);
    return fb && (fb->gdsCode() == isc_login || fb->gdsCode() == isc_no_priv);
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

void JobRunner::run(const std::shared_ptr<Job> &job)
{
    // Past the grace nothing more runs: the request is answered 503.
    auto refuseStopping = [&] { return m_replies.refuseStopping(*job); };
    if (m_hardStop)
        return refuseStopping();
    if (job->ex->clientGone()) {
        job->lease.reset();
        return m_replies.drop(*job, "client-gone");
    }
    if (job->ex->answered()) {
        // Answered 503 by the HTTP side while it waited: past its deadline.
        job->lease.reset();
        return;
    }

    const auto timeout = std::chrono::seconds(m_config.statementTimeout);
    // The statement's time, from when a worker takes it.
    StatementWatchdog::Watch watch = m_watchdog.watch(Clock::now() + timeout, &job->ex->clientGone());
    const std::size_t maxAnswer = static_cast<std::size_t>(m_config.maxAnswerBytes);

    auto cancelled = [&](StatementWatchdog::Reason reason) {
        switch (reason) {
        case StatementWatchdog::Reason::Timeout:
            m_metrics.refused("statement_timeout");
            return m_replies.refuse(*job,
                             "Comando cancelado: passou do tempo limite de " + std::to_string(m_config.statementTimeout) +
                                 " s (StatementTimeout).",
                             "error timeout", "timeout");
        case StatementWatchdog::Reason::ClientGone:
            return m_replies.drop(*job, "client-gone");
        default:
            return refuseStopping();
        }
    };

    std::optional<AttachmentPool::Lease> lease = std::move(job->lease);
    if (!lease && job->awaitReturn) {
        // Its last request was answered a moment ago and is ending its
        // transaction: that is sooner than a new attachment, however busy
        // the machine. The wait ends when that lease does (pooled or
        // discarded), which the statement deadline of its commit bounds; a
        // fixed wait would open a second attachment whenever a commit is
        // slower than it.
        job->awaitReturn = false;
        try {
            if (std::optional<AttachmentPool::Lease> back = m_pool.takeIdle(
                    job->db, job->user, job->password, std::chrono::duration_cast<std::chrono::milliseconds>(timeout)))
                lease.emplace(std::move(*back));
        } catch (const std::exception &) {
            // Attached anew.
        }
        if (!lease) {
            // Attaching is the other workers' work: these serve pooled
            // requests only, never a login that Firebird may answer slowly.
            m_attaching.post(job);
            return;
        }
    }
    for (int attempt = 0;; ++attempt) {
        StatementRunner::Progress progress;
        progress.cancelled = [&watch] { return watch.cancelled(); };
        progress.mayCommit = [&job, &watch] {
            if (!job->ex->claimForCommit())
                return false;
            watch.committing();
            return true;
        };
        try {
            if (!lease)
                lease.emplace(m_pool.attachNew(job->db, job->connection, job->user, job->password));
            watch.on(lease->attachment().handle());
            if (watch.cancelled())
                throw FbError("cancelled", -901, isc_cancelled);

            HttpAnswer a;
            long long rows = 0;
            std::string outcome = "ok";
            std::string metricOutcome = "ok";
            FbTransaction reading;
            switch (job->route) {
            case wire::Route::Login:
                if (lease->reused())
                    ping(lease->attachment());
                a.body = wire::kLoginAccepted;
                break;
            case wire::Route::Sql: {
                StatementRunner::Result r = StatementRunner::run(lease->attachment(), job->statements.front(),
                                                                 job->compressed, maxAnswer, progress, &m_shapes, job->connection);
                a.body = std::move(r.body);
                a.contentType = std::move(r.contentType);
                rows = r.rows;
                reading = std::move(r.reading);
                break;
            }
            case wire::Route::Batch: {
                StatementRunner::BatchResult r =
                    StatementRunner::runBatch(lease->attachment(), job->statements, job->guard, maxAnswer, progress);
                if (r.committed) {
                    a.body = wire::okAnswer(r.rows);
                    rows = r.rows;
                } else {
                    a.status = 409;
                    a.contentType = "text/xml; charset=UTF-8";
                    a.body = std::move(r.guardRows);
                    outcome = "guard";
                    metricOutcome = "guard";
                }
                break;
            }
            case wire::Route::Health: // never a job
                break;
            }
            watch.on(nullptr);
            if (const StatementWatchdog::Reason reason = watch.reason(); reason != StatementWatchdog::Reason::None) {
                lease->discard(); // a cancel that came too late may still be pending on it
                if (reading.active()) {
                    // Rows fetched while cancels were being sent are not
                    // trusted to be all of them; the snapshot wrote nothing,
                    // so the request is answered as cancelled.
                    try {
                        reading.rollback();
                    } catch (const std::exception &) {
                        reading.abandon(); // the attachment's abort rolls it back
                    }
                    lease.reset();
                    return cancelled(reason);
                }
            }
            if (reading.active()) {
                lease->returning();
                m_replies.answer(*job, std::move(a), rows, outcome, metricOutcome);
                endAfterAnswer(*lease, reading);
                lease.reset();
                return;
            }
            lease.reset();
            return m_replies.answer(*job, std::move(a), rows, outcome, metricOutcome);
        } catch (const FbError &e) {
            watch.on(nullptr);
            const StatementWatchdog::Reason reason = watch.reason();
            if (reason != StatementWatchdog::Reason::None) {
                if (lease)
                    lease->discard();
                lease.reset();
                return cancelled(reason);
            }
            // No attachment: the caller has not shown it may learn anything
            // of the database but that its login failed.
            const bool attached = lease.has_value();
            if (lease && lostConnection(e)) {
                lease->discard();
                const bool again = lease->reused() && !progress.executed && attempt == 0;
                lease.reset();
                if (again)
                    continue; // a pooled attachment that outlived a server restart
            }
            lease.reset();
            const bool refusedLogin = loginRefused(e);
            if (refusedLogin) {
                m_metrics.refused("login_refused");
                m_attaching.loginRefused(job->ex->client);
                job->answerAt = refusalAnswerTime(job->ex->received);
            }
            const std::string message = attached || refusedLogin ? std::string(e.what()) : std::string(kNoDatabase);
            if (job->route == wire::Route::Login)
                return m_replies.refuse(*job, message, "refused " + failureOutcome(e), "refused");
            return m_replies.refuse(*job, message, failureOutcome(e), "error");
        } catch (const StatementRunner::Refused &e) {
            watch.on(nullptr);
            lease.reset();
            return m_replies.refuse(*job, e.what(), "error refused-answer", "error");
        } catch (const std::exception &e) {
            watch.on(nullptr);
            lease.reset(); // rolled back already; the attachment itself is sound
            return m_replies.refuse(*job, e.what(), failureOutcome(e), "error");
        }
    }
}

} // namespace zabros
