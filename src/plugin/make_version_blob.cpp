// Build tool: writes a C++ source that places the module's version resource
// (a VS_VERSIONINFO block, the layout Windows version resources use) in the
// ".zabros.version" section of the module, where the version reader finds it.
//
//   make_version_blob OUTPUT.cpp FILE_VERSION PRODUCT_VERSION LANGUAGE CODEPAGE
//   make_version_blob out.cpp 20.12.1.200 1.0.0.0 0416 04E4

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One block of the resource tree, which serialize() writes with its children nested inside. `type`
// is 1 for text and 0 for binary, and `valueLength` counts characters for text but bytes for
// binary, so it can't simply be taken from `value`.
struct Node {
    std::string key; // ASCII
    std::uint16_t type = 0;
    std::uint16_t valueLength = 0;
    Bytes value;
    std::vector<Node> children;
};

// Low byte first whatever the build machine's byte order: 0x0416 becomes 16 04.
void put16(Bytes &out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void put32(Bytes &out, std::uint32_t v)
{
    put16(out, std::uint16_t(v));
    put16(out, std::uint16_t(v >> 16));
}

// Adds nothing when the size is already a multiple of 4; 38 bytes grow to 40.
void pad4(Bytes &out)
{
    while (out.size() % 4)
        out.push_back(0);
}

// Widens each byte to one 16-bit unit, which is correct only for ASCII. The terminator is always
// added.
Bytes utf16z(const std::string &ascii)
{
    Bytes out;
    for (unsigned char c : ascii)
        put16(out, c);
    put16(out, 0);
    return out;
}

// Every block starts on a 4-byte boundary of the blob, so alignment inside a
// block can be measured from the block's own start.
Bytes serialize(const Node &node)
{
    // Room for the three 16-bit header fields, filled in at the end because the first is the
    // block's total length. For the root, 6 header bytes and 32 key bytes make 38, padded to 40
    // before the value.
    Bytes out(6, 0);
    const Bytes key = utf16z(node.key);
    out.insert(out.end(), key.begin(), key.end());
    pad4(out);
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const Node &child : node.children) {
        // Padding goes in before a child, never after the last one. A block's length therefore
        // covers the gaps between its children but no padding after its own end.
        pad4(out);
        const Bytes c = serialize(child);
        out.insert(out.end(), c.begin(), c.end());
    }
    // The length field has 16 bits; a larger block would be written with a wrapped length.
    if (out.size() > 0xFFFF) {
        std::cerr << "make_version_blob: block " << node.key << " too large\n";
        std::exit(1);
    }
    out[0] = std::uint8_t(out.size());
    out[1] = std::uint8_t(out.size() >> 8);
    out[2] = std::uint8_t(node.valueLength);
    out[3] = std::uint8_t(node.valueLength >> 8);
    out[4] = std::uint8_t(node.type);
    out[5] = std::uint8_t(node.type >> 8);
    return out;
}

Node stringEntry(const std::string &name, const std::string &value)
{
    Node n;
    n.key = name;
    n.type = 1;
    n.value = utf16z(value);
    n.valueLength = std::uint16_t(value.size() + 1); // characters, terminator included
    return n;
}

bool parseVersion(const std::string &text, std::array<std::uint16_t, 4> &parts)
{
    std::size_t pos = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::size_t used = 0;
        unsigned long v = 0;
        try {
            // stoul stops at the dot and reports in `used` how far it read. It throws when no
            // digits follow, so "1.2.3." is refused here.
            v = std::stoul(text.substr(pos), &used, 10);
        } catch (...) {
            return false;
        }
        if (used == 0 || v > 0xFFFF)
            return false;
        parts[i] = std::uint16_t(v);
        pos += used;
        if (i + 1 < parts.size()) {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
    }
    // Text left after the fourth number, as in "1.2.3.4.5", makes the version invalid.
    return pos == text.size();
}

