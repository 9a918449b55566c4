/*
 * Builds a band with no frame sides and no elements yet.
 */
#include "ReportBand.h"

#include "ReportElement.h"

namespace zabros {

ReportBand::ReportBand(const QString &name, Kind kind, qreal heightMm, QObject *parent)
    : QObject(parent), m_kind(kind), m_heightMm(heightMm)
{
    setObjectName(name);
}

} // namespace zabros
