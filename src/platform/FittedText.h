#pragma once

#include <QLabel>
#include <QRectF>
#include <QString>

class QPainter;

namespace zabros {

/// What a line of text does when it is wider than its box on screen. A
/// figure is condensed, never cut: a cut figure reads as another number. A
/// word ends in an ellipsis, never in half a letter.
enum class TextFit { Condense, Elide };

/// Draws `text` on one line in `box` with `alignment` (horizontal and
/// vertical) in the painter's font and pen. A text that fits is drawn as
/// QPainter::drawText draws it; a wider one is condensed horizontally to the
/// box's width or cut at a letter and ended in an ellipsis.
void drawFittedText(QPainter &painter, const QRectF &box, Qt::Alignment alignment,
                    const QString &text, TextFit fit);

/// A label of one line of plain text, without frame or indent, that fits
/// its text to its fixed box (see TextFit) instead of letting the box cut it.
class FittedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit FittedLabel(TextFit fit, QWidget *parent = nullptr);

    TextFit fit() const { return m_fit; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TextFit m_fit;
};

} // namespace zabros
