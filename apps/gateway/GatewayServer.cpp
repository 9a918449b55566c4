#include "GatewayServer.h"

#include "wire/Answers.h"
#include "wire/Fields.h"
#include "wire/GatewayRequest.h"
#include "wire/Routes.h"
#include "StatementRunner.h"

#include "dataaccess/ConflictRepeat.h"
#include "dataaccess/FbError.h"
#include "platform/Error.h"

#include <malloc.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>

namespace zabros {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kTextType = "text/plain; charset=UTF-8";
constexpr const char *kHtmlType = "text/html; charset=UTF-8";
/// A refused login is answered on the next multiple of this time from its
/// arrival, so that its timing does not tell whether the user exists
/// (Firebird refuses an unknown user a few milliseconds sooner).
constexpr std::chrono::milliseconds kRefusalStep{100};
/// Statement shapes whose plans are remembered (ReadingShapes).
constexpr std::size_t kKnownShapes = 4096;
/// The Retry-After of a 503 for a request that found no room to attach.
constexpr const char *kRetryAfter = "1";
/// What a client that has not logged in learns of an attach that failed
/// for another reason than its login: nothing of the database's host.
constexpr const char *kNoDatabase = "O banco de dados não está disponível agora; tente de novo mais tarde.";

long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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

/// The longest a request's work may take: a wait for a returning
/// attachment, a wait in the attach queue, its statements, the cut of an
/// attachment that no cancel stopped; and a margin for a loaded machine.
/// Past it the HTTP side answers 503 itself, so that no request goes
/// unanswered whatever its work does.
std::chrono::milliseconds answerDeadline(const GatewayConfig &config)
{
    constexpr std::chrono::seconds kMargin{10};
    return std::chrono::seconds(2 * config.statementTimeout + config.attachWait) + StatementWatchdog::kAbortAfter +
           kMargin;
}

Clock::time_point refusalAnswerTime(Clock::time_point received)
{
    const auto steps = (Clock::now() - received) / kRefusalStep + 1;
    return received + steps * kRefusalStep;
}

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

const char *kindName(int kind)
{
    static const char *const names[] = {"login", "sql", "batch"};
    return names[kind];
}

} // namespace

struct GatewayServer::Job {
    Kind kind;
    std::shared_ptr<HttpExchange> ex;
    std::string db;
    std::string connection;
    std::string user;
    std::string password;
    std::vector<std::string> statements;
    std::string guard;
    bool compressed = false;
    std::string logKind;
    /// The `db` of the log line (loggedDatabase()).
    std::string logDb;
    /// A refused login's answer waits until then (refusalAnswerTime()).
    Clock::time_point answerAt{};
    std::optional<AttachmentPool::Lease> lease;
    /// None was idle, but one of this database, user and password is
    /// coming back.
    bool awaitReturn = false;
};

