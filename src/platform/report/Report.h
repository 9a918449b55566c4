#pragma once

#include "platform/DateTime.h"
#include "platform/report/ReportBand.h"

#include <QFont>
#include <QList>
#include <QMarginsF>
#include <QObject>
#include <QPageLayout>
#include <QPrinter>
#include <QString>

#include <functional>

class QPagedPaintDevice;
class QWidget;

namespace zabros {

class DataSet;

/// A banded report: the page, the bands and the dataset whose records the
/// detail band prints, from the first to the last. The preview and the PDF
/// output both paint through render(), so what the operator sees is what
/// is printed. Bands are owned through the QObject tree.
class Report : public QObject
{
    Q_OBJECT

public:
    /// How the print job is sent; the preview's printer starts from these.
    struct PrinterSettings {
        int copies = 1;
        QPrinter::DuplexMode duplex = QPrinter::DuplexNone;
        QPrinter::PrintRange printRange = QPrinter::AllPages;
        QPrinter::PaperSource paperSource = QPrinter::Auto;
    };

    explicit Report(const QString &name, QObject *parent = nullptr);
    ~Report() override;

    /// A4 portrait with 10 mm margins unless set otherwise.
    QPageLayout pageLayout() const { return m_pageLayout; }
    void setPageLayout(const QPageLayout &layout) { m_pageLayout = layout; }

    /// The print job's name; empty by default.
    QString title() const { return m_title; }
    void setTitle(const QString &t) { m_title = t; }

    /// The font of every text element that has none of its own.
    QFont font() const { return m_font; }
    void setFont(const QFont &f) { m_font = f; }

    PrinterSettings printerSettings() const { return m_printerSettings; }
    void setPrinterSettings(const PrinterSettings &s) { m_printerSettings = s; }

    /// The records the detail band walks; not owned. Without one (or with a
    /// closed one) no detail band is printed.
    DataSet *dataSet() const { return m_dataSet; }
    void setDataSet(DataSet *ds) { m_dataSet = ds; }

    /// Where the issue date and time come from; the local clock by default.
    void setClock(std::function<DateTime()> clock) { m_clock = std::move(clock); }
    DateTime now() const { return m_clock ? m_clock() : DateTime::now(); }

    /// Creates a band owned by the report. At most one band of each kind
    /// other than Detail is printed (the first added).
    ReportBand *addBand(const QString &name, ReportBand::Kind kind, qreal heightMm);
    const QList<ReportBand *> &bands() const { return m_bands; }
    ReportBand *band(ReportBand::Kind kind) const;

    /// Gives a printer this report's page, job name and printer settings.
    void configurePrinter(QPrinter &printer) const;

    /// Paints every page onto the device, which must already carry this
    /// report's page layout (configurePrinter). Returns the page count.
    /// Raises zabros::Error when the device cannot be painted on, and lets
    /// errors of the dataset through.
    int render(QPagedPaintDevice &device) const;

    /// Opens the modal print preview (page through, zoom, print, PDF) over
    /// `parent` and returns when it is closed. An error raised while the
    /// pages were built is raised again here, after the preview has closed.
    void preview(QWidget *parent) const;

    /// Renders into a PDF file at `path`; returns the page count.
    int printToPdf(const QString &path) const;

private:
    QPageLayout m_pageLayout;
    QString m_title;
    QFont m_font;
    PrinterSettings m_printerSettings;
    DataSet *m_dataSet = nullptr;
    std::function<DateTime()> m_clock;
    QList<ReportBand *> m_bands;
};

} // namespace zabros
