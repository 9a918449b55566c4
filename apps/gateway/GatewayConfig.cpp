#include "GatewayConfig.h"

#include "platform/Error.h"
#include "platform/ProfileSettings.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zabros {

namespace {

// Changes only A to Z, whatever the locale; other bytes, such as those of UTF-8 letters, stay as
// they are.
std::string lowerAscii(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

/// Edits (insert, delete, change, swap two neighbours) from one name to the
/// other, letter case aside.
std::size_t editDistance(const std::string &a, const std::string &b)
{
    const std::string x = lowerAscii(a), y = lowerAscii(b);
    // d[i][j] is the number of edits that turn the first i characters of x into the first j of y.
    // The first column and row are pure deletions and insertions.
    std::vector<std::vector<std::size_t>> d(x.size() + 1, std::vector<std::size_t>(y.size() + 1));
    for (std::size_t i = 0; i <= x.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= y.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t change = x[i - 1] == y[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Two swapped neighbours cost one edit, not two: for "Prot" and "Port", d[3][3]
            // becomes d[1][1] + 1 = 1, and the equal last letter keeps it at 1. The tests on i and
            // j keep the indices in range.
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[x.size()][y.size()];
}

/// The settings file as the gateway reads it: the private-profile rules for
/// names and values, but numbers must be whole decimal numbers, and every
/// key of [Server] it asks for is noted, so that the keys it never asked for
/// can be refused.
class StrictSettings
{
public:
    explicit StrictSettings(const ProfileSettings &ini) : m_ini(ini) {}

    std::string readString(const std::string &section, const std::string &key,
                           const std::string &defaultValue = {})
    {
        // Noted even when the file lacks the key, since the record is of what the gateway asks,
        // not of what it finds.
        asked(section, key);
        return m_ini.readString(section, key, defaultValue);
    }

    /// A missing or empty value gives the default; anything but an optional
    /// minus and decimal digits stops the start, as does a number outside
    /// [minValue, maxValue].
    int readInteger(const std::string &section, const std::string &key, int defaultValue,
                    long long minValue = std::numeric_limits<int>::min(),
                    long long maxValue = std::numeric_limits<int>::max())
    {
        const std::string text = readString(section, key);
        if (text.empty())
            return defaultValue;
        const std::size_t digits = text[0] == '-' ? 1 : 0;
        // A lone "-" fails because nothing follows the sign; "+5", "1.5" and "10s" fail on a
        // character that is no digit.
        const bool whole = text.size() > digits &&
                           text.find_first_not_of("0123456789", digits) == std::string::npos;
        if (!whole)
            throw Error("[" + section + "] " + key + "=" + text + ": not a whole number");
        // More digits than any setting allows is out of range, whatever they are.
        long long value = 0;
        bool huge = false;
        for (std::size_t i = digits; i < text.size(); ++i) {
            value = value * 10 + (text[i] - '0');
            // Stopping here keeps `value` far below overflow however long the text is: it was at
            // most 1000000000000 before the last digit was added.
            if (value > 1000000000000LL) {
                huge = true;
                break;
            }
        }
        if (digits)
            value = -value;
        if (huge || value < minValue || value > maxValue)
            throw Error("[" + section + "] " + key + "=" + text + ": out of range, must be between " +
                        std::to_string(minValue) + " and " + std::to_string(maxValue));
        // The cast loses nothing as long as callers keep their limits within int, as the default
        // ones are.
        return static_cast<int>(value);
    }

    std::vector<std::pair<std::string, std::string>> readSection(const std::string &section) const
    {
        // Names read this way are not noted as asked for, which suits [Databases], where the
        // administrator picks them.
        return m_ini.readSection(section);
    }

    /// Refuses a key of `section` that was never asked for.
    void refuseUnknownKeys(const std::string &section) const
    {
        for (const auto &[key, value] : m_ini.readSection(section)) {
            if (isAsked(section, key))
                continue;
            std::string message = "[" + section + "] " + key + "=" + value + ": no such setting";
            // For "Prot" the closest key is "Port" at distance 1, and 1 * 3 <= 4 allows the hint.
            // Two edits from "Port" give 6 and 8 against 4, so no hint. "KeepAliveTimeout", with
            // 16 letters, is still offered at four edits. On a tie the key asked for first wins.
            const std::string *closest = nullptr;
            std::size_t best = 0;
            for (const std::string &known : m_keys) {
                const std::size_t d = editDistance(key, known);
                if (!closest || d < best) {
                    closest = &known;
                    best = d;
                }
            }
            // A typo: a couple of letters wrong (never most of a short
            // name), or a quarter of a long one.
            if (closest && ((best <= 2 && best * 3 <= closest->size()) || best * 4 <= closest->size()))
                message += "; did you mean " + *closest + "?";
            throw Error(message);
        }
    }

    const std::vector<std::string> &keys() const { return m_keys; }

private:
    void asked(const std::string &section, const std::string &key)
    {
        // Each key is kept once, in the order of asking, which is also the order serverKeys()
        // returns.
        if (lowerAscii(section) == "server" && !isAsked(section, key))
            m_keys.push_back(key);
    }
    bool isAsked(const std::string &section, const std::string &key) const
    {
        // Other sections have no record, so their keys always pass and refuseUnknownKeys() has an
        // effect only for [Server].
        if (lowerAscii(section) != "server")
            return true;
        return std::any_of(m_keys.begin(), m_keys.end(),
                           [&](const std::string &k) { return lowerAscii(k) == lowerAscii(key); });
    }

    // A reference, so the settings must outlive this object.
    const ProfileSettings &m_ini;
    /// Keys of [Server], as the gateway spells them.
    std::vector<std::string> m_keys;
};

/// The sections a gateway's settings file may have, as the gateway spells them.
const char *const kSections[] = {"Server", "Databases"};

/// Refuses, naming the line, what the private-profile rules would pass over
/// in silence: a section of another name ("[Servre]" would leave every
/// default in force), a section or a key given twice (the first would win
/// unseen), a setting outside any section and a line that is none of a
/// section, a setting or a comment.
void checkLayout(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    const auto trim = [](std::string v) {
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        while (!v.empty() && blank(v.back()))
            v.pop_back();
        std::size_t b = 0;
        while (b < v.size() && blank(v[b]))
            ++b;
        return v.substr(b);
    };
    std::map<std::string, int> sectionLines;
    std::map<std::string, int> keyLines;
    std::string section;
    std::istringstream lines(text);
    int number = 0;
    for (std::string raw; std::getline(lines, raw);) {
        ++number;
        const std::string line = trim(raw);
        const std::string at = "line " + std::to_string(number) + ": ";
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            if (close == std::string::npos)
                throw Error(at + line + ": a section name ends with ]");
            const std::string name = trim(line.substr(1, close - 1));
            const char *known = nullptr;
            for (const char *s : kSections)
                if (lowerAscii(name) == lowerAscii(s))
                    known = s;
            if (!known) {
                std::string message = at + "[" + name + "]: no such section (the sections are [Server] and "
                                               "[Databases])";
                for (const char *s : kSections) {
                    const std::size_t d = editDistance(lowerAscii(name), lowerAscii(s));
                    if (d <= 2 && d * 3 <= std::string(s).size())
                        message = at + "[" + name + "]: no such section; did you mean [" + s + "]?";
                }
                throw Error(message);
            }
            const auto [first, fresh] = sectionLines.try_emplace(lowerAscii(known), number);
            if (!fresh)
                throw Error(at + "[" + known + "] again (first on line " + std::to_string(first->second)
                            + "): give each section once");
            section = known;
            keyLines.clear();
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            throw Error(at + line + ": not a setting (NAME=VALUE), a section ([NAME]) or a comment (;)");
        const std::string key = trim(line.substr(0, eq));
        if (section.empty())
            throw Error(at + line + ": outside any section");
        const auto [first, fresh] = keyLines.try_emplace(lowerAscii(key), number);
        if (!fresh)
            throw Error(at + "[" + section + "] " + key + " given twice (first on line "
                        + std::to_string(first->second) + "): give each setting once");
    }
}

// The lower limit is 1, so zero cannot be used to switch a limit or timeout off.
int readPositive(StrictSettings &ini, const char *key, int defaultValue, int maxValue)
{
    return ini.readInteger("Server", key, defaultValue, 1, maxValue);
}

/// Reads every setting of `settings` into `c`.
void readSettings(StrictSettings &ini, GatewayConfig &c)
{
    const int cores = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    c.threads = std::max(8, cores);

    c.listen = ini.readString("Server", "Listen", c.listen);
    // Port 0 takes any free port; the program prints the one it got.
    c.port = ini.readInteger("Server", "Port", c.port, 0, 65535);
    c.program = ini.readString("Server", "Program", c.program);
    if (c.program.empty() || c.program.find('/') != std::string::npos)
        throw Error("[Server] Program=" + c.program + ": must be one path segment");
    c.threads = readPositive(ini, "Threads", c.threads, 1024);
    c.maxBodyBytes = readPositive(ini, "MaxBodyBytes", c.maxBodyBytes, 1 << 30);
    c.certificate = ini.readString("Server", "Certificate");
    c.privateKey = ini.readString("Server", "PrivateKey");
    if (c.certificate.empty() != c.privateKey.empty())
        throw Error("[Server] Certificate and PrivateKey go together");
    c.log = ini.readString("Server", "Log");
    c.idleTimeout = readPositive(ini, "IdleTimeout", c.idleTimeout, 86400);
    // "auto" (or nothing) lets the server derive the cap from the machine.
    std::string cap = ini.readString("Server", "MaxAttachments");
    std::transform(cap.begin(), cap.end(), cap.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (cap == "auto")
        c.maxAttachments = 0;
    else
        c.maxAttachments = readPositive(ini, "MaxAttachments", c.maxAttachments, 65536);
    c.ioTimeout = readPositive(ini, "IoTimeout", c.ioTimeout, 3600);
    c.keepAliveTimeout = readPositive(ini, "KeepAliveTimeout", c.keepAliveTimeout, 3600);
    c.attachmentLifetime = readPositive(ini, "AttachmentLifetime", c.attachmentLifetime, 86400);
    c.statementTimeout = readPositive(ini, "StatementTimeout", c.statementTimeout, 86400);
    c.stopGrace = readPositive(ini, "StopGrace", c.stopGrace, 3600);
    c.maxAnswerBytes = readPositive(ini, "MaxAnswerBytes", c.maxAnswerBytes, 1 << 30);
    c.maxConnections = readPositive(ini, "MaxConnections", c.maxConnections, 1000000);
    c.attachQueue = readPositive(ini, "AttachQueue", c.attachQueue, 1000000);
    c.attachWait = readPositive(ini, "AttachWait", c.attachWait, 3600);
    c.maxQueuedBytes = readPositive(ini, "MaxQueuedBytes", c.maxQueuedBytes, 1 << 30);
    if (c.maxQueuedBytes < c.maxBodyBytes)
        throw Error("[Server] MaxQueuedBytes must be at least MaxBodyBytes");
    c.metricsAllow = ini.readString("Server", "MetricsAllow", c.metricsAllow);
    c.trustedProxies = ini.readString("Server", "TrustedProxies", c.trustedProxies);

    for (const auto &[name, connection] : ini.readSection("Databases")) {
        if (connection.empty())
            continue;
        if (!GatewayConfig::namesServer(connection))
            throw Error("[Databases] " + name + " names no server (host:path or host/port:path): " + connection +
                        " would be opened in this process, which skips the server's password check");
        c.databases[lowerAscii(name)] = connection;
    }
}

} // namespace

const std::string *GatewayConfig::connectionString(const std::string &name) const
{
    // The pointer leads into `databases` and holds only while this object and that entry exist.
    const auto it = databases.find(lowerAscii(name));
    return it == databases.end() ? nullptr : &it->second;
}

GatewayConfig GatewayConfig::load(const std::string &path)
{
    const ProfileSettings ini(path);
    if (!ini.fileFound())
        throw Error("Configuration file not found: " + path);
    checkLayout(path);
    return fromSettings(ini);
}

GatewayConfig GatewayConfig::fromSettings(const ProfileSettings &settings)
{
    StrictSettings ini(settings);
    GatewayConfig c;
    readSettings(ini, c);
    // Has to follow readSettings(): before it no key is noted, and every one in the file would be
    // refused.
    ini.refuseUnknownKeys("Server");
    return c;
}

std::vector<std::string> GatewayConfig::serverKeys()
{
    // The keys the reading asks for, from settings that hold none.
    const ProfileSettings none{std::string()};
    StrictSettings ini(none);
    GatewayConfig c;
    // This works only while readSettings() asks for every key unconditionally and the defaults
    // pass its own checks. A key read only in some cases would be missing from the list.
    readSettings(ini, c);
    return ini.keys();
}

// Judges the text alone; no host is looked up or contacted.
bool GatewayConfig::namesServer(const std::string &connection)
{
    const std::string lower = lowerAscii(connection);
    for (const char *scheme : {"inet://", "inet4://", "inet6://"}) {
        const std::string prefix = scheme;
        if (lower.rfind(prefix, 0) == 0) {
            const std::string rest = connection.substr(prefix.size());
            const std::size_t slash = rest.find('/');
            return slash != std::string::npos && slash > 0 && slash + 1 < rest.size();
        }
    }
    if (lower.find("://") != std::string::npos)
        return false; // xnet://, wnet:// and the like: not a network server here
    // Where the search for the separating colon starts. For "[::1]/3050:/d/x" it becomes 5, just
    // past the bracket, so the colons inside the address are skipped and the one at 10 is found.
    std::size_t hostEnd = 0;
    if (!connection.empty() && connection[0] == '[') {
        hostEnd = connection.find(']');
        // An unclosed bracket, or "[]" with no address in it.
        if (hostEnd == std::string::npos || hostEnd == 1)
            return false;
        ++hostEnd;
    }
    const std::size_t colon = connection.find(':', hostEnd);
    if (colon == std::string::npos || colon == 0 || colon + 1 >= connection.size())
        return false;
    std::string host = connection.substr(0, colon);
    // Splits "db1/3050" into host "db1" and service "3050"; the service may be a name or a number,
    // but not empty.
    const std::size_t port = host.find('/', hostEnd);
    if (port != std::string::npos) {
        const std::string service = host.substr(port + 1);
        host = host.substr(0, port);
        if (service.empty())
            return false;
    }
    // Catches paths that merely contain a colon: "/data/x:y" leaves an empty host, since its first
    // slash is at 0, and "./a:b" leaves ".".
    if (host.empty() || host.find('\\') != std::string::npos || host.front() == '.')
        return false;
    return true;
}

} // namespace zabros
