#pragma once

#include "AddressList.h"
#include "GatewayMetrics.h"
#include "HttpServer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace zabros {

struct GatewayConfig;
class Admission;
class RequestLog;
class Replies;

/// The first stage of every request the HTTP side hands over: the client it
/// comes from (the peer, or the address a proxy we trust names), and the
/// handler its path names: /<Program>/health and /metrics answered here,
/// /<Program>/login, /sql and /batch handed to admission, anything else 404.
class Routes
{
public:
    using Gauges = std::function<GatewayMetrics::Gauges()>;

    Routes(const GatewayConfig &config, RequestLog &log, GatewayMetrics &metrics, Replies &replies,
           Admission &admission, Gauges gauges, const std::atomic<bool> &stopping);

    void handle(const std::shared_ptr<HttpExchange> &ex);
    /// A request the HTTP side refused before any handler saw it: counted and logged.
    void refused(const std::string &client, HttpRefusal cause, int status);

private:
    const GatewayConfig &m_config;
    RequestLog &m_log;
    GatewayMetrics &m_metrics;
    Replies &m_replies;
    Admission &m_admission;
    Gauges m_gauges;
    const std::atomic<bool> &m_stopping;
    /// Who may read /metrics; whose X-Forwarded-For names the client.
    AddressList m_metricsAllow;
    AddressList m_trustedProxies;
};

} // namespace zabros