GatewayServer::GatewayServer(GatewayConfig config, RequestLog &log)
    : m_config(std::move(config)), m_log(log),
      m_pool(std::chrono::seconds(m_config.idleTimeout), static_cast<std::size_t>(m_config.maxAttachments),
             std::chrono::seconds(m_config.attachmentLifetime)),
      m_shapes(kKnownShapes, std::chrono::seconds(m_config.attachmentLifetime)),
      m_pooledWork(static_cast<std::size_t>(m_config.threads)),
      m_attachWork(AttachQueue::Settings{static_cast<std::size_t>(m_config.threads),
                                         static_cast<std::size_t>(m_config.attachQueue),
                                         std::chrono::seconds(m_config.attachWait), 0,
                                         std::chrono::seconds(60)})
{
    // Bodies and answers of a megabyte or so come and go by the hundred:
    // taken from the system and given back whole, not kept in the heap,
    // where glibc would raise its threshold and keep them after they end.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);

    // Who may read /metrics; whose X-Forwarded-For names the client.
    m_metricsAllow = AddressList(m_config.metricsAllow, "[Server] MetricsAllow");
    m_trustedProxies = AddressList(m_config.trustedProxies, "[Server] TrustedProxies");

    HttpServer::Settings s;
    s.listen = m_config.listen;
    s.port = m_config.port;
    s.maxBodyBytes = static_cast<std::size_t>(m_config.maxBodyBytes);
    s.ioTimeout = std::chrono::seconds(m_config.ioTimeout);
    s.keepAlive = std::chrono::seconds(m_config.keepAliveTimeout);
    s.maxConnections = static_cast<std::size_t>(m_config.maxConnections);
    s.maxQueuedBytes = static_cast<std::size_t>(m_config.maxQueuedBytes);
    s.answerDeadline = answerDeadline(m_config);
    s.ioThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 4, 2u, 4u));
    s.certificate = m_config.certificate;
    s.privateKey = m_config.privateKey;
    m_http = std::make_unique<HttpServer>(
        s, [this](std::shared_ptr<HttpExchange> ex) { handle(std::move(ex)); },
        [this](const std::string &client, HttpRefusal cause, int status) { onRefusal(client, cause, status); });
    // A request on a pooled attachment is mostly read and decoded in less
    // time than a sleeping thread takes to wake: wake one as it arrives. Not
    // on a machine of one or two processors, where the thread kept awake
    // would take what the others need.
    if (std::thread::hardware_concurrency() > 2)
        m_http->onRequestStart([this] { m_pooledWork.prime(); });
}

GatewayServer::~GatewayServer()
{
    {
        const std::lock_guard<std::mutex> lock(m_stopMutex);
        m_served = true;
    }
    m_stopWake.notify_all();
    if (m_stopper.joinable())
        m_stopper.join();
    m_watchdog.stopAll();
    m_pooledWork.finish(std::chrono::seconds(2));
    m_attachWork.finish(std::chrono::seconds(2));
}

void GatewayServer::bind()
{
    m_port = m_http->bind();
}

bool GatewayServer::run()
{
    m_http->run();
    {
        const std::lock_guard<std::mutex> lock(m_stopMutex);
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
        std::unique_lock<std::mutex> lock(m_stopMutex);
        if (m_stopWake.wait_until(lock, start + grace - margin, [this] { return m_served; }))
            return;
        lock.unlock();
        m_log.note("stop grace over: cancelling what still runs");
        m_hardStop = true;
        m_watchdog.stopAll();
        // What still waits to attach would wait for threads that may be in
        // Firebird's sleep: answered now.
        m_attachWork.dropAll();
        // The rest of the margin: the workers' end and the attachments' close.
        m_http->stop(std::max<std::chrono::milliseconds>(margin - std::chrono::milliseconds(800),
                                                         std::chrono::milliseconds(100)));
    });
}

bool GatewayServer::finishWork(std::chrono::milliseconds wait)
{
    m_hardStop = true;
    m_watchdog.stopAll();
    m_attachWork.dropAll();
    const Clock::time_point until = Clock::now() + wait;
    const bool a = m_pooledWork.finish(wait);
    const bool b = m_attachWork.finish(std::max(std::chrono::milliseconds(0),
                                                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())));
    if (!a || !b) {
        // The process exits with them: whatever they still run on the server
        // must not run on without a client, so their connections are closed
        // and the server rolls their work back.
        m_watchdog.abortAll();
    }
    return a && b;
}

std::string GatewayServer::errorPage(const std::string &message)
{
    return wire::errorPage(message);
}

void GatewayServer::onRefusal(const std::string &client, HttpRefusal cause, int status)
{
    const char *name = "malformed";
    switch (cause) {
    case HttpRefusal::Malformed: name = "malformed"; break;
    case HttpRefusal::BodyTooLarge: name = "body_too_large"; break;
    case HttpRefusal::TimedOut: name = "timed_out"; break;
    case HttpRefusal::Unsupported: name = "unsupported"; break;
    case HttpRefusal::Unavailable: name = "unavailable"; break;
    case HttpRefusal::Busy: name = "queued_bytes"; break;
    case HttpRefusal::Overdue: name = "overdue"; break;
    }
    m_metrics.refused(name);
    m_metrics.request("other", name, 0);
    m_log.write(client, "-", "http", 0, 0, "refused " + std::to_string(status) + " " + name);
}

