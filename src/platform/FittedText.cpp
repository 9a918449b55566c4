/*
 * Draws one line of text that must fit a box, either cut with an ellipsis or squeezed
 * horizontally, and provides a label that paints itself this way. FittedLabel replaces QLabel's
 * painting and hands its font, colour, alignment and inner rectangle to drawFittedText.
 */
#include "FittedText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

namespace zabros {

void drawFittedText(QPainter &painter, const QRectF &box, Qt::Alignment alignment,
                    const QString &text, TextFit fit)
{
    const int flags = int(alignment) | Qt::TextSingleLine;
    // Measuring against the painter's device keeps the width right at that device's resolution.
    const QFontMetricsF fm(painter.font(), painter.device());
    const qreal width = fm.horizontalAdvance(text);
    // An empty box would give a zero or negative scale, so it is drawn plainly.
    if (width <= box.width() || box.width() <= 0) {
        painter.drawText(box, flags, text);
        return;
    }
    if (fit == TextFit::Elide) {
        painter.drawText(box, flags, fm.elidedText(text, Qt::ElideRight, box.width()));
        return;
    }
    // Narrower glyphs of the same height: the whole figure fills the box.
    painter.save();
    // Moving the origin to the box's left edge first makes the scale act from there. Text 80 wide
    // in a box of 50 is scaled by 0.625, so the 80-wide rectangle lands exactly on the box.
    painter.translate(box.left(), 0);
    painter.scale(box.width() / width, 1.0);
    const Qt::Alignment vertical = alignment & Qt::AlignVertical_Mask;
    painter.drawText(QRectF(0, box.top(), width, box.height()),
                     int(Qt::AlignLeft | vertical) | Qt::TextSingleLine | Qt::TextDontClip, text);
    painter.restore();
}

FittedLabel::FittedLabel(TextFit fit, QWidget *parent) : QLabel(parent), m_fit(fit)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void FittedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    // Swaps left and right for right-to-left layouts.
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    drawFittedText(painter, contentsRect().adjusted(margin(), margin(), -margin(), -margin()), align,
                   text(), m_fit);
}

} // namespace zabros
