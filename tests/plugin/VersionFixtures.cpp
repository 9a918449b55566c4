/*
 * Builds version resources and small PE and ELF files byte by byte in memory, so tests can feed a
 * reader input with known contents. Fields are appended to one growing buffer, and those whose
 * value is known only later are written as zero and patched in place. versionInfoBlob produces a
 * blob that can go into peFile through PeSpec::versionResource, and writeFile puts the result on
 * disk. elfFile computes its offsets before writing and uses its own field writer, since there the
 * byte order is a parameter.
 */
#include "VersionFixtures.h"

#include <fstream>
#include <stdexcept>

namespace zabros::test {

namespace {

void le16(Bytes &out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void le32(Bytes &out, std::uint32_t v)
{
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}

void le64(Bytes &out, std::uint64_t v)
{
    le32(out, std::uint32_t(v));
    le32(out, std::uint32_t(v >> 32));
}

// Pads with zeros to a multiple of `alignment`, counted from the start of the buffer. A size that
// is already a multiple gets no padding.
void alignTo(Bytes &out, std::size_t alignment)
{
    while (out.size() % alignment)
        out.push_back(0);
}

// Overwrites four existing bytes in little-endian order; the buffer must already reach at + 4, as
// nothing is appended.
void put32At(Bytes &out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = std::uint8_t(v >> (8 * i));
}

/// UTF-8 to UTF-16LE code units with a terminating zero.
Bytes utf16z(const std::string &utf8, std::size_t *units = nullptr)
{
    Bytes out;
    std::size_t count = 0;
    // The lead byte decides how many continuation bytes are read, with no check on them, so the
    // input must be well-formed UTF-8. For example C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        char32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c >> 5) == 6) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c >> 4) == 14) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            cp = c & 0x07;
            extra = 3;
        }
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += 1 + extra;
        // Code points beyond 16 bits become a surrogate pair and count as two units. U+1F600
        // leaves 0xF600 after the subtraction and is written as D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            le16(out, 0xD800 + (cp >> 10));
            le16(out, 0xDC00 + (cp & 0x3FF));
            count += 2;
        } else {
            le16(out, cp);
            ++count;
        }
    }
    le16(out, 0);
    // The count includes the terminator: "first" reports 6 units, while the returned buffer has 12
    // bytes.
    if (units)
        *units = count + 1;
    return out;
}

/// Appends one block: header, key, value and the children written by
/// `children`, then patches its length.
template <typename Children>
void block(Bytes &out, const std::string &key, std::uint16_t type, std::uint16_t valueLength,
           const Bytes &value, Children children)
{
    // Padding goes in before `start` is taken, so the gap between two siblings belongs to neither
    // one's length, though it does count in their parent's.
    alignTo(out, 4);
    const std::size_t start = out.size();
    // Placeholder for the block length, which is known only after the children have been appended.
    le16(out, 0);
    le16(out, valueLength);
    le16(out, type);
    const Bytes k = utf16z(key);
    out.insert(out.end(), k.begin(), k.end());
    // The value starts on a 4-byte boundary. With the key "FileVersion", the 6-byte header and 24
    // key bytes end at 30, so two zeros move the value to 32.
    alignTo(out, 4);
    out.insert(out.end(), value.begin(), value.end());
    children(out);
    // The length covers header, key, value and all nested blocks. It is a 16-bit field, so a block
    // has to stay below 64 KiB.
    put16At(out, start, std::uint16_t(out.size() - start));
}

void noChildren(Bytes &) {}

} // namespace

void put16At(Bytes &blob, std::size_t offset, std::uint16_t value)
{
    blob[offset] = std::uint8_t(value);
    blob[offset + 1] = std::uint8_t(value >> 8);
}