void GatewayServer::answerPlain(const std::shared_ptr<HttpExchange> &ex, int status, const std::string &text,
                                const std::string &metricKind, const std::string &metricOutcome)
{
    HttpAnswer a;
    a.status = status;
    a.body = text;
    m_metrics.request(metricKind, metricOutcome, secondsSince(ex->received));
    ex->answer(std::move(a));
}

void GatewayServer::handle(std::shared_ptr<HttpExchange> ex)
{
    // Behind a proxy we trust, the client is the address it names: the last
    // in X-Forwarded-For, the one the proxy itself saw.
    if (!ex->forwardedFor.empty() && m_trustedProxies.contains(ex->peer)) {
        const std::size_t comma = ex->forwardedFor.rfind(',');
        // Anything but an address leaves the proxy's own.
        const std::string address =
            AddressList::canonical(ex->forwardedFor.substr(comma == std::string::npos ? 0 : comma + 1));
        if (!address.empty())
            ex->client = address;
    }
    const std::string prefix = "/" + m_config.program + "/";
    const bool get = ex->method == "GET" || ex->method == "HEAD";
    // Health and metrics requests are logged like any other, after their answer.
    const auto logged = [this, &ex](const char *kind, const std::string &outcome) {
        m_log.write(ex->client, "-", kind, 0, millisecondsSince(ex->received), outcome);
    };
    if (ex->path == prefix + "health") {
        // For nginx, systemd and load balancers: no database work, no
        // credentials. A draining gateway says so, and is taken out.
        if (!get) {
            answerPlain(ex, 405, "Method Not Allowed", "health", "bad_request");
            return logged("health", "refused method");
        }
        if (m_stopping) {
            answerPlain(ex, 503, "stopping", "health", "unavailable");
            return logged("health", "refused stopping");
        }
        answerPlain(ex, 200, "ok", "health", "ok");
        return logged("health", "ok");
    }
    if (ex->path == "/metrics") {
        if (!get) {
            answerPlain(ex, 405, "Method Not Allowed", "metrics", "bad_request");
            return logged("metrics", "refused method");
        }
        if (!m_metricsAllow.contains(ex->peer)) {
            m_metrics.refused("not_allowed");
            m_log.write(ex->client, "-", "metrics", 0, 0, "refused not-allowed");
            return answerPlain(ex, 403, "Forbidden", "metrics", "refused");
        }
        m_metrics.request("metrics", "ok", secondsSince(ex->received));
        GatewayMetrics::Gauges g;
        g.attachmentsOpen = m_pool.openCount();
        g.attachmentsIdle = m_pool.idleCount();
        g.attachmentsMade = m_pool.attachCount();
        g.connections = m_http->connections();
        g.queued = m_pooledWork.queued() + m_attachWork.queued();
        HttpAnswer a;
        a.contentType = "text/plain; version=0.0.4; charset=utf-8";
        a.body = m_metrics.text(g);
        ex->answer(std::move(a));
        return logged("metrics", "ok");
    }
    std::optional<Kind> kind;
    if (ex->path == prefix + "login")
        kind = Kind::Login;
    else if (ex->path == prefix + "sql")
        kind = Kind::Sql;
    else if (ex->path == prefix + "batch")
        kind = Kind::Batch;
    if (!kind) {
        m_log.write(ex->client, "-", "http", 0, 0, "not-found");
        return answerPlain(ex, 404, "Not Found", "other", "not_found");
    }
    if (ex->method != "POST") {
        HttpAnswer a;
        a.status = 405;
        a.body = "Method Not Allowed";
        a.headers.emplace_back("Allow", "POST");
        m_metrics.request(kindName(static_cast<int>(*kind)), "bad_request", secondsSince(ex->received));
        m_log.write(ex->client, "-", kindName(static_cast<int>(*kind)), 0, 0, "refused method");
        ex->answer(std::move(a));
        return;
    }
    handleForm(*kind, ex);
}

