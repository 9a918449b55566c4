#pragma once

#include <string>

namespace zabros {

/// Where the administrator finds scripts/upgrade-db.sh on this machine, for
/// the boxes that ask for an upgrade: under $ZABROS_SOURCE_DIR when set (the
/// installed host's launcher sets it to /usr/share/zabros, a build tree's
/// host to its source tree), else under share/zabros beside the installed
/// module (/usr/lib/zabros/libzabros.so: /usr/share/zabros/scripts), else
/// the source tree's own "scripts/upgrade-db.sh".
std::string upgradeScriptPath();

}  // namespace zabros
