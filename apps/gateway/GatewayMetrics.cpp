/*
 * Counts what the gateway answers and refuses, and renders the totals as one page of Prometheus
 * text. The recording calls add to maps and a counter under one mutex, and text() holds that same
 * mutex while it builds the page, so the counters on a page belong to one moment. Gauges are not
 * stored here: the caller passes their current values in. Nothing is ever reset, so the counters
 * only grow while the object lives.
 */
#include "GatewayMetrics.h"

#include <cstdio>

namespace zabros {

namespace {

// The refusal series are printed from this list, not from the map: a cause passed to refused() but
// absent here is counted yet never shown. Add a new cause in both places.
const char *const kCauses[] = {"body_too_large", "malformed", "timed_out", "unknown_database",
                               "login_refused", "statement_timeout", "unsupported", "unavailable",
                               "not_allowed", "attach_queue_full", "attach_wait", "queued_bytes", "overdue",
                               "no_permission", "login_limit"};

// Nine significant digits without trailing zeros, so the bucket bounds come out as "0.0025" or
// "30" in the le label.
std::string number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

} // namespace

void GatewayMetrics::request(const std::string &kind, const std::string &outcome, double seconds)
{
    const MutexLock lock(m_mutex);
    ++m_requests[{kind, outcome}];
    Histogram &h = m_latency[kind];
    // Buckets are cumulative, as Prometheus expects: 0.03 s raises the nine counts from 0.05 up to
    // 30. A request of 45 s raises none of them and shows only in count and sum.
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        if (seconds <= kBuckets[i])
            ++h.counts[i];
    ++h.count;
    h.sum += seconds;
}

void GatewayMetrics::refused(const std::string &cause)
{
    const MutexLock lock(m_mutex);
    ++m_refused[cause];
}

void GatewayMetrics::batchRepeated()
{
    const MutexLock lock(m_mutex);
    ++m_batchRepeats;
}

std::string GatewayMetrics::text(const Gauges &g) const
{
    const MutexLock lock(m_mutex);
    std::string out;
    out += "# HELP zabros_gateway_requests_total Requests answered, by kind and outcome.\n"
           "# TYPE zabros_gateway_requests_total counter\n";
    // Labels are written without escaping, so kind and outcome must hold no quote, backslash or
    // line break.
    for (const auto &[key, n] : m_requests)
        out += "zabros_gateway_requests_total{kind=\"" + key.first + "\",outcome=\"" + key.second + "\"} " +
               std::to_string(n) + "\n";

    out += "# HELP zabros_gateway_request_duration_seconds Time from the whole request to its answer, by kind.\n"
           "# TYPE zabros_gateway_request_duration_seconds histogram\n";
    for (const auto &[kind, h] : m_latency) {
        for (std::size_t i = 0; i < kBuckets.size(); ++i)
            out += "zabros_gateway_request_duration_seconds_bucket{kind=\"" + kind + "\",le=\"" + number(kBuckets[i]) +
                   "\"} " + std::to_string(h.counts[i]) + "\n";
        // The +Inf bucket is the total count, which takes in requests slower than the last bound.
        out += "zabros_gateway_request_duration_seconds_bucket{kind=\"" + kind + "\",le=\"+Inf\"} " +
               std::to_string(h.count) + "\n";
        out += "zabros_gateway_request_duration_seconds_sum{kind=\"" + kind + "\"} " + number(h.sum) + "\n";
        out += "zabros_gateway_request_duration_seconds_count{kind=\"" + kind + "\"} " + std::to_string(h.count) + "\n";
    }

    out += "# HELP zabros_gateway_refused_total Requests refused, by cause.\n"
           "# TYPE zabros_gateway_refused_total counter\n";
    for (const char *cause : kCauses) {
        // A cause not yet seen is printed as 0, so its series exists from the first scrape.
        const auto it = m_refused.find(cause);
        out += std::string("zabros_gateway_refused_total{cause=\"") + cause + "\"} " +
               std::to_string(it == m_refused.end() ? 0 : it->second) + "\n";
    }

    const auto single = [&out](const char *name, const char *type, const char *help, std::uint64_t value) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + name + " "
            + std::to_string(value) + "\n";
    };
    single("zabros_gateway_batch_repeats_total", "counter",
           "Batches run again after an update conflict or a deadlock.", m_batchRepeats);
    single("zabros_gateway_attachments_made_total", "counter",
           "Firebird attachments made (each a login to the engine).", g.attachmentsMade);
    single("zabros_gateway_attachments_idle_cap", "gauge",
           "Idle attachments the pool keeps at most (MaxAttachments, set or derived).", g.attachmentsIdleCap);
    single("zabros_gateway_attachments_open", "gauge", "Firebird attachments open (in use and idle in the pool).",
           g.attachmentsOpen);
    single("zabros_gateway_attachments_idle", "gauge", "Firebird attachments idle in the pool.", g.attachmentsIdle);
    single("zabros_gateway_connections_open", "gauge", "Client connections open.", g.connections);
    single("zabros_gateway_jobs_queued", "gauge", "Requests waiting for a database worker.", g.queued);
    single("zabros_gateway_body_bytes_held", "gauge",
           "Bytes of request bodies held: unanswered, and arrived of those being read.", g.bodyBytesHeld);
    return out;
}

} // namespace zabros