void GatewayServer::handleForm(Kind kind, const std::shared_ptr<HttpExchange> &ex)
{
    const std::string metricKind = kindName(static_cast<int>(kind));
    const std::optional<GatewayRequest> form = GatewayRequest::parse(ex->body);
    if (form && kind == Kind::Batch && form->isBatchProbe()) {
        // The module's question whether this route is here: a batch of
        // nothing, answered without a database or a login.
        m_log.write(ex->client, loggedDatabase(form->value(wire::field::kDatabase)), "batch statements=0", 0,
                    millisecondsSince(ex->received), "ok");
        return answerPlain(ex, 200, wire::okAnswer(0), metricKind, "ok");
    }
    if (!form || (kind != Kind::Login && !form->isStatement())) {
        m_metrics.refused("malformed");
        m_log.write(ex->client, form ? loggedDatabase(form->value(wire::field::kDatabase)) : "-", kind == Kind::Login ? "login" : "-", 0,
                    millisecondsSince(ex->received), "bad-request");
        return answerPlain(ex, 400, "Bad Request", metricKind, "bad_request");
    }

    // The job keeps what it needs of the form; the raw body would double
    // what a queued request holds.
    std::string().swap(ex->body);

    auto job = std::make_shared<Job>();
    job->kind = kind;
    job->ex = ex;
    job->db = form->value(wire::field::kDatabase);
    job->logDb = loggedDatabase(job->db);
    job->user = form->value(wire::field::kUser);
    job->password = form->value(wire::field::kPassword);
    job->compressed = kind == Kind::Sql && form->compressed();
    switch (kind) {
    case Kind::Login:
        job->logKind = "login";
        break;
    case Kind::Sql:
        job->statements = {form->value(wire::field::kStatement)};
        job->logKind = form->statementKind();
        break;
    case Kind::Batch:
        job->statements = form->values(wire::field::kStatement);
        job->guard = form->value(wire::field::kGuard);
        job->logKind = "batch statements=" + std::to_string(job->statements.size());
        break;
    }

    const std::string *connection = m_config.connectionString(job->db);
    if (!connection) {
        m_metrics.refused("unknown_database");
        return refuseJob(*job, "Banco de dados desconhecido", "error unknown-database", "unknown_database");
    }
    job->connection = *connection;
    if (job->user.empty() || job->password.empty()) {
        // Never to the client library: it would fill them in from this
        // process's environment.
        m_metrics.refused("login_refused");
        return refuseJob(*job,
                         "Your user name and password are not defined. Ask your database administrator to set up a "
                         "Firebird login.",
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
        m_pooledWork.post([this, job] { runJob(job); });
    else
        postAttach(job);
}

void GatewayServer::postAttach(const std::shared_ptr<Job> &job)
{
    m_attachWork.post(
        job->ex->client, [this, job] { runJob(job); },
        [this, job](AttachQueue::Drop drop) {
            HttpAnswer a;
            a.status = 503;
            a.body = "Service Unavailable";
            if (drop == AttachQueue::Drop::Stopped) {
                a.close = true;
                m_metrics.refused("unavailable");
                return answerJob(*job, std::move(a), 0, "refused stopping", "unavailable");
            }
            const bool full = drop == AttachQueue::Drop::Full;
            a.headers.emplace_back("Retry-After", kRetryAfter);
            m_metrics.refused(full ? "attach_queue_full" : "attach_wait");
            answerJob(*job, std::move(a), 0, full ? "refused attach-queue-full" : "refused attach-wait",
                      "unavailable");
        });
}

void GatewayServer::dropJob(const Job &job, const std::string &outcome)
{
    HttpAnswer a;
    a.drop = true;
    answerJob(job, std::move(a), 0, outcome, "client_gone");
}

std::string GatewayServer::loggedDatabase(const std::string &sent) const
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

void GatewayServer::answerJob(const Job &job, HttpAnswer answer, long long rows, const std::string &outcome,
                              const std::string &metricOutcome)
{
    const long long milliseconds = millisecondsSince(job.ex->received);
    // Counted before the answer, so that a client that reads the metrics
    // next finds its request there.
    m_metrics.request(kindName(static_cast<int>(job.kind)), metricOutcome, secondsSince(job.ex->received));
    // Not delivered when answered already at the end of a stop, which
    // logged it then.
    if (!job.ex->answer(std::move(answer)))
        return;
    // The log line after the answer: a write to the file is no part of the
    // client's wait.
    m_log.write(job.ex->client, job.logDb, job.logKind, rows, milliseconds, outcome);
}

void GatewayServer::refuseJob(const Job &job, const std::string &message, const std::string &outcome,
                              const std::string &metricOutcome)
{
    HttpAnswer a;
    a.notBefore = job.answerAt;
    if (job.kind == Kind::Login) {
        a.body = wire::kLoginRefused;
    } else if (job.compressed) {
        // A zlib answer has no room for a page: the status says it.
        a.status = 500;
        a.body = "Statement failed";
    } else {
        a.contentType = kHtmlType;
        a.body = errorPage(message);
    }
    answerJob(job, std::move(a), 0, outcome, metricOutcome);
}

void GatewayServer::endAfterAnswer(AttachmentPool::Lease &lease, FbTransaction &reading)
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

void GatewayServer::runJob(const std::shared_ptr<Job> &job)
{
    // Past the grace nothing more runs: the request is answered 503.
    auto refuseStopping = [&] {
        HttpAnswer a;
        a.status = 503;
        a.body = "Service Unavailable";
        a.close = true;
        m_metrics.refused("unavailable");
        return answerJob(*job, std::move(a), 0, "refused stopping", "unavailable");
    };
    if (m_hardStop)
        return refuseStopping();
    if (job->ex->clientGone()) {
        job->lease.reset();
        return dropJob(*job, "client-gone");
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
            return refuseJob(*job,
                             "Comando cancelado: passou do tempo limite de " + std::to_string(m_config.statementTimeout) +
                                 " s (StatementTimeout).",
                             "error timeout", "timeout");
        case StatementWatchdog::Reason::ClientGone:
            return dropJob(*job, "client-gone");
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
            postAttach(job);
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
            switch (job->kind) {
            case Kind::Login:
                if (lease->reused())
                    ping(lease->attachment());
                a.body = wire::kLoginAccepted;
                break;
            case Kind::Sql: {
                StatementRunner::Result r = StatementRunner::run(lease->attachment(), job->statements.front(),
                                                                 job->compressed, maxAnswer, progress, &m_shapes, job->connection);
                a.body = std::move(r.body);
                a.contentType = std::move(r.contentType);
                rows = r.rows;
                reading = std::move(r.reading);
                break;
            }
            case Kind::Batch: {
                // Rolled back whole when it meets another transaction's
                // change: run again here, so the workstation's one request
                // is answered once.
                StatementRunner::BatchResult r = ConflictRepeat::run(
                    [&] {
                        return StatementRunner::runBatch(lease->attachment(), job->statements, job->guard, maxAnswer,
                                                         progress);
                    },
                    [this] { m_metrics.batchRepeated(); });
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
                answerJob(*job, std::move(a), rows, outcome, metricOutcome);
                endAfterAnswer(*lease, reading);
                lease.reset();
                return;
            }
            lease.reset();
            return answerJob(*job, std::move(a), rows, outcome, metricOutcome);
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
                m_attachWork.loginRefused(job->ex->client);
                job->answerAt = refusalAnswerTime(job->ex->received);
            }
            const std::string message = attached || refusedLogin ? std::string(e.what()) : std::string(kNoDatabase);
            if (job->kind == Kind::Login)
                return refuseJob(*job, message, "refused " + failureOutcome(e), "refused");
            return refuseJob(*job, message, failureOutcome(e), "error");
        } catch (const StatementRunner::Refused &e) {
            watch.on(nullptr);
            lease.reset();
            return refuseJob(*job, e.what(), "error refused-answer", "error");
        } catch (const std::exception &e) {
            watch.on(nullptr);
            lease.reset(); // rolled back already; the attachment itself is sound
            return refuseJob(*job, e.what(), failureOutcome(e), "error");
        }
    }
}

} // namespace zabros
