#pragma once

#include "platform/DateTime.h"

#include <string>

namespace zabros {

/// The error log "QuorError.log": one record per logged error, appended in
/// Windows-1252 with CR LF line ends beside the running executable.

/// Directory the log is written to; the directory of /proc/self/exe unless
/// set (tests point it at a temporary folder). An empty text restores that.
void setErrorLogDirectory(const std::string &directory);
/// The log's full path.
std::string errorLogPath();

/// One record as UTF-8 text: the opening for a new or an existing file, the
/// five lines and the closing empty line. Line breaks inside a value (LF, CR
/// or CR LF) are written as CR LF like every other line end.
std::string errorLogRecord(bool fileExisted, DateTime when, const std::string &message,
                           const std::string &className, const std::string &caption,
                           const std::string &activeControl);

/// Appends one record (creating the file with the first). Never fails
/// outward: a log that cannot be written is left as it is.
void appendErrorLogRecord(const std::string &message, const std::string &className,
                          const std::string &caption, const std::string &activeControl);

} // namespace zabros