bool parseHex16(const std::string &text, std::uint16_t &out)
{
    // Checked beforehand because stoul itself would accept blanks, a sign or a 0x prefix. Four
    // digits also keep the value within 16 bits.
    if (text.size() != 4 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    out = std::uint16_t(std::stoul(text, nullptr, 16));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::cerr << "usage: make_version_blob OUTPUT.cpp FILE_VERSION PRODUCT_VERSION LANGUAGE CODEPAGE\n";
        return 2;
    }
    const std::string output = argv[1];
    const std::string fileVersion = argv[2];
    const std::string productVersion = argv[3];
    std::array<std::uint16_t, 4> fv{}, pv{};
    std::uint16_t language = 0, codePage = 0;
    if (!parseVersion(fileVersion, fv) || !parseVersion(productVersion, pv) ||
        !parseHex16(argv[4], language) || !parseHex16(argv[5], codePage)) {
        std::cerr << "make_version_blob: versions are a.b.c.d, language and code page four hex digits\n";
        return 2;
    }

    Node root;
    root.key = "VS_VERSION_INFO";
    put32(root.value, 0xFEEF04BD);             // signature
    put32(root.value, 0x00010000);             // structure version 1.0
    put32(root.value, (std::uint32_t(fv[0]) << 16) | fv[1]);
    put32(root.value, (std::uint32_t(fv[2]) << 16) | fv[3]);
    put32(root.value, (std::uint32_t(pv[0]) << 16) | pv[1]);
    put32(root.value, (std::uint32_t(pv[2]) << 16) | pv[3]);
    put32(root.value, 0x3F);                   // flags mask
    put32(root.value, 0);                      // flags
    put32(root.value, 0);                      // operating system: unknown
    put32(root.value, 2);                      // file type: dynamic library
    put32(root.value, 0);                      // subtype
    put32(root.value, 0);                      // date, high
    put32(root.value, 0);                      // date, low
    // Thirteen 32-bit fields, 52 bytes; this value is binary, so its length is in bytes.
    root.valueLength = std::uint16_t(root.value.size());

    // Eight hex digits and the terminator, such as 041604E4. The version reader builds the same
    // upper-case name from the translation, so the two must agree.
    char tableKey[9];
    std::snprintf(tableKey, sizeof tableKey, "%04X%04X", language, codePage);
    Node table;
    table.key = tableKey;
    table.type = 1;
    // The names every version resource carries; only the two versions have values.
    const char *names[] = {"CompanyName", "FileDescription", "FileVersion", "InternalName",
                           "LegalCopyright", "LegalTrademarks", "OriginalFilename", "ProductName",
                           "ProductVersion", "Comments"};
    for (const char *name : names) {
        const std::string n = name;
        table.children.push_back(stringEntry(n, n == "FileVersion"      ? fileVersion
                                                : n == "ProductVersion" ? productVersion
                                                                        : std::string()));
    }
    Node strings;
    strings.key = "StringFileInfo";
    strings.type = 1;
    // Nodes are copied into their parent, so a child has to be complete before it is added; later
    // changes to `table` would not reach the blob.
    strings.children.push_back(table);

    Node translation;
    translation.key = "Translation";
    // Language in the low half, code page in the high half: 0416 and 04E4 give 0x04E40416, which
    // GetFileVersionText() splits the same way.
    put32(translation.value, (std::uint32_t(codePage) << 16) | language);
    translation.valueLength = std::uint16_t(translation.value.size());
    Node vars;
    vars.key = "VarFileInfo";
    vars.type = 1;
    vars.children.push_back(translation);

    root.children.push_back(strings);
    root.children.push_back(vars);
    const Bytes blob = serialize(root);

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    // `gnu::used` keeps the array although no code refers to it, and `alignas(4)` gives the blob
    // the 4-byte start that the padding inside it is measured from.
    out << "// Generated by make_version_blob at build time; edit the build, not this file.\n"
           "// The module's version resource, found by the version reader in its own section.\n"
           "namespace {\n"
           "[[gnu::section(\".zabros.version\"), gnu::used]] alignas(4) const unsigned char kVersionInfo["
        << blob.size() << "] = {";
    for (std::size_t i = 0; i < blob.size(); ++i) {
        if (i % 16 == 0)
            out << "\n   ";
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%02x,", blob[i]);
        out << hex;
    }
    out << "\n};\n} // namespace\n";
    out.close();
    // Tested after close(), which flushes, so one check covers a failed open, a failed write and a
    // full disk.
    if (!out) {
        std::cerr << "make_version_blob: cannot write " << output << '\n';
        return 1;
    }
    return 0;
}
