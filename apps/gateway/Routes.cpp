/*
 * Sorts incoming requests: health and metrics are answered here, unknown paths and wrong methods
 * turned away, and the rest handed to Admission. handle() settles the client's address first, as
 * the log lines after it use that address, then tests health, metrics, unknown path and method in
 * that order. Whatever it answers itself it also counts and logs. refused() takes a cause and a
 * status instead of an exchange, and only counts and logs.
 */
#include "Routes.h"

#include "Admission.h"
#include "GatewayConfig.h"
#include "Replies.h"
#include "RequestLog.h"

#include "wire/Routes.h"

namespace zabros {

Routes::Routes(const GatewayConfig &config, RequestLog &log, GatewayMetrics &metrics, Replies &replies,
               Admission &admission, Gauges gauges, const std::atomic<bool> &stopping)
    : m_config(config), m_log(log), m_metrics(metrics), m_replies(replies), m_admission(admission),
      m_gauges(std::move(gauges)), m_stopping(stopping),
      m_metricsAllow(m_config.metricsAllow, "[Server] MetricsAllow"),
      m_trustedProxies(m_config.trustedProxies, "[Server] TrustedProxies")
{
}

void Routes::refused(const std::string &client, HttpRefusal cause, int status)
{
    // Preset, so that a cause outside the switch still has a label.
    const char *name = "malformed";
    switch (cause) {
    case HttpRefusal::Malformed: name = "malformed"; break;
    case HttpRefusal::BodyTooLarge: name = "body_too_large"; break;
    case HttpRefusal::TimedOut: name = "timed_out"; break;
    case HttpRefusal::Unsupported: name = "unsupported"; break;
    case HttpRefusal::Unavailable: name = "unavailable"; break;
    // The one label that does not follow the name of its cause.
    case HttpRefusal::Busy: name = "queued_bytes"; break;
    case HttpRefusal::Overdue: name = "overdue"; break;
    }
    m_metrics.refused(name);
    // With no exchange there is no arrival time to measure from, so the duration is 0 here and in
    // the log. BodyTooLarge with status 413 is logged as "refused 413 body_too_large".
    m_metrics.request("other", name, 0);
    m_log.write(client, "-", "http", 0, 0, "refused " + std::to_string(status) + " " + name);
}

void Routes::handle(const std::shared_ptr<HttpExchange> &ex)
{
    // Behind a proxy we trust, the client is the address it names: the last
    // in X-Forwarded-For, the one the proxy itself saw.
    if (!ex->forwardedFor.empty() && m_trustedProxies.contains(ex->peer)) {
        // In "first, second" the comma is at 5 and the text from 6 on is taken, its blank
        // included; without a comma it is the whole header. Entries further left are what the
        // proxy was sent, so they are not used.
        const std::size_t comma = ex->forwardedFor.rfind(',');
        // Anything but an address leaves the proxy's own.
        const std::string address =
            AddressList::canonical(ex->forwardedFor.substr(comma == std::string::npos ? 0 : comma + 1));
        if (!address.empty())
            ex->client = address;
    }
    const bool get = ex->method == "GET" || ex->method == "HEAD";
    // Health and metrics requests are logged like any other, after their answer.
    const auto logged = [this, &ex](const char *kind, const std::string &outcome) {
        m_log.write(ex->client, "-", kind, 0, millisecondsSince(ex->received), outcome);
    };
    const std::optional<wire::Route> route = wire::routeOf(ex->path, m_config.program);
    if (route == wire::Route::Health) {
        // For nginx, systemd and load balancers: no database work, no
        // credentials. A draining gateway says so, and is taken out.
        if (!get) {
            m_replies.plain(ex, 405, "Method Not Allowed", "health", "bad_request");
            return logged("health", "refused method");
        }
        // Tested after the method, so a POST gets 405 even during a stop. From then on the 503
        // tells a load balancer to send its requests elsewhere.
        if (m_stopping) {
            m_replies.plain(ex, 503, "stopping", "health", "unavailable");
            return logged("health", "refused stopping");
        }
        m_replies.plain(ex, 200, "ok", "health", "ok");
        return logged("health", "ok");
    }
    if (ex->path == wire::kMetricsPath) {
        if (!get) {
            m_replies.plain(ex, 405, "Method Not Allowed", "metrics", "bad_request");
            return logged("metrics", "refused method");
        }
        // The peer decides, not `ex->client`: a forwarded address neither opens nor closes this
        // page, and behind a proxy it is the proxy's own address that must be on the list.
        if (!m_metricsAllow.contains(ex->peer)) {
            m_metrics.refused("not_allowed");
            m_log.write(ex->client, "-", "metrics", 0, 0, "refused not-allowed");
            return m_replies.plain(ex, 403, "Forbidden", "metrics", "refused");
        }
        // Counted before text() is called, so the page includes the very request that fetches it.
        // The gauges are asked anew each time.
        m_metrics.request("metrics", "ok", secondsSince(ex->received));
        HttpAnswer a;
        a.contentType = "text/plain; version=0.0.4; charset=utf-8";
        a.body = m_metrics.text(m_gauges());
        ex->answer(std::move(a));
        return logged("metrics", "ok");
    }
    // Must stay after the metrics test, which goes by the path and not by a route.
    if (!route) {
        m_log.write(ex->client, "-", "http", 0, 0, "not-found");
        return m_replies.plain(ex, 404, "Not Found", "other", "not_found");
    }
    if (ex->method != "POST") {
        // Built here because plain() takes no headers, and HTTP wants a 405 to name the allowed
        // methods in Allow.
        HttpAnswer a;
        a.status = 405;
        a.body = "Method Not Allowed";
        a.headers.emplace_back("Allow", "POST");
        m_metrics.request(wire::routeName(*route), "bad_request", secondsSince(ex->received));
        m_log.write(ex->client, "-", wire::routeName(*route), 0, 0, "refused method");
        ex->answer(std::move(a));
        return;
    }
    // Nothing is counted or logged here for an admitted request; Admission has the exchange from
    // now on.
    m_admission.admit(*route, ex);
}

} // namespace zabros
