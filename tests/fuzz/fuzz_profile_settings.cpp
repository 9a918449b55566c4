/*
 * Writes the input to a settings file, opens it with ProfileSettings and reads four keys as
 * string, integer and boolean, trapping on an overlong string.
 */
#include "platform/ProfileSettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

// Any settings file reads without a crash, and every read stays within the
// private-profile limit.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The process id keeps fuzzers running side by side off each other's file; within one process
    // each input overwrites the last.
    static const std::string path = "/tmp/zabros-fuzz-settings-" + std::to_string(getpid()) + ".ini";
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const zabros::ProfileSettings ini(path);
    for (const char *key : {"WebServerActive", "URLBase", "ProxyPorta", "ProxySenha"}) {
        const std::string v = ini.readString("General", key, "");
        if (v.size() > 2047 * 4)
            __builtin_trap();
        (void)ini.readInteger("General", key, 0);
        (void)ini.readBool("General", key, false);
    }
    return 0;
}
