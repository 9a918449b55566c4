// Where the boxes that ask for an upgrade send the administrator: the
// upgrade script of this machine's installation.

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/ScopedEnv.h"
#include "workstation/UpgradeScript.h"

namespace zabros::test {
namespace {

TEST(UpgradeScript, IsNamedWhereThisMachineHasIt)
{
    {
        // The installed host's launcher points here.
        const ScopedEnv installed("ZABROS_SOURCE_DIR", "/usr/share/zabros");
        EXPECT_EQ(upgradeScriptPath(), "/usr/share/zabros/scripts/upgrade-db.sh");
    }
    {
        const ScopedEnv tree("ZABROS_SOURCE_DIR", "/home/loja/zabros/");
        EXPECT_EQ(upgradeScriptPath(), "/home/loja/zabros/scripts/upgrade-db.sh");
    }
    // A program of the build tree without it: no installation beside it,
    // the source tree's own name.
    const ScopedEnv none("ZABROS_SOURCE_DIR", "");
    EXPECT_EQ(upgradeScriptPath(), "scripts/upgrade-db.sh");
}

}  // namespace
}  // namespace zabros::test
