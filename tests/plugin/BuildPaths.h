#pragma once

#include <cstdlib>
#include <string>

namespace zabros::test {

/// The build tree the tests run from: ZABROS_BINARY_DIR when set, else the
/// one these tests were built in.
inline std::string buildDir()
{
    const char *binary = std::getenv("ZABROS_BINARY_DIR");
    return binary && *binary ? binary : ZABROS_PLUGIN_TESTS_BINARY_DIR;
}

/// The built module, as a host would load it.
inline std::string builtModulePath()
{
    return buildDir() + "/src/plugin/libzabros.so";
}

} // namespace zabros::test
