/*
 * Loads an INI-style text file once, in the constructor, into a map of sections, each a map of
 * keys to text, and answers the typed lookups from that map. The bytes are read whole, decoded to
 * UTF-8 by their byte-order mark and then parsed line by line. Names are folded to lower case both
 * on storing and on lookup, so the two sides must keep the same folding. The first occurrence of a
 * section or key wins. An unreadable or badly encoded file leaves a message in m_problem; a
 * missing one does not.
 */
#include "ProfileSettings.h"

#include "CodePage.h"
#include "Error.h"
#include "Variant.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace zabros {

namespace {

// What the Windows functions hand back at most: a 2048-character buffer
// holding the value and its terminator.
constexpr std::size_t kMaxValueLength = 2047;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Folds A to Z only. Bytes of accented letters pass through unchanged, so names that differ in the
// case of such a letter stay different keys.
std::string lowerAscii(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

/// The whole file, or nullopt when it is not there or cannot be read
/// (`unreadable`, with errno saying why).
std::optional<std::string> readWholeFile(const std::string &path, bool &unreadable)
{
    unreadable = false;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        // A missing file is a normal case and stays silent; other reasons, such as denied
        // permission, are reported.
        unreadable = errno != ENOENT && errno != ENOTDIR;
        return std::nullopt;
    }
    std::string content;
    char buffer[8192];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    // fclose may overwrite errno, and the constructor turns errno into the message, so the read
    // error is kept across the close.
    const int error = errno;
    std::fclose(file);
    if (failed) {
        errno = error;
        unreadable = true;
        return std::nullopt;
    }
    return content;
}

/// UTF-16 code units of `bytes` in the given order, as UTF-8; an unpaired
/// surrogate becomes U+FFFD and a last odd byte is dropped (`why` says so).
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian, std::string &why)
{
    std::string out;
    out.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) {
        // Without the unsigned cast, a byte from 0x80 up would be negative where char is signed
        // and would spoil the high bits of the unit.
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        return static_cast<char32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    bool broken = false;
    for (std::size_t i = 0; i < units; ++i) {
        char32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra increment then skips the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
            broken = true;
        }
        appendUtf8(out, cp);
    }
    if (broken || bytes.size() % 2 != 0)
        why = std::string("não é UTF-16 ") + (bigEndian ? "BE" : "LE")
              + " válido em toda a sua extensão, como diz a sua marca de ordem de bytes: o que não é foi ignorado.";
    return out;
}

/// The file's text as UTF-8, by its byte-order mark.
std::string decodeProfile(std::string_view bytes, std::string &why)
{
    // The mark is cut off before the text is parsed; left in place, it would stand before the
    // first '[' and hide that section header.
    if (bytes.starts_with("\xFF\xFE"))
        return utf16ToUtf8(bytes.substr(2), false, why);
    if (bytes.starts_with("\xFE\xFF"))
        return utf16ToUtf8(bytes.substr(2), true, why);
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bool repaired = false;
        std::string text = repairUtf8(bytes.substr(3), repaired);
        if (repaired)
            why = "tem a marca de UTF-8, mas bytes que não são UTF-8: foram lidos como Windows-1252.";
        return text;
    }
    // Null bytes only set the message; the text is still decoded as Windows-1252 below.
    if (bytes.find('\0') != std::string_view::npos)
        why = "tem bytes nulos, que um arquivo em Windows-1252 não tem (UTF-16 sem a marca de ordem de bytes?): "
              "salve-o em Windows-1252, ou em UTF-16 ou UTF-8 com a marca.";
    return cp1252ToUtf8(bytes);
}

} // namespace

