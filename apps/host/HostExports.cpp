// The functions the host offers its modules, found by name in the host's
// own dynamic symbol table.

#include "HostWindow.h"

#include <cstdint>

extern "C" __attribute__((visibility("default"))) void SetLibOpen(std::int32_t hostId)
{
    try {
        if (zabros::HostWindow *window = zabros::HostWindow::instance())
            window->libOpened(hostId);
    } catch (...) {
        // Called from the module: nothing may unwind into it.
    }
}

extern "C" __attribute__((visibility("default"))) void ResetLibOpen(std::int32_t hostId)
{
    try {
        if (zabros::HostWindow *window = zabros::HostWindow::instance())
            window->libClosed(hostId);
    } catch (...) {
        // Called from the module: nothing may unwind into it.
    }
}
