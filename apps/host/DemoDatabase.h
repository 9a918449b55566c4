#pragma once

#include <QString>

namespace zabros {

/// The embedded demo database in the user's data folder, created with the
/// project's creation script (schema and demo data) when missing. Returns
/// its path, or an empty string with the reason in `error`.
QString ensureDemoDatabase(QString &error);

} // namespace zabros
