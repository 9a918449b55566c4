/*
 * Swaps the design's font family names for ones available here and builds a QFont from the result;
 * names outside the table pass through unchanged.
 */
#include "FontMap.h"

namespace zabros {

QString mappedFamily(const QString &family)
{
    if (family.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Sans");
    if (family.compare(QLatin1String("Arial Narrow"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Sans Narrow");
    if (family.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0
        || family.compare(QLatin1String("Segoe UI"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Sans Serif");
    return family;
}

QFont mappedFont(const QString &family, int pointSize, bool bold, bool underline)
{
    QFont font(mappedFamily(family));
    font.setPointSize(pointSize);
    font.setBold(bold);
    font.setUnderline(underline);
    // If nothing is installed under this generic name, the hint still steers Qt's font matching to
    // a face without serifs.
    if (font.family() == QLatin1String("Sans Serif"))
        font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace zabros