// Every nested lambda receives the same buffer, so alignment and patch offsets are relative to the
// start of the blob at each depth. Strings sit in tables inside StringFileInfo, and the
// translations follow in VarFileInfo.
Bytes versionInfoBlob(const VersionSpec &layout)
{
    // The fixed part comes to 13 fields of 4 bytes, 52 in all, and its size is passed on as the
    // root block's value length.
    Bytes fixed;
    le32(fixed, 0xFEEF04BD);
    le32(fixed, 0x00010000);
    le32(fixed, layout.fileVersionMS);
    le32(fixed, layout.fileVersionLS);
    le32(fixed, 0x00010000);
    le32(fixed, 0);
    for (int i = 0; i < 7; ++i)
        le32(fixed, 0);

    Bytes out;
    block(out, "VS_VERSION_INFO", 0, std::uint16_t(fixed.size()), fixed, [&](Bytes &o) {
        block(o, "StringFileInfo", 1, 0, {}, [&](Bytes &o2) {
            for (const StringTable &table : layout.tables) {
                block(o2, table.key, 1, 0, {}, [&](Bytes &o3) {
                    for (const auto &[name, value] : table.strings) {
                        std::size_t units = 0;
                        const Bytes v = utf16z(value, &units);
                        // The length field holds units or bytes depending on the spec, but the
                        // bytes written are the same: "first" is declared as 6 or as 12.
                        block(o3, name, 1, std::uint16_t(layout.byteCountedStrings ? v.size() : units), v,
                              noChildren);
                    }
                });
            }
        });
        // An empty translation list still writes the Translation block with a zero-length value,
        // which is a different case from leaving VarFileInfo out.
        if (layout.withTranslationTable) {
            block(o, "VarFileInfo", 1, 0, {}, [&](Bytes &o2) {
                Bytes table;
                for (std::uint32_t t : layout.translations)
                    le32(table, t);
                block(o2, "Translation", 0, std::uint16_t(table.size()), table, noChildren);
            });
        }
    });
    return out;
}

std::size_t blockOffset(const Bytes &blob, const std::string &key)
{
    Bytes k = utf16z(key);
    // A key follows the 6-byte block header, so the search starts at 6 and a match is moved back
    // by 6. The terminator is part of the pattern, so "File" does not match the beginning of
    // "FileVersion".
    for (std::size_t i = 6; i + k.size() <= blob.size(); i += 2)
        if (std::equal(k.begin(), k.end(), blob.begin() + std::ptrdiff_t(i)))
            return i - 6;
    return std::string::npos;
}

