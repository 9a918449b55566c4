#pragma once

#include <QString>

namespace zabros {

/// Where the embedded demo database lives: zabros/demo.fdb in the user's
/// data folder ($XDG_DATA_HOME, by default ~/.local/share).
QString demoDatabasePath();

/// The embedded demo database at demoDatabasePath(), created with the
/// project's creation script (schema and demo data) when missing. Returns
/// its path, or an empty string with the reason in `error`.
QString ensureDemoDatabase(QString &error);

/// True when another program holds the embedded database at `path` open, so
/// that this one cannot attach it (embedded Firebird opens a database file
/// for one process at a time). Any other failure to attach is not this
/// one's to report: it returns false and the attach that follows says it.
bool embeddedDatabaseOpenElsewhere(const QString &path, const QString &user, const QString &password);

} // namespace zabros
