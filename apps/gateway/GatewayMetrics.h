#pragma once

#include "ThreadSafety.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace zabros {

/// The gateway's counters, in Prometheus' text format (version 0.0.4):
/// requests by kind and outcome, their latency, requests refused by cause.
/// The gauges (attachments, connections) are read when the text is made.
class GatewayMetrics
{
public:
    /// One answered request: kind "login", "sql", "batch", "health",
    /// "metrics" or "other"; outcome as the log says it, in one word.
    void request(const std::string &kind, const std::string &outcome, double seconds);
    /// One request refused by cause: "body_too_large", "malformed",
    /// "timed_out", "unknown_database", "login_refused" (a login the engine
    /// refused, and nothing else), "statement_timeout", "unsupported",
    /// "unavailable", "not_allowed", "no_permission" (a statement the engine
    /// refused for want of a right), ...
    void refused(const std::string &cause);
    /// A batch run again after an update conflict or a deadlock.
    void batchRepeated();

    struct Gauges {
        std::size_t attachmentsOpen = 0;
        std::size_t attachmentsIdle = 0;
        std::size_t connections = 0;
        std::size_t queued = 0;
        std::size_t bodyBytesHeld = 0;
        std::size_t attachmentsMade = 0; ///< since the start: each one a login to the engine
        std::size_t attachmentsIdleCap = 0; ///< MaxAttachments, set or derived
    };
    std::string text(const Gauges &gauges) const;

    static constexpr std::array<double, 14> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                        0.25,  0.5,    1,     2.5,  5,     10,  30};

private:
    struct Histogram {
        std::array<std::uint64_t, kBuckets.size()> counts{};
        std::uint64_t count = 0;
        double sum = 0;
    };

    mutable Mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::uint64_t> m_requests GUARDED_BY(m_mutex);
    std::map<std::string, Histogram> m_latency GUARDED_BY(m_mutex);
    std::map<std::string, std::uint64_t> m_refused GUARDED_BY(m_mutex);
    std::uint64_t m_batchRepeats GUARDED_BY(m_mutex) = 0;
};

} // namespace zabros