ProfileSettings::ProfileSettings(const std::string &path)
{
    if (path.empty())
        return;
    bool unreadable = false;
    const std::optional<std::string> content = readWholeFile(path, unreadable);
    if (!content) {
        if (unreadable)
            m_problem = "O arquivo de configuração " + path + " não pôde ser lido: " + std::strerror(errno);
        return;
    }
    // Set once the content has been read, so an empty file counts as found too.
    m_found = true;
    std::string why;
    const std::string decoded = decodeProfile(*content, why);
    // A decoding complaint does not stop the parsing: whatever could be decoded is still loaded.
    if (!why.empty())
        m_problem = "O arquivo de configuração " + path + " " + why;
    const std::string_view text(decoded);
    // Keys of a section that appears a second time go nowhere: the first
    // section of a name is the only one read.
    std::map<std::string, std::string> ignored;
    std::map<std::string, std::string> *section = nullptr;

    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // A last line without a newline runs to the end of the text; pos then lies past the end
        // and the loop stops.
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Goes before trim, which removes only blanks and tabs: a leftover '\r' would stay in the
        // value and keep a closing quote from being seen.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line.front() == ';')
            continue;

        if (line.front() == '[') {
            // The last ']' closes the name and text after it is ignored: "[a]b" opens section "a".
            // Without a ']' the line is handled as a key line, so "[x=1" stores the key "[x".
            const std::size_t close = line.rfind(']');
            if (close != std::string_view::npos) {
                const std::string name = lowerAscii(std::string(trim(line.substr(1, close - 1))));
                auto [it, inserted] = m_values.try_emplace(name);
                if (inserted) {
                    section = &it->second;
                } else {
                    ignored.clear();
                    section = &ignored;
                }
                continue;
            }
        }
        // Lines before the first section belong to none that can be asked for.
        if (!section)
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string key = lowerAscii(std::string(trim(line.substr(0, eq))));
        std::string_view value = trim(line.substr(eq + 1));
        // Removes one matching pair of quotes, after trimming, so quoted blanks survive: "' a '"
        // keeps both its spaces. The size check leaves a lone quote as it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
            && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        std::string converted(value);
        // Measured after the quotes are gone, so they do not count towards the limit.
        if (utf8Length(converted) > kMaxValueLength)
            converted = utf8Left(converted, kMaxValueLength);
        // try_emplace keeps the value already there, so the first of two equal keys in a section
        // wins. A key with nothing after '=' is stored with an empty text.
        section->try_emplace(key, std::move(converted));
    }
}

std::string ProfileSettings::readString(const std::string &section, const std::string &key,
                                        const std::string &defaultValue) const
{
    auto s = m_values.find(lowerAscii(section));
    if (s == m_values.end())
        return defaultValue;
    auto k = s->second.find(lowerAscii(key));
    // The default stands in only for a missing section or key; a key present with an empty value
    // returns the empty text.
    return k == s->second.end() ? defaultValue : k->second;
}

// An absent key, an empty value and a text that strToInt rejects with ConvertError all give the
// default.
int ProfileSettings::readInteger(const std::string &section, const std::string &key, int defaultValue) const
{
    const std::string text = readString(section, key, {});
    if (text.empty())
        return defaultValue;
    try {
        return strToInt(text);
    } catch (const ConvertError &) {
        return defaultValue;
    }
}

// The default applies only when the key is absent. A key that is present but empty or not a number
// reads as 0, hence false, even if the default is true.
bool ProfileSettings::readBool(const std::string &section, const std::string &key, bool defaultValue) const
{
    auto s = m_values.find(lowerAscii(section));
    if (s == m_values.end() || s->second.find(lowerAscii(key)) == s->second.end())
        return defaultValue;
    return readInteger(section, key, 0) != 0;
}

// Entries come in the map's order, sorted by lower-cased key, not in file order; an unknown
// section gives an empty list.
std::vector<std::pair<std::string, std::string>> ProfileSettings::readSection(const std::string &section) const
{
    std::vector<std::pair<std::string, std::string>> entries;
    const auto s = m_values.find(lowerAscii(section));
    if (s != m_values.end())
        entries.assign(s->second.begin(), s->second.end());
    return entries;
}

std::string ProfileSettings::hostSettingsPath()
{
    const char *env = std::getenv("QUOR_INI");
    // A variable that is set but empty counts as unset.
    return env && *env ? std::string(env) : std::string("/etc/quor/Quor.ini");
}

} // namespace zabros
