#pragma once

#include "ZabrosExport.h"

#include <cstdint>

// The module's entry points, in the order of its export table. The host owns
// every text it passes (Windows-1252, may be null); the wide texts returned
// live in the module's static storage and are never freed by the host.

/// Icon number of the module's category in the host's menu.
ZABROS_EXPORT std::int32_t CategoryIcon(void);
/// Icon number of the module itself.
ZABROS_EXPORT std::int32_t SelectIcon(void);
/// The menu category the host lists the module under (UTF-16, zero-terminated).
ZABROS_EXPORT const char16_t *Category(void);
/// The module's display name (UTF-16, zero-terminated).
ZABROS_EXPORT const char16_t *Description(void);
/// Hides the newest workstation window and shows it again fitted to its host window.
ZABROS_EXPORT void NewPosition(void);
/// Opens a workstation window inside the host window `parentWindow` (a WId).
ZABROS_EXPORT void CallProc(const char *caption, std::uintptr_t parentWindow, std::int32_t hostId,
                            std::uint32_t reserved, const char *databaseName, const char *userName,
                            const char *password, const char *versionFile);
