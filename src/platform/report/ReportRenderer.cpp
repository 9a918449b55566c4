#include "ReportRenderer.h"

#include "Report.h"
#include "ReportBand.h"
#include "ReportElement.h"
#include "platform/DataSet.h"
#include "platform/Error.h"

#include <QPagedPaintDevice>
#include <QPainter>

namespace zabros {

namespace {

constexpr qreal kMmPerInch = 25.4;

// Band heights are summed in millimetres; this keeps a band that ends
// exactly on the footer's top from being pushed to the next page by the
// rounding of that sum.
constexpr qreal kFitToleranceMm = 1e-6;

void paintBand(ReportPaintContext &ctx, const ReportBand &band, qreal topMm, qreal widthMm)
{
    const qreal top = ctx.y(topMm);
    const qreal width = ctx.x(widthMm);
    const QPointF origin(0, top);
    for (const ReportElement *element : band.elements())
        element->paint(ctx, origin);

    const Qt::Edges frame = band.frame();
    if (!frame)
        return;
    QPainter &painter = ctx.painter();
    painter.save();
    painter.setPen(QPen(Qt::black, ctx.x(detail::kThinLineMm)));
    const qreal bottom = top + ctx.y(band.heightMm());
    if (frame & Qt::TopEdge)
        painter.drawLine(QPointF(0, top), QPointF(width, top));
    if (frame & Qt::BottomEdge)
        painter.drawLine(QPointF(0, bottom), QPointF(width, bottom));
    if (frame & Qt::LeftEdge)
        painter.drawLine(QPointF(0, top), QPointF(0, bottom));
    if (frame & Qt::RightEdge)
        painter.drawLine(QPointF(width, top), QPointF(width, bottom));
    painter.restore();
}

} // namespace

ReportPaintContext::ReportPaintContext(QPainter &painter, QPagedPaintDevice &device,
                                       const QFont &reportFont, DateTime issued)
    : m_painter(painter), m_device(device), m_reportFont(reportFont), m_issued(issued),
      m_dotsPerMmX(device.logicalDpiX() / kMmPerInch),
      m_dotsPerMmY(device.logicalDpiY() / kMmPerInch)
{
}

QPaintDevice *ReportPaintContext::device() const
{
    return &m_device;
}

QRectF ReportPaintContext::rect(const QRectF &mm, const QPointF &origin) const
{
    return QRectF(origin.x() + x(mm.left()), origin.y() + y(mm.top()), x(mm.width()),
                  y(mm.height()));
}

void ReportPaintContext::useFont(const QFont &font)
{
    if (m_hasFont && font == m_currentFont)
        return;
    m_painter.setFont(font);
    m_currentFont = font;
    m_hasFont = true;
}

const QFontMetricsF &ReportPaintContext::metrics(const QFont &font)
{
    for (const auto &entry : m_metrics) {
        if (entry.first == font)
            return entry.second;
    }
    m_metrics.emplace_back(font, QFontMetricsF(font, &m_device));
    return m_metrics.back().second;
}

int ReportRenderer::render(QPagedPaintDevice &device)
{
    QPainter painter;
    if (!painter.begin(&device))
        throw Error("Cannot start printing: the output could not be opened");
    ReportPaintContext ctx(painter, device, m_report.font(), m_report.now());
    painter.setPen(QPen(Qt::black));

    // The painter's origin is the corner of the page's paint area, inside the
    // margins. The layout is worked out in millimetres from the device's own
    // page, so that fitting a band does not hang on pixel rounding.
    const QRectF paintArea = device.pageLayout().paintRect(QPageLayout::Millimeter);
    const qreal pageWidth = paintArea.width();
    const qreal pageHeight = paintArea.height();
    const ReportBand *title = m_report.band(ReportBand::Kind::Title);
    const ReportBand *detail = m_report.band(ReportBand::Kind::Detail);
    const ReportBand *summary = m_report.band(ReportBand::Kind::Summary);
    const ReportBand *footer = m_report.band(ReportBand::Kind::PageFooter);
    const qreal footerTop = pageHeight - (footer ? footer->heightMm() : 0);

    int page = 1;
    qreal y = 0;
    auto print = [&](const ReportBand &band) {
        paintBand(ctx, band, y, pageWidth);
        y += band.heightMm();
    };
    auto fits = [&](const ReportBand &band) {
        return y + band.heightMm() <= footerTop + kFitToleranceMm;
    };
    auto finishPage = [&] {
        if (footer)
            paintBand(ctx, *footer, footerTop, pageWidth);
    };
    auto startNewPage = [&] {
        finishPage();
        if (!device.newPage())
            throw Error("Cannot start a new page of the report");
        ++page;
        ctx.setPageNumber(page);
        y = 0;
    };
    // A band taller than an empty page is printed where it is rather than
    // starting page after page.
    auto placeOnPage = [&](const ReportBand &band) {
        if (!fits(band) && y > 0)
            startNewPage();
        print(band);
    };

    if (title)
        print(*title);
    DataSet *data = m_report.dataSet();
    if (detail && data && data->active()) {
        // The walk leaves the last record current, as the data's owner expects
        // after printing.
        data->first();
        while (!data->eof()) {
            placeOnPage(*detail);
            data->next();
        }
    }
    if (summary)
        placeOnPage(*summary);
    finishPage();

    if (!painter.end())
        throw Error("Cannot finish printing the report");
    return page;
}

} // namespace zabros
