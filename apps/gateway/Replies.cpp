/*
 * Turns the outcome of a request into an HTTP answer, counts it and hands it to the exchange.
 * refuse(), drop() and refuseStopping() build the answer for their case and pass it through
 * answer(), which keeps the order of metric, answer and log line. plain() serves requests without
 * a Job and leaves any log line to its caller.
 */
#include "Replies.h"

#include "GatewayMetrics.h"
#include "Job.h"
#include "RequestLog.h"

#include "wire/Answers.h"

namespace zabros {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kHtmlType = "text/html; charset=UTF-8";

} // namespace

long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Replies::answer(const Job &job, HttpAnswer answer, long long rows, const std::string &outcome,
                     const std::string &metricOutcome)
{
    // Taken before the answer is handed over, so the logged time leaves out that call.
    const long long milliseconds = millisecondsSince(job.ex->received);
    m_metrics.request(wire::routeName(job.route), metricOutcome, secondsSince(job.ex->received));
    if (!job.ex->answer(std::move(answer)))
        return;
    m_log.write(job.ex->client, job.logDb, job.logKind, rows, milliseconds, outcome);
}

void Replies::refuse(const Job &job, const std::string &message, const std::string &outcome,
                     const std::string &metricOutcome)
{
    HttpAnswer a;
    // Carried over for every route; a job that never set it has the clock's epoch, which holds
    // nothing back.
    a.notBefore = job.answerAt;
    // Only the error page shows `message`. A login and a compressed statement get fixed texts, and
    // their cause is told by `outcome` in the log.
    if (job.route == wire::Route::Login) {
        a.body = wire::kLoginRefused;
    } else if (job.compressed) {
        a.status = 500;
        a.body = "Statement failed";
    } else {
        a.contentType = kHtmlType;
        a.body = wire::errorPage(message);
    }
    answer(job, std::move(a), 0, outcome, metricOutcome);
}

void Replies::drop(const Job &job, const std::string &outcome)
{
    HttpAnswer a;
    a.drop = true;
    answer(job, std::move(a), 0, outcome, "client_gone");
}

void Replies::refuseStopping(const Job &job)
{
    HttpAnswer a;
    a.status = 503;
    a.body = "Service Unavailable";
    a.close = true;
    // Counts the refusal by its cause; answer() then counts the request itself, so one job moves
    // both metrics.
    m_metrics.refused("unavailable");
    answer(job, std::move(a), 0, "refused stopping", "unavailable");
}

void Replies::plain(const std::shared_ptr<HttpExchange> &ex, int status, const std::string &text,
                    const std::string &metricKind, const std::string &metricOutcome)
{
    HttpAnswer a;
    a.status = status;
    a.body = text;
    m_metrics.request(metricKind, metricOutcome, secondsSince(ex->received));
    ex->answer(std::move(a));
}

} // namespace zabros
