/*
 * Extracts the version resource of an ELF or PE file as a blob and answers path queries on such a
 * blob. getFileVersionInfo picks a view by the file's first bytes; the view follows the headers
 * through FileReader, and readBounded loads the block it finds, keeping it only if it has a valid
 * root. The verQueryValue overloads parse the blob afresh on each call, walking from the root
 * through findChild, so the blob is the only state between calls. Failures travel up as nullopt,
 * false or an empty blob.
 */
#include "VersionResource.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

namespace zabros {

namespace {

// A version resource is sized by a 16-bit length, so no valid one is larger.
constexpr std::size_t kMaxVersionInfoSize = 0xFFFF;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
// Thirteen DWORDs, 52 bytes: this has to match the field list in the FixedFileInfo overload of
// verQueryValue, which reads that many without further checks.
constexpr std::size_t kFixedFileInfoSize = 13 * 4;
// With this wType the value length counts 16-bit characters; otherwise it counts bytes.
constexpr std::uint16_t kTextValue = 1;
constexpr std::uint32_t kRtVersion = 16;

// Built from single bytes, so neither the host's byte order nor the alignment of `p` matters. The
// caller makes sure two bytes are there.
std::uint16_t le16(const std::uint8_t *p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// Rounds up to a multiple of four: 38 gives 40, 40 stays 40.
std::size_t align4(std::size_t n)
{
    return (n + 3) & ~std::size_t(3);
}

// Expects surrogates to be replaced already, as utf16ToUtf8 does. U+00E9 takes the second branch
// and gives C3 A9.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

/// UTF-16LE up to the first zero unit (or the end) as UTF-8; unpaired
/// surrogates become U+FFFD.
std::string utf16ToUtf8(const std::uint8_t *p, std::size_t units)
{
    std::string out;
    for (std::size_t i = 0; i < units; ++i) {
        char32_t c = le16(p + 2 * i);
        if (c == 0)
            break;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            const char32_t low = le16(p + 2 * (i + 1));
            if (low >= 0xDC00 && low < 0xE000) {
                // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; the extra step of
                // `i` consumes the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                // Only the high half is replaced. `i` stays put, so the unit after it is decoded
                // on its own in the next pass.
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            // A low surrogate with no high one before it, or a high one in the last unit.
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// --- VS_VERSIONINFO blocks ------------------------------------------------------

/// One block of the tree: { wLength, wValueLength, wType, szKey, pad, Value,
/// pad, Children }. Offsets are from the start of the blob, which is where
/// the 32-bit alignment of keys and values is measured from.
struct Block {
    std::size_t begin = 0;
    // Exclusive; no other offset in the block goes beyond it.
    std::size_t end = 0;
    std::uint16_t type = 0;
    std::size_t keyBegin = 0;
    std::size_t keyUnits = 0; // without the terminating zero
    std::size_t valueBegin = 0;
    std::size_t valueSize = 0; // bytes
    // Equals `end` when there are no children.
    std::size_t childrenBegin = 0;
};

// `limit` must not exceed the blob's size, as it is the only bound the reads are checked against.
// For a root at 0 with the 15-character key VS_VERSION_INFO and a 52-byte value, the key starts at
// 6, its zero is at 36, the value runs from 40 to 92 and the children start at 92.
std::optional<Block> parseBlock(const Bytes &blob, std::size_t offset, std::size_t limit)
{
    // The first test keeps the unsigned subtraction in the second from wrapping.
    if (offset > limit || limit - offset < 6)
        return std::nullopt;
    const std::uint8_t *data = blob.data();
    Block b;
    b.begin = offset;
    const std::size_t length = le16(data + offset);
    const std::size_t valueLength = le16(data + offset + 2);
    b.type = le16(data + offset + 4);
    // Besides bounding the block, the minimum of 6 makes each child end after it begins, so the
    // loop in findChild moves forward.
    if (length < 6 || length > limit - offset)
        return std::nullopt;
    b.end = offset + length;

    b.keyBegin = offset + 6;
    std::size_t pos = b.keyBegin;
    for (;;) {
        if (b.end - pos < 2)
            return std::nullopt; // the key runs past its block
        if (le16(data + pos) == 0)
            break;
        pos += 2;
    }
    b.keyUnits = (pos - b.keyBegin) / 2;
    pos += 2;

    const std::size_t valueBytes = b.type == kTextValue ? valueLength * 2 : valueLength;
    // A block without a value may end right after its key, where the padding would lead past the
    // end. Clamping keeps the subtraction below from wrapping.
    b.valueBegin = std::min(align4(pos), b.end);
    if (valueBytes > b.end - b.valueBegin) {
        // Some resource compilers count a string's length in bytes rather
        // than characters; the string is still bounded by its block.
        if (b.type != kTextValue)
            return std::nullopt;
        // For example, "1.2.3" with its zero counted as 12 bytes doubles to 24 while the block has
        // 12 left, so those 12 are taken. Reading the text stops at the zero anyway.
        b.valueSize = b.end - b.valueBegin;
    } else {
        b.valueSize = valueBytes;
    }
    b.childrenBegin = std::min(align4(b.valueBegin + b.valueSize), b.end);
    return b;
}

// Matches ASCII names only: a unit of 0x80 or more is refused before it is narrowed to char.
bool keyEquals(const Bytes &blob, const Block &b, std::string_view name)
{
    // Equal lengths are also what keeps `name[i]` in range below.
    if (b.keyUnits != name.size())
        return false;
    for (std::size_t i = 0; i < b.keyUnits; ++i) {
        const std::uint16_t unit = le16(blob.data() + b.keyBegin + 2 * i);
        if (unit >= 0x80 || asciiLower(char(unit)) != asciiLower(name[i]))
            return false;
    }
    return true;
}

/// The child of `parent` whose key is `name`; nullopt when absent or when a
/// child on the way is malformed.
std::optional<Block> findChild(const Bytes &blob, const Block &parent, std::string_view name)
{
    std::size_t pos = parent.childrenBegin;
    // Fewer bytes than a block header are padding at the end of the parent.
    while (pos < parent.end && parent.end - pos >= 6) {
        const std::optional<Block> child = parseBlock(blob, pos, parent.end);
        if (!child)
            return std::nullopt;
        // With duplicate keys the first one wins.
        if (keyEquals(blob, *child, name))
            return child;
        // Siblings start on 32-bit boundaries. Rounding up may pass the parent's end, which the
        // loop condition tests before it subtracts.
        pos = align4(child->end);
    }
    return std::nullopt;
}

// The key check tells a version block from other data whose lengths happen to fit. An empty blob
// fails earlier, having no room for a header.
std::optional<Block> parseRoot(const Bytes &blob)
{
    std::optional<Block> root = parseBlock(blob, 0, blob.size());
    if (!root || !keyEquals(blob, *root, "VS_VERSION_INFO"))
        return std::nullopt;
    return root;
}

// Goes down one level per path component. The result holds offsets, so it is only meaningful
// together with the same blob.
std::optional<Block> lookUp(const Bytes &blob, const std::string &subBlock)
{
    std::optional<Block> current = parseRoot(blob);
    std::size_t pos = 0;
    while (current && pos < subBlock.size()) {
        const std::size_t next = subBlock.find('\\', pos);
        const std::size_t stop = next == std::string::npos ? subBlock.size() : next;
        // Empty components are skipped, so a leading, doubled or trailing backslash changes
        // nothing.
        if (stop > pos)
            current = findChild(blob, *current, std::string_view(subBlock).substr(pos, stop - pos));
        pos = stop + 1;
    }
    return current;
}

// True for an empty path too. The FixedFileInfo overload accepts only these paths, the other two
// only the rest.
bool namesRoot(const std::string &subBlock)
{
    return subBlock.find_first_not_of('\\') == std::string::npos;
}

// --- Reading files ----------------------------------------------------------------

/// Random access to a file with every read checked against its size.
class FileReader
{
public:
    explicit FileReader(const std::string &path)
    {
        // The error_code overloads report a missing or inaccessible path without throwing.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            return;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec)
            return;
        m_in.open(path, std::ios::binary);
        // Set only once the file is open; until then the size is 0 and the bounds check turns down
        // any read of a byte or more.
        if (m_in)
            m_size = size;
    }

    std::uint64_t size() const { return m_size; }

    bool read(std::uint64_t offset, void *out, std::size_t n)
    {
        // Offsets come from the file's own headers and can be huge, so the sum `offset + n`, which
        // could overflow, is avoided.
        if (!m_in || offset > m_size || n > m_size - offset)
            return false;
        m_in.seekg(std::streamoff(offset));
        m_in.read(static_cast<char *>(out), std::streamsize(n));
        if (!m_in) {
            // Without this, one short read would make all later reads fail.
            m_in.clear();
            return false;
        }
        return true;
    }

    // `out` is resized even when the read fails, so its content counts only on true.
    bool read(std::uint64_t offset, Bytes &out, std::size_t n)
    {
        out.resize(n);
        return read(offset, out.data(), n);
    }

private:
    std::ifstream m_in;
    std::uint64_t m_size = 0;
};

/// The blob if it starts with a well-formed root block, cut to that block.
Bytes validated(Bytes blob)
{
    const std::optional<Block> root = parseRoot(blob);
    if (!root)
        return {};
    blob.resize(root->end);
    return blob;
}

Bytes readBounded(FileReader &file, std::uint64_t offset, std::uint64_t size)
{
    Bytes blob;
    // The minimum is taken in 64 bits before narrowing. An oversized section is cut, not refused;
    // validated then decides whether the root block fits in what was read.
    const std::size_t n = std::size_t(std::min<std::uint64_t>(size, kMaxVersionInfoSize));
    if (!file.read(offset, blob, n))
        return {};
    return validated(std::move(blob));
}

// --- ELF ----------------------------------------------------------------------------

class ElfView
{
public:
    ElfView(FileReader &file, bool is64, bool bigEndian) : m_file(file), m_is64(is64), m_big(bigEndian) {}

    Bytes versionSection()
    {
        std::uint64_t shoff = 0;
        std::uint32_t shentsize = 0, shnum = 0, shstrndx = 0;
        if (!(m_is64 ? (word(0x28, 8, shoff) && word(0x3A, 2, shentsize) && word(0x3C, 2, shnum) &&
                        word(0x3E, 2, shstrndx))
                     : (word(0x20, 4, shoff) && word(0x2E, 2, shentsize) && word(0x30, 2, shnum) &&
                        word(0x32, 2, shstrndx))))
            return {};
        // Both must be set before the first call of section(), which computes header positions
        // from them.
        m_shoff = shoff;
        m_shentsize = shentsize;
        // The standard header sizes are the minimum; larger entries work because section() steps
        // by the stated size. This also rules out a zero divisor below.
        if (shoff == 0 || shentsize < (m_is64 ? 64u : 40u))
            return {};

        // Large section counts and string-table indices live in section 0.
        Section first;
        if (!section(0, first))
            return {};
        std::uint64_t count = shnum;
        if (count == 0)
            count = first.size;
        if (shstrndx == 0xFFFF)
            shstrndx = first.link;
        // Limits the count to the headers that fit between the table's start and the file's end:
        // with 1000 bytes left and 64-byte entries, at most 15. The inner minimum avoids wrapping
        // when the table starts beyond the end.
        if (count > (m_file.size() - std::min(m_file.size(), shoff)) / shentsize || shstrndx >= count)
            return {};

        Section names;
        if (!section(shstrndx, names) || names.type == kNoBits)
            return {};
        const std::string_view wanted = kVersionSectionName;
        for (std::uint64_t i = 1; i < count; ++i) {
            Section s;
            if (!section(i, s))
                return {};
            // Skips sections without file content and names that could not fit, with their zero,
            // in the string table.
            if (s.type == kNoBits || s.name >= names.size || names.size - s.name < wanted.size() + 1)
                continue;
            // Has to hold the wanted name and its zero, 16 bytes at present; a longer
            // kVersionSectionName may need a larger buffer.
            char name[32] = {};
            if (!m_file.read(names.offset + s.name, name, wanted.size() + 1))
                return {};
            // The zero is compared too, so a longer name that merely starts the same does not
            // match. The first match ends the search, even if its content turns out invalid.
            if (std::string_view(name, wanted.size()) == wanted && name[wanted.size()] == '\0')
                return readBounded(m_file, s.offset, s.size);
        }
        return {};
    }

private:
    static constexpr std::uint32_t kNoBits = 8;

    // Wide enough for both ELF classes, so the code above needs no separate paths.
    struct Section {
        std::uint64_t name = 0, type = 0, offset = 0, size = 0, link = 0;
    };

    // Takes at most 8 bytes, the size of the buffer.
    bool word(std::uint64_t offset, int bytes, std::uint64_t &out)
    {
        std::uint8_t b[8];
        if (!m_file.read(offset, b, std::size_t(bytes)))
            return false;
        out = 0;
        // Goes from the most significant byte down: the bytes 34 12 in a little-endian file and 12
        // 34 in a big-endian one both give 0x1234.
        for (int i = 0; i < bytes; ++i)
            out |= std::uint64_t(b[m_big ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
        return true;
    }

    bool word(std::uint64_t offset, int bytes, std::uint32_t &out)
    {
        std::uint64_t v = 0;
        if (!word(offset, bytes, v))
            return false;
        out = std::uint32_t(v);
        return true;
    }

    // Does not check `index` against the count; beyond the file's end the reads fail. The two
    // layouts differ because flags, addresses, offsets and sizes are 8 bytes wide in the 64-bit
    // class.
    bool section(std::uint64_t index, Section &s)
    {
        const std::uint64_t at = m_shoff + index * m_shentsize;
        if (m_is64)
            return word(at, 4, s.name) && word(at + 4, 4, s.type) && word(at + 24, 8, s.offset) &&
                   word(at + 32, 8, s.size) && word(at + 40, 4, s.link);
        return word(at, 4, s.name) && word(at + 4, 4, s.type) && word(at + 16, 4, s.offset) &&
               word(at + 20, 4, s.size) && word(at + 24, 4, s.link);
    }

    // Held by reference: the reader must outlive the view.
    FileReader &m_file;
    bool m_is64;
    bool m_big;
    std::uint64_t m_shoff = 0;
    std::uint64_t m_shentsize = 0;
};

// --- PE -----------------------------------------------------------------------------

class PeView
{
public:
    explicit PeView(FileReader &file) : m_file(file) {}

    Bytes versionResource()
    {
        std::uint32_t peOffset = 0;
        if (!u32(0x3C, peOffset))
            return {};
        std::uint8_t signature[4];
        if (!m_file.read(peOffset, signature, 4) || std::memcmp(signature, "PE\0\0", 4) != 0)
            return {};
        const std::uint64_t coff = std::uint64_t(peOffset) + 4;
        std::uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
        if (!u16(coff + 2, sectionCount) || !u16(coff + 16, optionalSize))
            return {};
        const std::uint64_t optional = coff + 20;
        if (!u16(optional, magic))
            return {};
        // The directory count sits at a different place in PE32 (0x10B) and PE32+ (0x20B) headers,
        // as the latter has wider address fields.
        std::uint64_t countAt = 0;
        if (magic == 0x10B)
            countAt = 92;
        else if (magic == 0x20B)
            countAt = 108;
        else
            return {};
        std::uint32_t directoryCount = 0;
        const std::uint64_t directories = countAt + 4;
        constexpr std::uint64_t kResourceDirectory = 2;
        // The resource directory is the third 8-byte entry, so the optional header must reach at
        // least 96 + 24 = 120 bytes in PE32.
        if (!u32(optional + countAt, directoryCount) || directoryCount <= kResourceDirectory ||
            directories + (kResourceDirectory + 1) * 8 > optionalSize)
            return {};
        if (!u32(optional + directories + kResourceDirectory * 8, m_resourceRva) ||
            !u32(optional + directories + kResourceDirectory * 8 + 4, m_resourceSize) ||
            m_resourceRva == 0 || m_resourceSize == 0)
            return {};
        // The section table follows the optional header at its stated size. rvaToOffset needs both
        // members, so they are set before any resource is read.
        m_sections = optional + optionalSize;
        m_sectionCount = sectionCount;

        // Type RT_VERSION, then its first name and its first language.
        std::uint32_t directory = 0;
        if (!findTypeDirectory(directory))
            return {};
        std::uint32_t entry = 0;
        // The name level must lead to another directory and the language level to a data entry.
        // `entry` is passed by value as input, so reusing it for the output is fine.
        if (!firstEntry(directory, true, entry) || !firstEntry(entry, false, entry))
            return {};
        std::uint32_t dataRva = 0, dataSize = 0;
        if (!resourceU32(entry, dataRva) || !resourceU32(entry + 4, dataSize))
            return {};
        // The data entry gives an RVA, not an offset within the resource directory, so it goes
        // straight to rvaToOffset. Capping first means only the bytes to be read have to lie in
        // the section.
        const std::size_t n = std::min<std::size_t>(dataSize, kMaxVersionInfoSize);
        std::uint64_t offset = 0;
        if (!rvaToOffset(dataRva, n, offset))
            return {};
        return readBounded(m_file, offset, n);
    }

private:
    // In a target this bit marks a subdirectory; in a name field it marks a string name rather
    // than a numeric id.
    static constexpr std::uint32_t kSubdirectory = 0x80000000u;

    bool u16(std::uint64_t offset, std::uint16_t &out)
    {
        std::uint8_t b[2];
        if (!m_file.read(offset, b, 2))
            return false;
        out = le16(b);
        return true;
    }

    bool u32(std::uint64_t offset, std::uint32_t &out)
    {
        std::uint8_t b[4];
        if (!m_file.read(offset, b, 4))
            return false;
        out = le32(b);
        return true;
    }

    /// File offset of `size` bytes at `rva`, all inside one section's raw data.
    bool rvaToOffset(std::uint32_t rva, std::size_t size, std::uint64_t &offset)
    {
        for (std::uint32_t i = 0; i < m_sectionCount; ++i) {
            const std::uint64_t header = m_sections + std::uint64_t(i) * 40;
            std::uint32_t va = 0, rawSize = 0, rawPointer = 0;
            if (!u32(header + 12, va) || !u32(header + 16, rawSize) || !u32(header + 20, rawPointer))
                return false;
            // With a section at RVA 0x4000 whose raw data starts at 0x1200, RVA 0x4010 maps to
            // 0x1210. Testing `rva >= va` first keeps the difference from wrapping.
            if (rva >= va && rva - va < rawSize) {
                if (size > rawSize - (rva - va))
                    return false;
                offset = std::uint64_t(rawPointer) + (rva - va);
                return true;
            }
        }
        return false;
    }

    /// A DWORD at `offset` inside the resource directory.
    bool resourceU32(std::uint32_t offset, std::uint32_t &out)
    {
        std::uint64_t at = 0;
        // The offset must lie within the stated directory size and also within a section's raw
        // data.
        if (offset > m_resourceSize || m_resourceSize - offset < 4 ||
            !rvaToOffset(m_resourceRva + offset, 4, at))
            return false;
        return u32(at, out);
    }

    bool entryCount(std::uint32_t directory, std::uint32_t &count)
    {
        std::uint32_t counts = 0;
        if (!resourceU32(directory + 12, counts))
            return false;
        // One DWORD holds two 16-bit counts, named entries low and id entries high: 0x00010002
        // means three entries in all.
        count = (counts & 0xFFFF) + (counts >> 16);
        return true;
    }

    bool findTypeDirectory(std::uint32_t &out)
    {
        std::uint32_t count = 0;
        if (!entryCount(0, count))
            return false;
        for (std::uint32_t i = 0; i < count; ++i) {
            // Entries of 8 bytes follow the 16-byte directory header.
            const std::uint32_t entry = 16 + i * 8;
            std::uint32_t name = 0, target = 0;
            if (!resourceU32(entry, name) || !resourceU32(entry + 4, target))
                return false;
            if (!(name & kSubdirectory) && name == kRtVersion) {
                // A version type that leads straight to data ends the search as malformed.
                if (!(target & kSubdirectory))
                    return false;
                out = target & ~kSubdirectory;
                return true;
            }
        }
        return false;
    }

    // Ignores the entry's name or id, so whichever name and language come first are used. `out` is
    // written only on success.
    bool firstEntry(std::uint32_t directory, bool wantDirectory, std::uint32_t &out)
    {
        std::uint32_t count = 0, target = 0;
        if (!entryCount(directory, count) || count == 0 || !resourceU32(directory + 16 + 4, target))
            return false;
        if (bool(target & kSubdirectory) != wantDirectory)
            return false;
        out = target & ~kSubdirectory;
        return true;
    }

    FileReader &m_file;
    std::uint32_t m_resourceRva = 0;
    std::uint32_t m_resourceSize = 0;
    std::uint64_t m_sections = 0;
    std::uint32_t m_sectionCount = 0;
};

} // namespace

Bytes getFileVersionInfo(const std::string &path)
{
    try {
        FileReader file(path);
        std::uint8_t magic[6] = {};
        if (!file.read(0, magic, sizeof magic))
            return {};
        // The literal is split because "\x7FE" would read the E as another hex digit.
        if (std::memcmp(magic, "\x7F" "ELF", 4) == 0) {
            // Byte 4 is the class (1 for 32-bit, 2 for 64-bit), byte 5 the byte order (1
            // little-endian, 2 big-endian).
            if ((magic[4] != 1 && magic[4] != 2) || (magic[5] != 1 && magic[5] != 2))
                return {};
            return ElfView(file, magic[4] == 2, magic[5] == 2).versionSection();
        }
        if (magic[0] == 'M' && magic[1] == 'Z')
            return PeView(file).versionResource();
    } catch (...) {
        // Out of memory or a stream failure: the file simply has no readable resource.
    }
    return {};
}

bool verQueryValue(const Bytes &blob, const std::string &subBlock, std::string &utf8Text)
{
    if (namesRoot(subBlock))
        return false;
    const std::optional<Block> b = lookUp(blob, subBlock);
    if (!b || b->type != kTextValue)
        return false;
    // Halving drops an odd last byte; the text ends at its first zero.
    utf8Text = utf16ToUtf8(blob.data() + b->valueBegin, b->valueSize / 2);
    return true;
}

bool verQueryValue(const Bytes &blob, const std::string &subBlock, std::vector<std::uint32_t> &dwords)
{
    if (namesRoot(subBlock))
        return false;
    const std::optional<Block> b = lookUp(blob, subBlock);
    if (!b || b->type == kTextValue)
        return false;
    // Filled aside and moved at the end, so a failed allocation leaves `dwords` as it was. One to
    // three trailing bytes are ignored, and an empty value gives an empty list and true.
    std::vector<std::uint32_t> values(b->valueSize / 4);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = le32(blob.data() + b->valueBegin + 4 * i);
    dwords = std::move(values);
    return true;
}

bool verQueryValue(const Bytes &blob, const std::string &subBlock, FixedFileInfo &info)
{
    if (!namesRoot(subBlock))
        return false;
    const std::optional<Block> root = parseRoot(blob);
    if (!root || root->valueSize < kFixedFileInfoSize)
        return false;
    const std::uint8_t *p = blob.data() + root->valueBegin;
    // Checked before any field is written, so `info` stays unchanged on failure.
    if (le32(p) != kFixedFileInfoSignature)
        return false;
    // Listed in the order the DWORDs are stored; reordering them would mix up the fields.
    std::uint32_t *fields[] = {&info.signature,        &info.structVersion,    &info.fileVersionMS,
                               &info.fileVersionLS,    &info.productVersionMS, &info.productVersionLS,
                               &info.fileFlagsMask,    &info.fileFlags,        &info.fileOS,
                               &info.fileType,         &info.fileSubtype,      &info.fileDateMS,
                               &info.fileDateLS};
    for (std::size_t i = 0; i < std::size(fields); ++i)
        *fields[i] = le32(p + 4 * i);
    return true;
}

} // namespace zabros
