#include "Report.h"

#include "ReportRenderer.h"
#include "platform/Error.h"
#include "platform/FontMap.h"

#include <QMetaObject>
#include <QPageSize>
#include <QAction>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QWidget>

#include <exception>

namespace zabros {

namespace {

/// Through the dialog's own "Fit width" action when it has one, so that its
/// toolbar shows the zoom in force.
void fitPreviewToWidth(QPrintPreviewDialog &dialog)
{
    if (auto *fitWidth = dialog.findChild<QAction *>(QStringLiteral("fitWidthAction"))) {
        fitWidth->trigger();
        return;
    }
    if (auto *widget = dialog.findChild<QPrintPreviewWidget *>())
        widget->fitToWidth();
}

} // namespace

Report::Report(const QString &name, QObject *parent)
    : QObject(parent),
      m_pageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                   QPageLayout::Millimeter),
      m_font(mappedFont(QStringLiteral("Arial"), 10))
{
    setObjectName(name);
}

Report::~Report() = default;

ReportBand *Report::addBand(const QString &name, ReportBand::Kind kind, qreal heightMm)
{
    auto *band = new ReportBand(name, kind, heightMm, this);
    m_bands.append(band);
    return band;
}

ReportBand *Report::band(ReportBand::Kind kind) const
{
    for (ReportBand *b : m_bands) {
        if (b->kind() == kind)
            return b;
    }
    return nullptr;
}

void Report::configurePrinter(QPrinter &printer) const
{
    printer.setFullPage(false);
    printer.setPageLayout(m_pageLayout);
    printer.setDocName(m_title);
    printer.setCopyCount(m_printerSettings.copies);
    printer.setDuplex(m_printerSettings.duplex);
    printer.setPrintRange(m_printerSettings.printRange);
    printer.setPaperSource(m_printerSettings.paperSource);
}

int Report::render(QPagedPaintDevice &device) const
{
    ReportRenderer renderer(*this);
    return renderer.render(device);
}

void Report::preview(QWidget *parent) const
{
    QPrinter printer(QPrinter::HighResolution);
    configurePrinter(printer);
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setObjectName(QStringLiteral("ReportPreview"));
    // An A4 page in the dialog's own small default size, fitted whole,
    // cannot be read: the preview takes the screen and the page its width.
    dialog.setWindowState(dialog.windowState() | Qt::WindowMaximized);
    fitPreviewToWidth(dialog);
    std::exception_ptr failure;
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [this, &dialog, &failure](QPrinter *target) {
                         if (failure)
                             return;
                         // Prevent exceptions from escaping into the dialog's
                         // event loop; they are raised again once it has closed.
                         try {
                             render(*target);
                         } catch (...) {
                             failure = std::current_exception();
                             QMetaObject::invokeMethod(&dialog, &QDialog::reject,
                                                       Qt::QueuedConnection);
                         }
                     });
    dialog.exec();
    if (failure)
        std::rethrow_exception(failure);
}

int Report::printToPdf(const QString &path) const
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    configurePrinter(printer);
    return render(printer);
}

} // namespace zabros
