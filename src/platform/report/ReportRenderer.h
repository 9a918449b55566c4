#pragma once

#include "platform/DateTime.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPointF>
#include <QRectF>

#include <utility>
#include <vector>

class QPagedPaintDevice;
class QPainter;

namespace zabros {

class Report;
class ReportBand;

namespace detail {
/// Outline of rectangles and band frames: a hairline on paper that still
/// shows at the preview's zoom levels.
inline constexpr qreal kThinLineMm = 0.2;
} // namespace detail

/// What elements need while they paint: the painter, the unit conversion of
/// the device, the page being painted and the time the report was issued.
class ReportPaintContext
{
public:
    ReportPaintContext(QPainter &painter, QPagedPaintDevice &device, const QFont &reportFont,
                       DateTime issued);

    QPainter &painter() { return m_painter; }
    QPaintDevice *device() const;
    const QFont &reportFont() const { return m_reportFont; }
    DateTime issued() const { return m_issued; }
    int pageNumber() const { return m_pageNumber; }
    void setPageNumber(int n) { m_pageNumber = n; }

    /// Millimetres to device units.
    qreal x(qreal mm) const { return mm * m_dotsPerMmX; }
    qreal y(qreal mm) const { return mm * m_dotsPerMmY; }
    QRectF rect(const QRectF &mm, const QPointF &origin) const;

    /// Sets the painter's font only when it changes: most elements of a band
    /// share one font, and switching fonts is what text output pays for.
    void useFont(const QFont &font);
    /// Metrics of the font on the device being painted (cached per font).
    const QFontMetricsF &metrics(const QFont &font);

private:
    QPainter &m_painter;
    QPagedPaintDevice &m_device;
    QFont m_reportFont;
    DateTime m_issued;
    int m_pageNumber = 1;
    qreal m_dotsPerMmX;
    qreal m_dotsPerMmY;
    bool m_hasFont = false;
    QFont m_currentFont;
    std::vector<std::pair<QFont, QFontMetricsF>> m_metrics;
};

/// Lays a report's bands out on pages: the title at the top of the first
/// page, one detail band per record, the summary after the last, and the page
/// footer at the foot of every page. A detail or summary band that does not
/// fit above the footer starts a new page.
class ReportRenderer
{
public:
    explicit ReportRenderer(const Report &report) : m_report(report) {}

    /// Paints all pages onto the device; returns the page count.
    int render(QPagedPaintDevice &device);

private:
    const Report &m_report;
};

} // namespace zabros
