/*
 * Looks up the version in two steps, because the string table's name depends on the language and
 * code page found in the translation list.
 */
#include "FileVersionText.h"

#include "platform/VersionResource.h"

#include <cstdio>

namespace zabros {

std::string GetFileVersionText(const std::string &path)
{
    std::string result;
    try {
        const Bytes blob = getFileVersionInfo(path);
        if (blob.empty())
            return result;
        std::uint32_t language = 0, codePage = 0;
        std::vector<std::uint32_t> translations;
        // A first translation of 0x04E40416 gives language 0416 and code page 04E4, so the query
        // asks for \StringFileInfo\041604E4\FileVersion. Without a translation both stay 0.
        if (verQueryValue(blob, "\\VarFileInfo\\Translation", translations) && !translations.empty()) {
            language = translations.front() & 0xFFFF;
            codePage = translations.front() >> 16;
        }
        char query[64];
        std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\FileVersion", unsigned(language),
                      unsigned(codePage));
        std::string text;
        if (verQueryValue(blob, query, text))
            result = text;
    } catch (...) {
        // An unreadable version leaves the header without a number, nothing worse.
        result.clear();
    }
    return result;
}

} // namespace zabros
