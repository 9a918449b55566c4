#include "ErrorLog.h"

#include "platform/CodePage.h"
#include "platform/RegionalFormats.h"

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

std::string errorLogPath()
{
    std::string dir = overrideDirectory().empty() ? executableDirectory() : overrideDirectory();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + "QuorError.log";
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
        const std::string path = errorLogPath();
        std::error_code ec;
        const bool existed = std::filesystem::exists(path, ec) && !ec;
        const std::string bytes = utf8ToCp1252(
            errorLogRecord(existed, DateTime::now(), message, className, caption, activeControl));
        std::ofstream out(path, std::ios::binary | std::ios::app);
        if (!out)
            return;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    } catch (...) {
        // Swallowed: the error log never fails outward.
    }
}

} // namespace zabros
