/*
 * Passes the host's plain C calls on to the workstation start-up code. The icon and text queries
 * answer from constants, NewPosition re-shows the newest window, and CallProc packs its arguments
 * into HostArguments to open one. Only the pointers are stored there, so the texts stay the host's
 * throughout the call.
 */
#include "Exports.h"

#include "WorkstationStartUp.h"

// Static storage: the host reads these texts without ever freeing them.
static const char16_t kCategory[] = u"Movimentação";
static const char16_t kDescription[] = u"Zabros";

std::int32_t CategoryIcon(void)
{
    return 6;
}

std::int32_t SelectIcon(void)
{
    return 46;
}

const char16_t *Category(void)
{
    return kCategory;
}

const char16_t *Description(void)
{
    return kDescription;
}

void NewPosition(void)
{
    zabros::reshowWorkstation();
}

void CallProc(const char *caption, std::uintptr_t parentWindow, std::int32_t hostId,
              std::uint32_t /*reserved*/, const char *databaseName, const char *userName,
              const char *password, const char *versionFile)
{
    zabros::HostArguments args;
    args.caption = caption;
    args.parentWindow = parentWindow;
    args.hostId = hostId;
    args.databaseName = databaseName;
    args.userName = userName;
    args.password = password;
    args.versionFile = versionFile;
    zabros::openWorkstation(args);
}
