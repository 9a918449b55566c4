#pragma once

#include <QFont>
#include <QString>

namespace zabros {

/// A font of the original design mapped to what this system has: Arial to
/// Liberation Sans, Arial Narrow to Liberation Sans Narrow; MS Sans Serif and
/// Segoe UI to fontconfig's sans-serif. `pointSize` is in points.
QFont mappedFont(const QString &family, int pointSize, bool bold = false,
                 bool underline = false);

/// The family name used on this system for a design family name.
QString mappedFamily(const QString &family);

} // namespace zabros
