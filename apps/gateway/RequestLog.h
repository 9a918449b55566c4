#pragma once

#include "ThreadSafety.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace zabros {

/// One line per request: time, client address, database name, statement
/// kind, rows, milliseconds and outcome. Never a password or a statement's
/// text, which may carry values.
class RequestLog
{
public:
    /// Appends to `path`, or writes to standard error when it is empty.
    explicit RequestLog(const std::string &path = {});
    ~RequestLog();
    RequestLog(const RequestLog &) = delete;
    RequestLog &operator=(const RequestLog &) = delete;

    void write(const std::string &client, const std::string &database, const std::string &kind, long long rows,
               long long milliseconds, const std::string &outcome);
    /// A free-form line (start, stop), with the time in front.
    void note(const std::string &text);
    /// Opens the file again by its name, for a log rotation that moved it
    /// away; standard error stays as it is. Raises Error when the file cannot
    /// be opened, and then keeps writing to the old one.
    void reopen();

    /// A client-chosen text made safe for one log line: no control
    /// characters, no blanks, at most 64 bytes.
    static std::string sanitize(const std::string &text);

private:
    void emit(const std::string &line);

    Mutex m_mutex;
    std::string m_path;
    std::FILE *m_file GUARDED_BY(m_mutex) = nullptr;
    bool m_ownsFile = false;
};

} // namespace zabros
