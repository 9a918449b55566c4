#pragma once

#include "HttpServer.h"

#include "wire/Routes.h"

#include <chrono>
#include <memory>
#include <string>

namespace zabros {

class GatewayMetrics;
class RequestLog;
struct Job;

/// How long ago a request arrived, for the log and the metrics.
long long millisecondsSince(std::chrono::steady_clock::time_point start);
double secondsSince(std::chrono::steady_clock::time_point start);

/// The answers of the gateway's requests: each counted in the metrics
/// before it goes (a client that reads the metrics next finds its request
/// there) and written to the log after (the file is no part of the
/// client's wait). Safe from any thread.
class Replies
{
public:
    Replies(GatewayMetrics &metrics, RequestLog &log) : m_metrics(metrics), m_log(log) {}

    /// A job's answer; not logged when the request was answered already
    /// (503 at the end of a stop or past its deadline), which logged it then.
    void answer(const Job &job, HttpAnswer answer, long long rows, const std::string &outcome,
                const std::string &metricOutcome);
    /// A refused job: "false" to a login, the error page to a statement
    /// (500 when it asked for zlib, which has no room for a page).
    void refuse(const Job &job, const std::string &message, const std::string &outcome,
                const std::string &metricOutcome);
    /// The client has gone: nothing is sent, the connection is closed.
    void drop(const Job &job, const std::string &outcome);
    /// Past the stop's grace nothing more runs: 503, the connection closed.
    void refuseStopping(const Job &job);
    /// A request that is not a job (health, metrics, 400, 404, 405): counted, not logged.
    void plain(const std::shared_ptr<HttpExchange> &ex, int status, const std::string &text,
               const std::string &metricKind, const std::string &metricOutcome);

private:
    GatewayMetrics &m_metrics;
    RequestLog &m_log;
};

} // namespace zabros
