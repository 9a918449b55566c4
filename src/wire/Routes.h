#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zabros::wire {

/// The gateway's routes under /<Program>/.
enum class Route {
    Login,  ///< POST: "db", "u", "p"; answers "true" or "false"
    Sql,    ///< POST: "z", "db", "u", "p", "q"; answers a packet, "OK n" or the error page
    Batch,  ///< POST: "z", "db", "u", "p", "q" repeated, "guard"; answers "OK n", 409 or the error page
    Health, ///< GET: "ok", or 503 while stopping
};

/// The last part of the route's path ("login", "sql", "batch", "health").
const char *routeName(Route route);

/// The address the module posts to: `url` + "/" + `program` + "/" + the
/// route's name, joined as they are (a `url` ending with a slash gives a
/// double slash).
std::string routeAddress(const std::string &url, const std::string &program, Route route);

/// The route a request path names under "/<program>/"; nullopt for any other path.
std::optional<Route> routeOf(std::string_view path, std::string_view program);

/// The path of the metrics, outside any program's routes.
inline constexpr std::string_view kMetricsPath = "/metrics";

} // namespace zabros::wire
