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
    r += "Tipo de Erro.........: " + className + kCrLf;
    r += "Descrição............: " + message + kCrLf;
    r += "Objeto com foco......: " + activeControl + kCrLf;
    r += "Módulo...............: " + caption + kCrLf;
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
