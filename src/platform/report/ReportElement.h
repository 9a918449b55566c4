#pragma once

#include <QFont>
#include <QObject>
#include <QRectF>
#include <QString>

#include <optional>

namespace zabros {

class DataSet;
class ReportPaintContext;

/// Something printed inside a band, placed in millimetres from the band's
/// top-left corner. Owned by its band through the QObject tree; its
/// objectName is its component name (QRLabel1, QRShape2, QRDBText3 ...).
class ReportElement : public QObject
{
    Q_OBJECT

public:
    ReportElement(const QString &name, const QRectF &geometryMm, QObject *parent = nullptr);

    /// Left, top, width and height in millimetres inside the band.
    QRectF geometryMm() const { return m_geometry; }
    void setGeometryMm(const QRectF &r) { m_geometry = r; }

    /// Paints the element for the band whose top-left corner is at
    /// `bandOrigin` (device units).
    virtual void paint(ReportPaintContext &ctx, const QPointF &bandOrigin) const = 0;

private:
    QRectF m_geometry;
};

/// A text of one line. With autoSize the element is as wide as its text and
/// keeps its left edge (left alignment), its right edge (right alignment) or
/// its centre (centred). A fixed-width element either prints the first line
/// of its text broken between words to the element's width and clips what
/// still does not fit (FirstLine, for words), or prints its whole text on one
/// line, condensed horizontally to the box's width when it is wider
/// (Condense, for figures: a cut figure would be a wrong one).
class ReportText : public ReportElement
{
    Q_OBJECT

public:
    enum class Overflow { FirstLine, Condense };

    ReportText(const QString &name, const QRectF &geometryMm, const QString &text = {},
               QObject *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &t) { m_text = t; }
    /// Qt::AlignLeft, Qt::AlignRight or Qt::AlignHCenter.
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment a) { m_alignment = a & Qt::AlignHorizontal_Mask; }
    bool autoSize() const { return m_autoSize; }
    void setAutoSize(bool a) { m_autoSize = a; }
    /// What a fixed-width element does with a text wider than its box.
    Overflow overflow() const { return m_overflow; }
    void setOverflow(Overflow o) { m_overflow = o; }
    /// The element's own font; without one the report's font applies.
    std::optional<QFont> font() const { return m_font; }
    void setFont(const QFont &f) { m_font = f; }
    void clearFont() { m_font.reset(); }

    /// The text as it is printed on the page being painted.
    virtual QString printedText(const ReportPaintContext &ctx) const;

    void paint(ReportPaintContext &ctx, const QPointF &bandOrigin) const override;

private:
    QString m_text;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    bool m_autoSize = true;
    Overflow m_overflow = Overflow::FirstLine;
    std::optional<QFont> m_font;
};

/// A text bound to a field of a dataset: prints the field's display text in
/// the dataset's current row. The dataset belongs to the report's owner.
class ReportDataText : public ReportText
{
    Q_OBJECT

public:
    ReportDataText(const QString &name, const QRectF &geometryMm, DataSet &dataSet,
                   const QString &fieldName, QObject *parent = nullptr);

    DataSet &dataSet() const { return m_dataSet; }
    QString fieldName() const { return m_fieldName; }

    QString printedText(const ReportPaintContext &ctx) const override;

private:
    DataSet &m_dataSet;
    QString m_fieldName;
};

/// What the system fills in at print time, after the element's text as a
/// prefix: the issue date and time, or the page number counted from 1.
class ReportSysData : public ReportText
{
    Q_OBJECT

public:
    enum class Kind { DateTime, PageNumber };

    ReportSysData(const QString &name, const QRectF &geometryMm, Kind kind,
                  const QString &prefix, QObject *parent = nullptr);

    Kind kind() const { return m_kind; }

    QString printedText(const ReportPaintContext &ctx) const override;

private:
    Kind m_kind;
};

/// A rectangle with a thin black outline and a white fill.
class ReportShape : public ReportElement
{
    Q_OBJECT

public:
    ReportShape(const QString &name, const QRectF &geometryMm, QObject *parent = nullptr);

    void paint(ReportPaintContext &ctx, const QPointF &bandOrigin) const override;
};

} // namespace zabros
