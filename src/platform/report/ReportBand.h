#pragma once

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>

#include <utility>

namespace zabros {

class ReportElement;

/// A horizontal strip of the page, as wide as the printable area, holding
/// elements placed in millimetres. Owned by its report; its objectName is
/// its component name (QRBand1 ...).
class ReportBand : public QObject
{
    Q_OBJECT

public:
    enum class Kind {
        Title,      ///< once, at the top of the first page
        Detail,     ///< once per record of the report's dataset
        Summary,    ///< once, after the last record
        PageFooter, ///< at the foot of every page, the last one included
    };

    ReportBand(const QString &name, Kind kind, qreal heightMm, QObject *parent = nullptr);

    Kind kind() const { return m_kind; }
    qreal heightMm() const { return m_heightMm; }
    void setHeightMm(qreal h) { m_heightMm = h; }
    /// The sides framed with a thin black line (Qt::TopEdge | Qt::LeftEdge ...).
    Qt::Edges frame() const { return m_frame; }
    void setFrame(Qt::Edges edges) { m_frame = edges; }

    /// Creates an element owned by this band, printed after the ones added
    /// before it (so later elements are drawn over earlier ones).
    template<class T, class... Args>
    T *add(Args &&...args)
    {
        auto *element = new T(std::forward<Args>(args)..., this);
        m_elements.append(element);
        return element;
    }
    const QList<ReportElement *> &elements() const { return m_elements; }

private:
    Kind m_kind;
    qreal m_heightMm;
    Qt::Edges m_frame;
    QList<ReportElement *> m_elements;
};

} // namespace zabros
