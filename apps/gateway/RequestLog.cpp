/*
 * Writes log lines to a file or to standard error. write() and note() build the whole line first,
 * and emit() puts it out under the mutex, so lines of different threads do not mix. reopen()
 * exchanges the file under the same mutex.
 */
#include "RequestLog.h"

#include "platform/Error.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace zabros {

namespace {

std::string isoTimeNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Taken from the same `now` as the seconds, so the two cannot fall on different sides of a
    // second: 5123 ms since the epoch leaves 123.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

} // namespace

RequestLog::RequestLog(const std::string &path) : m_path(path)
{
    if (path.empty()) {
        m_file = stderr;
        return;
    }
    m_file = std::fopen(path.c_str(), "a");
    if (!m_file)
        throw Error("Cannot open the log file " + path + ": " + std::strerror(errno));
    // Set only once the file is open; the destructor and reopen() go by it, so standard error is
    // never closed here.
    m_ownsFile = true;
}

RequestLog::~RequestLog()
{
    if (m_ownsFile && m_file)
        std::fclose(m_file);
}

void RequestLog::reopen()
{
    if (!m_ownsFile)
        return;
    std::FILE *file = std::fopen(m_path.c_str(), "a");
    if (!file)
        throw Error("Cannot open the log file " + m_path + ": " + std::strerror(errno));
    std::FILE *old = nullptr;
    {
        // Only the exchange is locked, not the opening or closing. emit() uses m_file under this
        // lock, so after it no writer still holds `old`.
        const MutexLock lock(m_mutex);
        old = m_file;
        m_file = file;
    }
    std::fclose(old);
}

std::string RequestLog::sanitize(const std::string &text)
{
    std::string out;
    // Unsigned, so that bytes above 127 pass unchanged instead of comparing as negative. "a b"
    // becomes "a_b", and an empty text "-", which keeps the field filled.
    for (unsigned char c : text) {
        if (out.size() >= 64)
            break;
        out += (c <= 32 || c == 127) ? '_' : static_cast<char>(c);
    }
    return out.empty() ? "-" : out;
}

void RequestLog::write(const std::string &client, const std::string &database, const std::string &kind,
                       long long rows, long long milliseconds, const std::string &outcome)
{
    // `kind` and `outcome` go in as given, so callers must pass them without line breaks.
    emit(isoTimeNow() + " client=" + sanitize(client) + " db=" + sanitize(database) + " kind=" + kind + " rows=" + std::to_string(rows) +
         " ms=" + std::to_string(milliseconds) + " " + outcome);
}

void RequestLog::note(const std::string &text)
{
    emit(isoTimeNow() + " " + text);
}

void RequestLog::emit(const std::string &line)
{
    const MutexLock lock(m_mutex);
    std::fputs(line.c_str(), m_file);
    std::fputc('\n', m_file);
    // Each line leaves the stdio buffer at once, so it is not lost there if the process dies.
    std::fflush(m_file);
}

} // namespace zabros
