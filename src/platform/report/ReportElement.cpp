/*
 * Draws a report's elements onto a page: texts, dataset fields, system values and boxes. Positions
 * stay in millimetres until paint(), where the context turns them into device units from the
 * band's origin. The text classes share one paint(), which asks the virtual printedText() for the
 * string first, so a derived class changes what is printed but not how it is fitted. Save and
 * restore pairs keep clips, scaling and pens from reaching the next element.
 */
#include "ReportElement.h"

#include "ReportRenderer.h"
#include "platform/DataSet.h"
#include "platform/RegionalFormats.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace zabros {

namespace {

QString trimmedRight(const QString &s)
{
    qsizetype end = s.size();
    while (end > 0 && s.at(end - 1).isSpace())
        --end;
    return s.left(end);
}

/// The first line of `text` broken between words at `width` device units.
/// A word longer than the line stays whole; the caller clips it.
QString firstLine(const QString &text, const QFont &font, QPaintDevice *device, qreal width)
{
    QString prepared = text;
    // The layout breaks lines at the Unicode separator, not at raw CR or LF characters.
    prepared.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    prepared.replace(QLatin1Char('\n'), QChar::LineSeparator);
    prepared.replace(QLatin1Char('\r'), QChar::LineSeparator);
    QTextLayout layout(prepared, font, device);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return {};
    }
    line.setLineWidth(width);
    layout.endLayout();
    QString first = prepared.mid(line.textStart(), line.textLength());
    // The line's range can include the separator that ended it and trailing spaces, which would
    // shift right-aligned or centred text.
    first.remove(QChar::LineSeparator);
    return trimmedRight(first);
}

// The result may lie left of the box when the text is wider: for a box from 10 to 30 and a text 40
// wide, right alignment gives -10 and centring gives 0.
qreal alignedLeft(Qt::Alignment alignment, const QRectF &box, qreal textWidth)
{
    if (alignment & Qt::AlignRight)
        return box.right() - textWidth;
    if (alignment & Qt::AlignHCenter)
        return box.center().x() - textWidth / 2;
    return box.left();
}

} // namespace

ReportElement::ReportElement(const QString &name, const QRectF &geometryMm, QObject *parent)
    : QObject(parent), m_geometry(geometryMm)
{
    setObjectName(name);
}

ReportText::ReportText(const QString &name, const QRectF &geometryMm, const QString &text,
                       QObject *parent)
    : ReportElement(name, geometryMm, parent), m_text(text)
{
}

QString ReportText::printedText(const ReportPaintContext &) const
{
    return m_text;
}

void ReportText::paint(ReportPaintContext &ctx, const QPointF &bandOrigin) const
{
    const QString text = printedText(ctx);
    if (text.isEmpty())
        return;
    const QFont &font = m_font ? *m_font : ctx.reportFont();
    // Set before any save() below, so that restore() cannot undo a font the context remembers as
    // current.
    ctx.useFont(font);
    const QFontMetricsF &fm = ctx.metrics(font);
    const QRectF box = ctx.rect(geometryMm(), bandOrigin);
    // drawText() takes the baseline, so adding the ascent puts the top of the text at the top of
    // the box.
    const qreal baseline = box.top() + fm.ascent();
    QPainter &painter = ctx.painter();

    // Here the box serves only as an anchor; nothing is wrapped, condensed or clipped to it.
    if (m_autoSize) {
        const qreal width = fm.horizontalAdvance(text);
        painter.drawText(QPointF(alignedLeft(m_alignment, box, width), baseline), text);
        return;
    }

    if (m_overflow == Overflow::Condense) {
        QString line = text;
        // The pair is replaced first so that CR LF becomes one space, not two.
        line.replace(QLatin1String("\r\n"), QLatin1String(" "));
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        line.replace(QLatin1Char('\r'), QLatin1Char(' '));
        const qreal width = fm.horizontalAdvance(line);
        if (width <= box.width()) {
            painter.drawText(QPointF(alignedLeft(m_alignment, box, width), baseline), line);
            return;
        }
        // Narrower glyphs, the same height: the whole text fills the box
        // exactly, whatever the alignment.
        painter.save();
        // Moving the origin before scaling keeps the box's left edge fixed. A text 50 wide in a
        // box of 40 is then scaled by 0.8.
        painter.translate(box.left(), baseline);
        painter.scale(box.width() / width, 1.0);
        painter.drawText(QPointF(0, 0), line);
        painter.restore();
        return;
    }

    // Most texts fit their box; only those that do not pay for a line layout.
    QString line = text;
    qreal width = fm.horizontalAdvance(line);
    const bool hasBreak = text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    // A text with a line break can be narrower than the box and still has to be cut to its first
    // line.
    if (width > box.width() || hasBreak) {
        line = firstLine(text, font, ctx.device(), box.width());
        width = fm.horizontalAdvance(line);
    }
    // A text that starts with a line break has an empty first line and prints nothing.
    if (line.isEmpty())
        return;
    if (width <= box.width()) {
        painter.drawText(QPointF(alignedLeft(m_alignment, box, width), baseline), line);
        return;
    }
    // A single word wider than the box: print what fits inside it.
    painter.save();
    // The clip is at least as high as the font, so a low box cuts the word only at the sides.
    // Right alignment loses the word's start, left alignment its end.
    painter.setClipRect(QRectF(box.left(), box.top(), box.width(),
                               std::max(box.height(), fm.height())));
    painter.drawText(QPointF(alignedLeft(m_alignment, box, width), baseline), line);
    painter.restore();
}

ReportDataText::ReportDataText(const QString &name, const QRectF &geometryMm, DataSet &dataSet,
                               const QString &fieldName, QObject *parent)
    : ReportText(name, geometryMm, {}, parent), m_dataSet(dataSet), m_fieldName(fieldName)
{
}

// Read at paint time, so one element prints a different value as the renderer moves through the
// records. The base class's own text is not used.
QString ReportDataText::printedText(const ReportPaintContext &) const
{
    return QString::fromStdString(m_dataSet.fieldByName(m_fieldName.toStdString()).displayText());
}

ReportSysData::ReportSysData(const QString &name, const QRectF &geometryMm, Kind kind,
                             const QString &prefix, QObject *parent)
    : ReportText(name, geometryMm, prefix, parent), m_kind(kind)
{
}

QString ReportSysData::printedText(const ReportPaintContext &ctx) const
{
    if (m_kind == Kind::PageNumber)
        return text() + QString::number(ctx.pageNumber());
    const RegionalFormats &formats = RegionalFormats::current();
    // The renderer takes this time once per run, so all pages carry the same stamp.
    const DateTime issued = ctx.issued();
    std::string stamp = formats.formatDate(issued);
    // An issue time of exactly midnight is indistinguishable from a bare date.
    if (issued.hasTime())
        stamp += ' ' + formats.formatTime(issued);
    return text() + QString::fromStdString(stamp);
}

ReportShape::ReportShape(const QString &name, const QRectF &geometryMm, QObject *parent)
    : ReportElement(name, geometryMm, parent)
{
}

void ReportShape::paint(ReportPaintContext &ctx, const QPointF &bandOrigin) const
{
    QPainter &painter = ctx.painter();
    painter.save();
    painter.setPen(QPen(Qt::black, ctx.x(detail::kThinLineMm)));
    // The white fill covers whatever was drawn there before, so a shape meant as a background must
    // be added ahead of its texts.
    painter.setBrush(Qt::white);
    painter.drawRect(ctx.rect(geometryMm(), bandOrigin));
    painter.restore();
}

} // namespace zabros
