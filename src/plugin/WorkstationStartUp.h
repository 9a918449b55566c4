#pragma once

#include <cstdint>

namespace zabros {

/// The arguments of CallProc as the host passes them: Windows-1252 texts
/// owned by the host (null reads as empty) and the host window's WId.
struct HostArguments {
    const char *caption = nullptr;
    std::uintptr_t parentWindow = 0;
    std::int32_t hostId = 0;
    const char *databaseName = nullptr;
    const char *userName = nullptr;
    const char *password = nullptr;
    const char *versionFile = nullptr;
};

/// Opens a new workstation window inside the host window and starts it:
/// records it in FormHandle and HostId, tells the host, connects, reads the
/// company and fills the header. A failing step ends the start-up with the
/// failure's message in the information box; nothing is raised.
void openWorkstation(const HostArguments &args);

/// Hides the newest workstation window and shows it again maximised;
/// nothing when there is none.
void reshowWorkstation();

} // namespace zabros
