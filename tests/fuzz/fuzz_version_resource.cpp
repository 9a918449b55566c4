#include "platform/VersionResource.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The queries the module makes of its own file and of the host's, plus a few
// that walk every kind of value.
void queryAll(const zabros::Bytes &blob)
{
    zabros::FixedFileInfo fixed;
    (void)zabros::verQueryValue(blob, "\\", fixed);
    std::vector<std::uint32_t> translations;
    if (zabros::verQueryValue(blob, "\\VarFileInfo\\Translation", translations)) {
        if (translations.size() > blob.size() / 4)
            __builtin_trap(); // more entries than the blob has room for
    }
    translations.push_back(0x04E40416);
    for (const std::uint32_t t : translations) {
        char key[16];
        std::snprintf(key, sizeof key, "%04X%04X", unsigned(t & 0xFFFF), unsigned(t >> 16));
        for (const char *name : {"FileVersion", "ProductVersion", "CompanyName", "FileDescription"}) {
            std::string text;
            if (zabros::verQueryValue(blob, std::string("\\StringFileInfo\\") + key + "\\" + name, text)) {
                // UTF-16 units become at most three UTF-8 bytes each.
                if (text.size() > blob.size() * 3 / 2)
                    __builtin_trap();
            }
        }
    }
    std::string odd;
    (void)zabros::verQueryValue(blob, "\\StringFileInfo", odd);
    (void)zabros::verQueryValue(blob, "", odd);
    (void)zabros::verQueryValue(blob, "\\\\\\", odd);
}

} // namespace

// Any file, ELF or PE or neither, and any blob read as a version resource:
// the reader answers or refuses, never reads outside what it was given.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string path = "/tmp/zabros-fuzz-version-" + std::to_string(getpid()) + ".bin";
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const zabros::Bytes fromFile = zabros::getFileVersionInfo(path);
    if (fromFile.size() > size)
        __builtin_trap(); // the resource is a part of the file
    queryAll(fromFile);
    queryAll(zabros::Bytes(data, data + size));
    return 0;
}
