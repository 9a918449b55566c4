#include "Admission.h"

#include "AttachmentPool.h"
#include "GatewayConfig.h"
#include "GatewayMetrics.h"
#include "Job.h"
#include "Replies.h"
#include "RequestLog.h"

#include "wire/Answers.h"
#include "wire/Fields.h"
#include "wire/GatewayRequest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace zabros {

namespace {

using Clock = std::chrono::steady_clock;

/// The Retry-After of a 503 for a request that found no room to attach.
constexpr const char *kRetryAfter = "1";

/// A key made at start-up for the hashes of the log: the same text hashes
/// alike within one run, and a short guessed text cannot be checked
/// against the log of another.
const std::array<unsigned char, 32> &logKey()
{
    static const std::array<unsigned char, 32> key = [] {
        std::array<unsigned char, 32> k{};
        RAND_bytes(k.data(), static_cast<int>(k.size()));
        return k;
    }();
    return key;
}

} // namespace

Admission::Admission(const GatewayConfig &config, AttachmentPool &pool, GatewayMetrics &metrics, RequestLog &log,
                     Replies &replies, Run run)
    : m_config(config), m_pool(pool), m_metrics(metrics), m_log(log), m_replies(replies), m_run(std::move(run)),
      m_pooledWork(static_cast<std::size_t>(m_config.threads)),
      m_attachWork(AttachQueue::Settings{static_cast<std::size_t>(m_config.threads),
                                         static_cast<std::size_t>(m_config.attachQueue),
                                         std::chrono::seconds(m_config.attachWait), 0, std::chrono::seconds(60)})
{
}

bool Admission::finish(std::chrono::milliseconds wait)
{
    const Clock::time_point until = Clock::now() + wait;
    const bool a = m_pooledWork.finish(wait);
    const bool b = m_attachWork.finish(std::max(
        std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())));
    return a && b;
}

void Admission::admit(wire::Route route, const std::shared_ptr<HttpExchange> &ex)
{
    const std::string metricKind = wire::routeName(route);
    const std::optional<GatewayRequest> form = GatewayRequest::parse(ex->body);
    if (form && route == wire::Route::Batch && form->isBatchProbe()) {
        // The module's question whether this route is here: a batch of
        // nothing, answered without a database or a login.
        m_log.write(ex->client, loggedDatabase(form->value(wire::field::kDatabase)), "batch statements=0", 0,
                    millisecondsSince(ex->received), "ok");
        return m_replies.plain(ex, 200, wire::okAnswer(0), metricKind, "ok");
    }
    if (!form || (route != wire::Route::Login && !form->isStatement())) {
        m_metrics.refused("malformed");
        m_log.write(ex->client, form ? loggedDatabase(form->value(wire::field::kDatabase)) : "-",
                    route == wire::Route::Login ? "login" : "-", 0, millisecondsSince(ex->received), "bad-request");
        return m_replies.plain(ex, 400, "Bad Request", metricKind, "bad_request");
    }

    // The job keeps what it needs of the form; the raw body would double
    // what a queued request holds.
    std::string().swap(ex->body);

    auto job = std::make_shared<Job>();
    job->route = route;
    job->ex = ex;
    job->db = form->value(wire::field::kDatabase);
    job->logDb = loggedDatabase(job->db);
    job->user = form->value(wire::field::kUser);
    job->password = form->value(wire::field::kPassword);
    job->compressed = route == wire::Route::Sql && form->compressed();
    switch (route) {
    case wire::Route::Login:
        job->logKind = "login";
        break;
    case wire::Route::Sql:
        job->statements = {form->value(wire::field::kStatement)};
        job->logKind = form->statementKind();
        break;
    case wire::Route::Batch:
        job->statements = form->values(wire::field::kStatement);
        job->guard = form->value(wire::field::kGuard);
        job->logKind = "batch statements=" + std::to_string(job->statements.size());
        break;
    case wire::Route::Health:
        break;
    }

    const std::string *connection = m_config.connectionString(job->db);
    if (!connection) {
        m_metrics.refused("unknown_database");
        return m_replies.refuse(*job, "Banco de dados desconhecido", "error unknown-database", "unknown_database");
    }
    job->connection = *connection;
    if (job->user.empty() || job->password.empty()) {
        // Never to the client library: it would fill them in from this
        // process's environment.
        m_metrics.refused("login_refused");
        return m_replies.refuse(*job,
                                "Your user name and password are not defined. Ask your database administrator to set "
                                "up a Firebird login.",
                                "refused empty-credentials", "refused");
    }

    try {
        if (std::optional<AttachmentPool::Lease> idle = m_pool.takeIdle(job->db, job->user, job->password))
            job->lease.emplace(std::move(*idle));
        else if (m_pool.returning(job->db, job->user, job->password))
            job->awaitReturn = true;
        // Back in the pool between the two looks above: take it, rather
        // than attach a second one.
        else if (std::optional<AttachmentPool::Lease> back = m_pool.takeIdle(job->db, job->user, job->password))
            job->lease.emplace(std::move(*back));
    } catch (const std::exception &) {
        // No digest: the request attaches anew.
    }
    if (job->lease || job->awaitReturn)
        m_pooledWork.post([this, job] { m_run(job); });
    else
        postAttach(job);
}

void Admission::postAttach(const std::shared_ptr<Job> &job)
{
    m_attachWork.post(
        job->ex->client, [this, job] { m_run(job); },
        [this, job](AttachQueue::Drop drop) {
            if (drop == AttachQueue::Drop::Stopped)
                return m_replies.refuseStopping(*job);
            HttpAnswer a;
            a.status = 503;
            a.body = "Service Unavailable";
            const bool full = drop == AttachQueue::Drop::Full;
            a.headers.emplace_back("Retry-After", kRetryAfter);
            m_metrics.refused(full ? "attach_queue_full" : "attach_wait");
            m_replies.answer(*job, std::move(a), 0, full ? "refused attach-queue-full" : "refused attach-wait",
                             "unavailable");
        });
}

std::string Admission::loggedDatabase(const std::string &sent) const
{
    if (m_config.connectionString(sent))
        return sent;
    // It may be anything the client typed there, a password too.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, logKey().data(), logKey().size());
    EVP_DigestUpdate(ctx, sent.data(), sent.size());
    EVP_DigestFinal_ex(ctx, digest, &size);
    EVP_MD_CTX_free(ctx);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
    return "unknown:len=" + std::to_string(sent.size()) + ",hash=" + hex;
}

} // namespace zabros
