/*
 * Looks in up to three places and returns the first that applies. A set tree is returned
 * unchecked, the installed copy only if it exists, and the relative path otherwise.
 */
#include "UpgradeScript.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zabros {

std::string upgradeScriptPath()
{
    namespace fs = std::filesystem;
    const fs::path script = fs::path("scripts") / "upgrade-db.sh";
    if (const char *tree = std::getenv("ZABROS_SOURCE_DIR"); tree && *tree)
        return (fs::path(tree) / script).lexically_normal().string();
    // The module's own file, wherever the host loaded it from.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&upgradeScriptPath), &info) != 0 && info.dli_fname) {
        std::error_code ec;
        const fs::path module = fs::canonical(info.dli_fname, ec);
        if (!ec) {
            // Three parents up from /usr/lib/zabros/libzabros.so is /usr, which gives
            // /usr/share/zabros/scripts/upgrade-db.sh.
            const fs::path installed =
                module.parent_path().parent_path().parent_path() / "share" / "zabros" / script;
            if (fs::exists(installed, ec))
                return installed.lexically_normal().string();
        }
    }
    return script.string();
}

}  // namespace zabros
