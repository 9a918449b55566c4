#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zabros {

/// Raw bytes of a file version resource (a VS_VERSIONINFO block).
using Bytes = std::vector<std::uint8_t>;

/// The section of an ELF file that carries its version resource.
inline constexpr const char *kVersionSectionName = ".zabros.version";

/// The fixed part of a version resource (VS_FIXEDFILEINFO), as "\\" answers it.
struct FixedFileInfo {
    std::uint32_t signature = 0; ///< 0xFEEF04BD
    std::uint32_t structVersion = 0;
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
    std::uint32_t fileFlagsMask = 0;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOS = 0;
    std::uint32_t fileType = 0;
    std::uint32_t fileSubtype = 0;
    std::uint32_t fileDateMS = 0;
    std::uint32_t fileDateLS = 0;
};

/// The version resource of the file at `path`: the blob of its
/// ".zabros.version" section for an ELF file, or the first RT_VERSION
/// resource of a PE file. Empty when the file is missing, unreadable, of
/// another kind, malformed, or carries no resource. Never throws.
Bytes getFileVersionInfo(const std::string &path);

/// Looks `subBlock` up in `blob` the way VerQueryValue does: "\\" names the
/// fixed part, "\\VarFileInfo\\Translation" the translation table (DWORDs,
/// language in the low word, code page in the high word), and
/// "\\StringFileInfo\\LLLLCCCC\\Name" a string. Key names compare without
/// regard to ASCII case. False when the path is absent, names a value of
/// another kind, or the blob is malformed; the output is then left alone.
bool verQueryValue(const Bytes &blob, const std::string &subBlock, std::string &utf8Text);
bool verQueryValue(const Bytes &blob, const std::string &subBlock, std::vector<std::uint32_t> &dwords);
bool verQueryValue(const Bytes &blob, const std::string &subBlock, FixedFileInfo &info);

} // namespace zabros