Bytes peFile(const PeSpec &layout)
{
    constexpr std::uint32_t kSectionRva = 0x1000;
    constexpr std::uint32_t kFileAlignment = 0x200;

    // The resource tree: type -> name -> language -> data entry.
    Bytes rsrc;
    // Points at the bytes instead of copying them; the locals below and `layout` outlive the list.
    struct Type {
        std::uint32_t id;
        const Bytes *data;
    };
    const Bytes icon(40, 0x11);
    const Bytes manifest = {'<', '?', 'x', 'm', 'l', '?', '>'};
    // Added in ascending id order, which the PE format requires of numeric entries in a resource
    // directory.
    std::vector<Type> types;
    if (layout.otherResourceTypes)
        types.push_back({3, &icon});
    if (!layout.versionResource.empty())
        types.push_back({16, &layout.versionResource});
    if (layout.otherResourceTypes)
        types.push_back({24, &manifest});

    // Writes a 16-byte directory header; its last field is the number of 8-byte entries that must
    // follow.
    const auto directory = [](Bytes &out, std::uint32_t entries) {
        le32(out, 0);
        le32(out, 0);
        le16(out, 0);
        le16(out, 0);
        le16(out, 0);
        le16(out, entries);
    };
    directory(rsrc, std::uint32_t(types.size()));
    const std::size_t typeEntries = rsrc.size();
    // Reserves the root entries now, because the subdirectory offsets they hold are known only as
    // the loop reaches each type.
    rsrc.resize(rsrc.size() + 8 * types.size());
    std::vector<std::size_t> dataEntries;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const std::size_t nameDir = rsrc.size();
        put32At(rsrc, typeEntries + 8 * i, types[i].id);
        // The high bit marks an offset to another directory. Offsets within the tree count from
        // the start of the section: with three types the root takes 16 + 24 bytes, so the first
        // name directory is at 40.
        put32At(rsrc, typeEntries + 8 * i + 4, 0x80000000u | std::uint32_t(nameDir));
        directory(rsrc, 1);
        le32(rsrc, 1); // name id 1
        // The directory begins right after the 4-byte offset field about to be written, hence the
        // + 4.
        const std::size_t languageDir = rsrc.size() + 4;
        le32(rsrc, 0x80000000u | std::uint32_t(languageDir));
        directory(rsrc, 1);
        le32(rsrc, layout.language);
        // No high bit here, so this offset leads to a data entry, which again starts just past the
        // field itself.
        le32(rsrc, std::uint32_t(rsrc.size() + 4));
        dataEntries.push_back(rsrc.size());
        le32(rsrc, 0); // data RVA, patched below
        le32(rsrc, std::uint32_t(types[i].data->size()));
        le32(rsrc, 0);
        le32(rsrc, 0);
    }
    for (std::size_t i = 0; i < types.size(); ++i) {
        alignTo(rsrc, 8);
        // Unlike the offsets in the tree, a data entry holds an image address, so the section's
        // RVA is added. With three types the tree ends at 232 and the first data gets 0x1000 + 232
        // = 0x10E8.
        put32At(rsrc, dataEntries[i], kSectionRva + std::uint32_t(rsrc.size()));
        rsrc.insert(rsrc.end(), types[i].data->begin(), types[i].data->end());
    }
    // Taken before padding: the virtual size is the real length, while the section's raw size is
    // the padded one.
    const std::uint32_t rsrcSize = std::uint32_t(rsrc.size());
    alignTo(rsrc, kFileAlignment);

    const bool plus = layout.kind == PeKind::Pe32Plus;
    Bytes out(0x40, 0);
    out[0] = 'M';
    out[1] = 'Z';
    // The field at 0x3C gives the offset of the PE signature, which follows directly after this
    // 0x40-byte header.
    put32At(out, 0x3C, 0x40);
    for (const std::uint8_t c : {'P', 'E', '\0', '\0'})
        out.push_back(c);
    le16(out, plus ? 0x8664 : 0x014C);
    le16(out, 1);                     // sections
    le32(out, 0);
    le32(out, 0);
    le32(out, 0);
    // Must equal the number of bytes written from the magic through the 16 data directories;
    // adding or dropping a field below would shift the section table away from where a reader
    // looks.
    le16(out, plus ? 240 : 224);      // optional header size
    le16(out, 0x2022);                // executable DLL
    le16(out, plus ? 0x20B : 0x10B);
    out.push_back(14);
    out.push_back(0);
    le32(out, 0);                     // size of code
    le32(out, rsrcSize);              // initialised data
    le32(out, 0);
    le32(out, 0);                     // entry point
    le32(out, 0);                     // base of code
    if (plus) {
        le64(out, 0x180000000ull);
    } else {
        le32(out, 0);                 // base of data
        le32(out, 0x10000000u);
    }
    le32(out, 0x1000);                // section alignment
    le32(out, kFileAlignment);
    le16(out, 6);
    le16(out, 0);
    le16(out, 0);
    le16(out, 0);
    le16(out, 6);
    le16(out, 0);
    le32(out, 0);
    // The section's size is rounded up to whole 0x1000 pages: 0x2A0 bytes of resources give 0x1000
    // + 0x1000 = 0x2000.
    le32(out, kSectionRva + ((rsrcSize + 0xFFF) & ~0xFFFu)); // size of image
    le32(out, kFileAlignment);        // size of headers
    le32(out, 0);
    le16(out, 2);                     // GUI subsystem
    le16(out, 0x0140);
    // These four fields are 8 bytes wide in PE32+ and 4 in PE32, which accounts for the whole
    // 16-byte difference between the two optional header sizes.
    for (int i = 0; i < 4; ++i)
        plus ? le64(out, 0x100000) : le32(out, 0x100000);
    le32(out, 0);
    le32(out, 16);
    for (int i = 0; i < 16; ++i) {
        // Index 2 is the resource directory. Without it only this entry is zeroed; the .rsrc
        // section and its contents are still written.
        const bool resource = i == 2 && layout.withResourceDirectory;
        le32(out, resource ? kSectionRva : 0);
        le32(out, resource ? rsrcSize : 0);
    }
    const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
    out.insert(out.end(), name, name + 8);
    le32(out, rsrcSize);
    le32(out, kSectionRva);
    le32(out, std::uint32_t(rsrc.size()));
    le32(out, kFileAlignment);
    le32(out, 0);
    le32(out, 0);
    le16(out, 0);
    le16(out, 0);
    le32(out, 0x40000040u);           // initialised data, readable
    // The headers take less than 0x200 bytes in both kinds, so this padding puts the section data
    // exactly at the file offset given in its header.
    alignTo(out, kFileAlignment);
    out.insert(out.end(), rsrc.begin(), rsrc.end());
    return out;
}

