#pragma once

#include "platform/report/Report.h"

#include <QString>
#include <QWidget>

namespace zabros {

class DataSet;
class ReportText;

/// The window's exit report: a hidden child widget of the window that owns the
/// report definition (title, detail, summary and page-footer bands) over the
/// item list. It is never shown; the window only copies texts into it and
/// opens its preview.
class TQrZabros : public QWidget
{
    Q_OBJECT

public:
    /// `items` is the window's item list (CS_Produtos); it must outlive this
    /// component, which the window guarantees by owning both.
    TQrZabros(DataSet &items, QWidget *parent);
    ~TQrZabros() override;

    /// The text element by component name (QrCodigo, QrQuant, QrProduto,
    /// QrLancado, QrData, QrT1..QrT5, QrP1..QrP5 and the fixed labels);
    /// nullptr when there is no such text element.
    ReportText *textElement(const QString &name) const;
    /// Overwrites the text of the named text element; unknown names are
    /// ignored.
    void setElementText(const QString &name, const QString &text);

    Report &report() { return *m_report; }
    const Report &report() const { return *m_report; }

    /// Opens the modal print preview over this component's window; returns
    /// when the operator closes it.
    void preview();
    /// Renders the report into a PDF file through the same code the preview
    /// uses.
    void printToPdf(const QString &path);

private:
    void buildTitleBand();
    void buildDetailBand(DataSet &items);
    void buildSummaryBand();
    void buildPageFooterBand();

    Report *m_report = nullptr; ///< child QObject, owned through the object tree
};

} // namespace zabros
