#pragma once

#include <cstdint>
#include <exception>
#include <functional>

namespace zabros {

/// The module's application-wide handler of errors that escape an event
/// handler (the window's AppException once the window is created).
using ApplicationErrorHandler = std::function<void(const std::exception &)>;

/// Installs `handler` in front of any earlier one, which it replaces until it
/// is removed. Returns a token that removeApplicationErrorHandler takes.
std::uint64_t installApplicationErrorHandler(ApplicationErrorHandler handler);
/// Removes the handler installed with `token`; when it was the one in force,
/// the one installed before it (and still installed) serves again.
void removeApplicationErrorHandler(std::uint64_t token);
/// Whether a handler is installed.
bool hasApplicationErrorHandler();

/// Runs `fn` and hands whatever escapes it to the installed handler: a
/// std::exception as it is, anything else as an Error "Unknown error".
/// Nothing escapes, so event handlers can run inside it straight from Qt.
/// Returns true when `fn` ran to its end.
bool guarded(const std::function<void()> &fn);

} // namespace zabros
