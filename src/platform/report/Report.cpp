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
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>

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

/// The page view of a preview: it takes the focus when the preview opens,
/// shows the top of page 1 once the pages are laid out at the window's
/// width, and pages with PageUp, PageDown, Home and End (the arrows scroll,
/// as the view does by itself).
class PreviewPaging : public QObject
{
public:
    PreviewPaging(QPrintPreviewDialog &dialog, QPrintPreviewWidget &widget, QGraphicsView &view)
        : QObject(&dialog), m_widget(widget), m_view(view)
    {
        view.installEventFilter(this);
        view.viewport()->installEventFilter(this);
        // Laying the pages out again (the first build, the window's first
        // size, a zoom) keeps the view's centre: until the operator moves,
        // the view goes back to the top of page 1.
        connect(&widget, &QPrintPreviewWidget::previewChanged, this, [this] { showFirstPageTopUntilMoved(); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            if (watched == &m_view)
                m_view.setFocus(Qt::OtherFocusReason);
            break;
        case QEvent::Resize:
            if (watched == m_view.viewport())
                QMetaObject::invokeMethod(this, [this] { showFirstPageTopUntilMoved(); }, Qt::QueuedConnection);
            break;
        case QEvent::Wheel:
        case QEvent::MouseButtonPress:
            m_moved = true;
            break;
        case QEvent::KeyPress:
            if (watched == &m_view)
                return keyPressed(static_cast<QKeyEvent *>(event));
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool keyPressed(const QKeyEvent *event)
    {
        m_moved = true;
        const int current = m_widget.currentPage();
        switch (event->key()) {
        case Qt::Key_PageDown:
            showPageTop(current + 1);
            return true;
        case Qt::Key_PageUp:
            showPageTop(current - 1);
            return true;
        case Qt::Key_Home:
            showPageTop(1);
            return true;
        case Qt::Key_End:
            showPageTop(m_widget.pageCount());
            return true;
        default:
            return false;
        }
    }

    void showFirstPageTopUntilMoved()
    {
        if (!m_moved)
            showPageTop(1);
    }

    void showPageTop(int page)
    {
        if (m_widget.pageCount() < 1)
            return;
        page = std::clamp(page, 1, m_widget.pageCount());
        // Pages stand top to bottom in the scene, one view's margin apart.
        QList<QGraphicsItem *> pages;
        for (QGraphicsItem *item : m_view.scene()->items())
            if (!item->parentItem())
                pages.append(item);
        std::sort(pages.begin(), pages.end(),
                  [](const QGraphicsItem *a, const QGraphicsItem *b) { return a->pos().y() < b->pos().y(); });
        m_widget.setCurrentPage(page);
        if (page <= pages.size()) {
            const QPointF top = m_view.transform().map(pages.at(page - 1)->sceneBoundingRect().topLeft());
            // The page's top edge and its shadow's margin above it.
            m_view.verticalScrollBar()->setValue(int(top.y()) - kMarginAbovePage);
        }
    }

    static constexpr int kMarginAbovePage = 10;
    QPrintPreviewWidget &m_widget;
    QGraphicsView &m_view;
    bool m_moved = false;
};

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
    auto *widget = dialog.findChild<QPrintPreviewWidget *>();
    if (auto *view = widget ? widget->findChild<QGraphicsView *>() : nullptr)
        new PreviewPaging(dialog, *widget, *view);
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
