#pragma once

#include "platform/DateTime.h"

#include <string>

namespace zabros {

/// The error log "QuorError.log": one record per logged error, appended in
/// Windows-1252 with CR LF line ends beside the running executable. Where
/// this user may not write there (an installed program in /usr/lib/zabros
/// run by an ordinary user), the log is the user's own
/// $XDG_STATE_HOME/zabros/QuorError.log (~/.local/state/zabros/ when
/// XDG_STATE_HOME is unset or not an absolute path), folders made as needed.

/// The folder that stands for the executable's; the directory of
/// /proc/self/exe unless set (tests point it at a temporary folder). An empty
/// text restores that.
void setErrorLogDirectory(const std::string &directory);
/// The log beside the executable: its full path, whether or not it can be written.
std::string executableErrorLogPath();
/// The user's own log, for when the executable's folder cannot be written.
std::string userErrorLogPath();
/// Where the next record goes: executableErrorLogPath() when this process
/// may append to that file (or create it in that folder), otherwise
/// userErrorLogPath().
std::string errorLogPath();

/// One record as UTF-8 text: the opening for a new or an existing file, the
/// five lines and the closing empty line. Line breaks inside a value (LF, CR
/// or CR LF) are written as CR LF like every other line end.
std::string errorLogRecord(bool fileExisted, DateTime when, const std::string &message,
                           const std::string &className, const std::string &caption,
                           const std::string &activeControl);

/// Appends one record to errorLogPath() (creating the file with the first,
/// and the user's folders for it). A log beside the executable that cannot
/// be opened after all sends the record to the user's log. Never fails
/// outward: a log that cannot be written anywhere is left as it is.
void appendErrorLogRecord(const std::string &message, const std::string &className,
                          const std::string &caption, const std::string &activeControl);

} // namespace zabros
