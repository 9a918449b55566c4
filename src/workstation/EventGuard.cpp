#include "EventGuard.h"

#include "platform/Error.h"

#include <QtGlobal>

#include <memory>
#include <vector>

namespace zabros {

namespace {

struct InstalledHandler {
    std::uint64_t token = 0;
    std::shared_ptr<ApplicationErrorHandler> handler;
};

// Every window installs its handler when it is created and removes it when it
// goes; the newest one in force serves, and when it goes the one before it
// serves again, so an older window that is still open is never left without.
std::vector<InstalledHandler> &installed()
{
    static std::vector<InstalledHandler> stack;
    return stack;
}

std::uint64_t nextToken = 0;

void deliver(const std::exception &e)
{
    // Hold a reference: the handler may replace or remove itself while it runs.
    std::shared_ptr<ApplicationErrorHandler> handler =
        installed().empty() ? nullptr : installed().back().handler;
    if (!handler || !*handler) {
        qWarning("Unhandled error: %s", e.what());
        return;
    }
    try {
        (*handler)(e);
    } catch (const std::exception &inner) {
        // A failure inside the handler itself (a reconnection that fails) has
        // no one left to report to, and must not reach Qt's event loop.
        qWarning("Error while handling an error: %s", inner.what());
    } catch (...) {
        qWarning("Unknown error while handling an error");
    }
}

} // namespace

std::uint64_t installApplicationErrorHandler(ApplicationErrorHandler handler)
{
    const std::uint64_t token = ++nextToken;
    installed().push_back({token, std::make_shared<ApplicationErrorHandler>(std::move(handler))});
    return token;
}

void removeApplicationErrorHandler(std::uint64_t token)
{
    std::vector<InstalledHandler> &stack = installed();
    std::erase_if(stack, [token](const InstalledHandler &h) { return h.token == token; });
}

bool hasApplicationErrorHandler()
{
    return !installed().empty();
}

bool guarded(const std::function<void()> &fn)
{
    try {
        fn();
        return true;
    } catch (const std::exception &e) {
        deliver(e);
    } catch (...) {
        deliver(Error("Unknown error"));
    }
    return false;
}

} // namespace zabros
