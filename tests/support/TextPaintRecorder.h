#pragma once

// What a widget draws as text, with where each piece lands: a paint device
// whose engine keeps every text item and its box in device pixels instead of
// painting pixels. A test renders a real widget onto it and asks whether a
// text was drawn whole, and inside the box it belongs to.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QTextItem>
#include <QTransform>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zabros::test {

struct DrawnText {
    QString text;
    QRectF box; ///< the advance box of the drawn glyphs, in device pixels
};

class TextPaintRecorder final : public QPaintDevice
{
public:
    /// A device of `size` pixels at the screen's 96 dots per inch.
    explicit TextPaintRecorder(QSize size) : m_size(size), m_engine(std::make_unique<Engine>(m_texts)) {}
    ~TextPaintRecorder() override = default;

    QPaintEngine *paintEngine() const override { return m_engine.get(); }

    const std::vector<DrawnText> &texts() const { return m_texts; }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmWidthMM: return m_size.width() * 254 / 960;
        case PdmHeightMM: return m_size.height() * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    class Engine final : public QPaintEngine
    {
    public:
        explicit Engine(std::vector<DrawnText> &texts) : QPaintEngine(AllFeatures), m_texts(texts) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        Type type() const override { return User; }
        void updateState(const QPaintEngineState &state) override
        {
            if (state.state() & DirtyTransform)
                m_transform = state.transform();
        }
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPath(const QPainterPath &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF &p, const QTextItem &item) override
        {
            const QRectF logical(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
            m_texts.push_back({item.text(), m_transform.mapRect(logical)});
        }

    private:
        std::vector<DrawnText> &m_texts;
        QTransform m_transform;
    };

    QSize m_size;
    std::vector<DrawnText> m_texts;
    std::unique_ptr<Engine> m_engine;
};

inline const QString kEllipsis = QString(QChar(0x2026));

/// The texts `widget` and its children draw, in the widget's coordinates.
inline std::vector<DrawnText> drawnIn(QWidget &widget)
{
    TextPaintRecorder recorder(widget.size());
    widget.render(&recorder, QPoint(), QRegion(), QWidget::DrawChildren);
    return recorder.texts();
}

/// A piece of text drawn on the row of `box` that reaches into it.
inline bool reachesInto(const DrawnText &t, const QRectF &box)
{
    return t.box.center().y() >= box.top() && t.box.center().y() <= box.bottom() && t.box.right() > box.left()
        && t.box.left() < box.right();
}

/// Every piece drawn that reaches into `box`, in the order drawn.
inline QString textWithin(const std::vector<DrawnText> &texts, const QRectF &box)
{
    QString all;
    for (const DrawnText &t : texts)
        if (reachesInto(t, box))
            all += t.text;
    return all;
}

/// Success when something reaches into `box` and all of it lies inside:
/// nothing there is cut by the box's edges.
inline ::testing::AssertionResult drawnInside(const std::vector<DrawnText> &texts, const QRectF &box)
{
    bool any = false;
    for (const DrawnText &t : texts) {
        if (!reachesInto(t, box))
            continue;
        any = true;
        if (t.box.left() < box.left() - 0.5 || t.box.right() > box.right() + 0.5)
            return ::testing::AssertionFailure()
                << '"' << t.text.toStdString() << "\" drawn from x " << t.box.left() << " to " << t.box.right()
                << ", its box runs from " << box.left() << " to " << box.right();
    }
    if (!any)
        return ::testing::AssertionFailure() << "nothing drawn in the box";
    return ::testing::AssertionSuccess();
}

/// A description cut to its box: what is shown begins the whole text and
/// ends in an ellipsis.
inline void expectCutCleanly(const QString &shown, const QString &whole, const char *where)
{
    EXPECT_TRUE(shown.endsWith(kEllipsis)) << where << ": " << shown.toStdString();
    QString begun = shown;
    begun.chop(kEllipsis.size());
    EXPECT_FALSE(begun.trimmed().isEmpty()) << where;
    EXPECT_TRUE(whole.startsWith(begun)) << where << ": " << shown.toStdString();
}

} // namespace zabros::test
