/*
 * Parses a whole INI file into a map of maps at construction and answers later reads from memory.
 * Names are lower-cased when stored and again when asked for, so both sides must go through the
 * same folding. Values are kept as UTF-8 text, which the integer and boolean readers convert on
 * each call. Where a section or a key within it is repeated, the first one counts.
 */
#include "ProfileSettings.h"

#include "CodePage.h"
#include "Error.h"
#include "Variant.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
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

// Folds A to Z only and leaves the bytes of UTF-8 sequences alone, so accented letters in names
// are still compared with regard to case.
std::string lowerAscii(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

ProfileSettings::ProfileSettings(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return;
    m_found = true;

    std::string_view text(content);
    // The file is Windows-1252 unless it announces UTF-8 with a byte-order mark.
    const bool utf8 = text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF";
    if (utf8)
        text.remove_prefix(3);
    auto toUtf8 = [utf8](std::string_view s) { return utf8 ? std::string(s) : cp1252ToUtf8(s); };

    // Keys of a section that appears a second time go nowhere: the first
    // section of a name is the only one read.
    std::map<std::string, std::string> ignored;
    std::map<std::string, std::string> *section = nullptr;

    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // The last line may lack a newline; pos then steps past the size of the text and ends the
        // loop.
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line.front() == ';')
            continue;

        if (line.front() == '[') {
            // The last ']' closes the name, so "[a]b]" opens section "a]b". A line with '[' but no
            // ']' falls through and is read as a key line.
            const std::size_t close = line.rfind(']');
            if (close != std::string_view::npos) {
                const std::string name = lowerAscii(toUtf8(trim(line.substr(1, close - 1))));
                auto [it, inserted] = m_values.try_emplace(name);
                if (inserted) {
                    // Nodes of a std::map do not move, so this pointer stays good while later
                    // sections are added.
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
        const std::string key = lowerAscii(toUtf8(trim(line.substr(0, eq))));
        std::string_view value = trim(line.substr(eq + 1));
        // One matching pair of quotes comes off after the trimming, so blanks inside the quotes
        // survive. The size check keeps a lone quote from being taken for both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
            && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        std::string converted = toUtf8(value);
        if (utf8Length(converted) > kMaxValueLength)
            converted = utf8Left(converted, kMaxValueLength);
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
    return k == s->second.end() ? defaultValue : k->second;
}

int ProfileSettings::readInteger(const std::string &section, const std::string &key, int defaultValue) const
{
    // With an empty default, an absent key and an empty value look alike here, and both give
    // defaultValue.
    const std::string text = readString(section, key, {});
    if (text.empty())
        return defaultValue;
    try {
        return strToInt(text);
    } catch (const ConvertError &) {
        return defaultValue;
    }
}

bool ProfileSettings::readBool(const std::string &section, const std::string &key, bool defaultValue) const
{
    // Presence has to be tested first: only an absent key gives defaultValue, while a key that is
    // there but empty or not a number reads as 0 and so as false.
    auto s = m_values.find(lowerAscii(section));
    if (s == m_values.end() || s->second.find(lowerAscii(key)) == s->second.end())
        return defaultValue;
    return readInteger(section, key, 0) != 0;
}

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
    // A variable that is set but empty counts as not set.
    const char *env = std::getenv("QUOR_INI");
    return env && *env ? std::string(env) : std::string("/etc/quor/Quor.ini");
}

} // namespace zabros
