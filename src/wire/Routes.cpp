/*
 * Maps routes to path names and back. routeOf compares the path with routeName for the entries of
 * kRoutes, so a new route needs a place in both the switch and that table.
 */
#include "Routes.h"

namespace zabros::wire {

namespace {

constexpr Route kRoutes[] = {Route::Login, Route::Sql, Route::Batch, Route::Health};

} // namespace

const char *routeName(Route route)
{
    switch (route) {
    case Route::Login: return "login";
    case Route::Sql: return "sql";
    case Route::Batch: return "batch";
    case Route::Health: return "health";
    }
    return "";
}

std::string routeAddress(const std::string &url, const std::string &program, Route route)
{
    return url + "/" + program + "/" + routeName(route);
}

std::optional<Route> routeOf(std::string_view path, std::string_view program)
{
    // The size test comes first so that the indexing stays inside the path. For the program "app",
    // "/app/sql" leaves "sql", which must match a name whole.
    if (path.size() < program.size() + 2 || path[0] != '/' || path.substr(1, program.size()) != program
        || path[program.size() + 1] != '/')
        return std::nullopt;
    const std::string_view name = path.substr(program.size() + 2);
    for (Route r : kRoutes)
        if (name == routeName(r))
            return r;
    return std::nullopt;
}

} // namespace zabros::wire
