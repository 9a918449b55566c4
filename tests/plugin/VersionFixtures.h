#pragma once

#include "platform/VersionResource.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zabros::test {

/// One string table of a version resource: its eight-digit key and its
/// named strings (UTF-8, written as UTF-16).
struct StringTable {
    std::string key;
    std::vector<std::pair<std::string, std::string>> strings;
};

/// What a fixture's version resource holds.
struct VersionSpec {
    std::vector<std::uint32_t> translations; ///< language | code page << 16
    bool withTranslationTable = true;
    std::vector<StringTable> tables;
    std::uint32_t fileVersionMS = 0x00010002, fileVersionLS = 0x00030004;
    /// Writes string lengths in bytes instead of characters, as some
    /// resource compilers do.
    bool byteCountedStrings = false;
};

/// A VS_VERSIONINFO blob, written independently of the module's generator.
Bytes versionInfoBlob(const VersionSpec &layout);

/// Offset of the block whose key is `key` (first match), or npos.
std::size_t blockOffset(const Bytes &blob, const std::string &key);
void put16At(Bytes &blob, std::size_t offset, std::uint16_t value);

enum class PeKind { Pe32, Pe32Plus };

struct PeSpec {
    PeKind kind = PeKind::Pe32Plus;
    /// Empty: no RT_VERSION entry.
    Bytes versionResource;
    /// Adds RT_ICON and RT_MANIFEST entries around RT_VERSION.
    bool otherResourceTypes = true;
    /// No resource directory at all.
    bool withResourceDirectory = true;
    std::uint16_t language = 0x0409;
};

/// A minimal, well-formed PE image: one .rsrc section holding the resource tree.
Bytes peFile(const PeSpec &layout);

/// A minimal ELF file whose section `sectionName` holds `content`.
Bytes elfFile(const Bytes &content, bool is64, bool bigEndian, const std::string &sectionName);

void writeFile(const std::string &path, const Bytes &bytes);

} // namespace zabros::test
