#include "FirebirdEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include <unistd.h>

namespace zabros {

namespace {

void setLockFolder()
{
    const char *current = std::getenv("FIREBIRD_LOCK");
    if (current && *current)
        return;
    // Root may write /tmp/firebird whatever its mode; this mirrors ./run.
    if (::geteuid() == 0 || ::access("/tmp/firebird", W_OK) == 0)
        return;

    std::filesystem::path base;
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        base = runtime;
    else if (const char *home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".cache";
    else
        return;

    // Every process of this user must share the folder, or two of them could
    // open one database file with separate lock tables.
    const std::filesystem::path folder = base / "zabros-firebird-lock";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::setenv("FIREBIRD_LOCK", folder.c_str(), 0);
}

} // namespace

void ensureFirebirdLock()
{
    static std::once_flag once;
    std::call_once(once, setLockFolder);
}

} // namespace zabros
