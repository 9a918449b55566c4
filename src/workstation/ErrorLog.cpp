#include "ErrorLog.h"

#include "platform/CodePage.h"
#include "platform/RegionalFormats.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace zabros {

namespace {

constexpr const char *kCrLf = "\r\n";

std::string &overrideDirectory()
{
    static std::string dir;
    return dir;
}

std::string executableDirectory()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path().string();
}

// A message of several lines (nearly every Firebird error) comes with bare
// line feeds; in a file whose every line ends in CR LF its lines must too. A
// lone carriage return counts as a line end as well.
std::string withCrLfLineEnds(const std::string &value)
{
    std::string out;
    out.reserve(value.size() + 8);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r') {
            if (i + 1 < value.size() && value[i + 1] == '\n')
                ++i;
            out += kCrLf;
        } else if (c == '\n') {
            out += kCrLf;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

void setErrorLogDirectory(const std::string &directory)
{
    overrideDirectory() = directory;
}

std::string executableErrorLogPath()
{
    std::string dir = overrideDirectory().empty() ? executableDirectory() : overrideDirectory();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + "QuorError.log";
}

std::string userErrorLogPath()
{
    // A relative XDG_STATE_HOME is to be ignored, as the base-directory
    // rules say; without HOME there is only the working folder.
    const char *state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char *home = std::getenv("HOME");
        base = std::string(home && *home ? home : ".") + "/.local/state";
    }
    if (base.back() != '/')
        base += '/';
    return base + "zabros/QuorError.log";
}

std::string errorLogPath()
{
    const std::string beside = executableErrorLogPath();
    const std::filesystem::path folder = std::filesystem::path(beside).parent_path();
    std::error_code ec;
    const bool writable = std::filesystem::exists(beside, ec)
                              ? ::access(beside.c_str(), W_OK) == 0
                              : std::filesystem::is_directory(folder, ec) && ::access(folder.c_str(), W_OK | X_OK) == 0;
    return writable ? beside : userErrorLogPath();
}

std::string errorLogRecord(bool fileExisted, DateTime when, const std::string &message,
                           const std::string &className, const std::string &caption,
                           const std::string &activeControl)
{
    std::string r;
    if (fileExisted) {
        r += kCrLf;
        r += std::string(62, '-') + kCrLf;
        r += kCrLf;
    } else {
        r += std::string(62, '=') + kCrLf;
        r += kCrLf;
    }
    r += "DATA/HORA............: " + RegionalFormats::current().formatDateTime(when) + kCrLf;
    r += "Tipo de Erro.........: " + withCrLfLineEnds(className) + kCrLf;
    r += "Descrição............: " + withCrLfLineEnds(message) + kCrLf;
    r += "Objeto com foco......: " + withCrLfLineEnds(activeControl) + kCrLf;
    r += "Módulo...............: " + withCrLfLineEnds(caption) + kCrLf;
    r += kCrLf;
    return r;
}

void appendErrorLogRecord(const std::string &message, const std::string &className,
                          const std::string &caption, const std::string &activeControl)
{
    // Logging must never add a failure of its own: every problem here (no
    // directory, no permission, a full disk) leaves the log as it is.
    try {
        const DateTime now = DateTime::now();
        const std::string first = errorLogPath();
        for (const std::string &path : {first, userErrorLogPath()}) {
            if (path == userErrorLogPath()) {
                // Only the user may read it, as with the rest of their state.
                std::error_code ec;
                const std::filesystem::path folder = std::filesystem::path(path).parent_path();
                if (!std::filesystem::is_directory(folder, ec)) {
                    std::filesystem::create_directories(folder, ec);
                    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                                 std::filesystem::perm_options::replace, ec);
                }
            }
            std::error_code ec;
            const bool existed = std::filesystem::exists(path, ec) && !ec;
            std::ofstream out(path, std::ios::binary | std::ios::app);
            if (!out) {
                if (path == first)
                    continue;  // beside the executable after all not: the user's log
                return;
            }
            const std::string bytes =
                utf8ToCp1252(errorLogRecord(existed, now, message, className, caption, activeControl));
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            return;
        }
    } catch (...) {
        // Swallowed: the error log never fails outward.
    }
}

} // namespace zabros
