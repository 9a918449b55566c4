#include "EventGuard.h"

#include "platform/Error.h"

#include <QtGlobal>

#include <memory>

namespace zabros {

namespace {

struct InstalledHandler {
    std::uint64_t token = 0;
    std::shared_ptr<ApplicationErrorHandler> handler;
};

InstalledHandler &installed()
{
    static InstalledHandler h;
    return h;
}

std::uint64_t nextToken = 0;

void deliver(const std::exception &e)
{
    // Hold a reference: the handler may replace itself while it runs.
    std::shared_ptr<ApplicationErrorHandler> handler = installed().handler;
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
    installed().token = ++nextToken;
    installed().handler = std::make_shared<ApplicationErrorHandler>(std::move(handler));
    return installed().token;
}

void removeApplicationErrorHandler(std::uint64_t token)
{
    if (installed().token == token) {
        installed().token = 0;
        installed().handler.reset();
    }
}

bool hasApplicationErrorHandler()
{
    return installed().handler != nullptr;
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
