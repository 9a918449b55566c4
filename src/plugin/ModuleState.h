#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>

namespace zabros {

// Module-wide records written by each CallProc and never cleared: they name
// the newest workstation window and the host's identifier of that opening.

/// The most recently created workstation window; null before the first
/// CallProc and once that window has been destroyed.
extern QPointer<QWidget> FormHandle;
/// The host's identifier passed to the most recent CallProc; 0 before it.
extern std::int32_t HostId;

} // namespace zabros