Bytes elfFile(const Bytes &content, bool is64, bool bigEndian, const std::string &sectionName)
{
    // Writes the low `bytes` bytes of v in the chosen order: 0x0102 in two bytes becomes 01 02
    // when big-endian and 02 01 otherwise.
    const auto put = [bigEndian](Bytes &out, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            out.push_back(std::uint8_t(v >> shift));
        }
    };
    const int addr = is64 ? 8 : 4;
    const std::size_t headerSize = is64 ? 64 : 52;
    const std::size_t sectionHeaderSize = is64 ? 64 : 40;

    // The leading zero makes offset 0 the empty name, which the null section uses. ".shstrtab"
    // then starts at 1 and the caller's section name at 11.
    Bytes names = {0};
    const std::uint32_t shstrtabName = std::uint32_t(names.size());
    for (char c : std::string(".shstrtab"))
        names.push_back(std::uint8_t(c));
    names.push_back(0);
    const std::uint32_t ownName = std::uint32_t(names.size());
    for (char c : sectionName)
        names.push_back(std::uint8_t(c));
    names.push_back(0);

    const std::size_t contentOffset = headerSize;
    const std::size_t namesOffset = contentOffset + content.size();
    std::size_t sectionsOffset = namesOffset + names.size();
    // Rounded up to 8 to match the alignTo call before the section headers; both must change
    // together or the header's offset misses the table.
    sectionsOffset = (sectionsOffset + 7) & ~std::size_t(7);

    Bytes out = {0x7F, 'E', 'L', 'F', std::uint8_t(is64 ? 2 : 1), std::uint8_t(bigEndian ? 2 : 1), 1, 0};
    out.resize(16, 0);
    put(out, 3, 2);                   // shared object
    put(out, is64 ? 62 : 3, 2);       // machine
    put(out, 1, 4);
    put(out, 0, addr);                // entry
    put(out, 0, addr);                // program headers
    put(out, sectionsOffset, addr);
    put(out, 0, 4);
    put(out, headerSize, 2);
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, sectionHeaderSize, 2);
    put(out, 3, 2);                   // null, own section, .shstrtab
    // Index of .shstrtab in the table, so it depends on the order of the three section() calls at
    // the end.
    put(out, 2, 2);
    out.insert(out.end(), content.begin(), content.end());
    out.insert(out.end(), names.begin(), names.end());
    alignTo(out, 8);

    const auto section = [&](std::uint32_t name, std::uint32_t type, std::uint64_t flags, std::uint64_t offset,
                             std::uint64_t size) {
        put(out, name, 4);
        put(out, type, 4);
        put(out, flags, addr);
        put(out, 0, addr);            // address
        put(out, offset, addr);
        put(out, size, addr);
        put(out, 0, 4);               // link
        put(out, 0, 4);               // info
        put(out, 1, addr);            // alignment
        put(out, 0, addr);            // entry size
    };
    // ELF reserves section index 0 for an all-zero entry.
    section(0, 0, 0, 0, 0);
    section(ownName, 1, 2, contentOffset, content.size());
    section(shstrtabName, 3, 0, namesOffset, names.size());
    return out;
}

void writeFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open also ends up here, since writing to a stream that did not open leaves it in
    // the failed state.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace zabros::test
