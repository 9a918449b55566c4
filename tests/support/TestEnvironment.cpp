// Compiled into every test program: widgets run under Qt's offscreen
// platform and every test knows where the sources (SQL scripts) and the
// built programs are, whether CTest or a developer starts it. Values already
// in the environment win.

#include <cstdlib>

namespace {

const bool g_environmentSet = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ZABROS_SOURCE_DIR", ZABROS_TEST_SOURCE_DIR, 0);
    setenv("ZABROS_BINARY_DIR", ZABROS_TEST_BINARY_DIR, 0);
    return true;
}();

} // namespace
