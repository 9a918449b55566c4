#pragma once

#include "AssemblyReversal.h"

#include "dataaccess/TKavuIBQuery.h"
#include "dataaccess/TKavuIBTransaction.h"
#include "platform/DataSet.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace zabros {

class DBGrid;
class TKavuIBDatabase;
class TQrZabros;

/// The modal window "Montagens lançadas": the postings of the last 30 days,
/// newest first, with their state; Enter or "Estornar" reverses the current
/// one (after a question whose default answer is No; "Estornar" is disabled
/// on a reversed posting), "Imprimir" prints it again as it was posted,
/// marked as a copy, "Trilha" shows what the trail (AUDITORIA) holds of it:
/// who posted and reversed it, when and from where. Escape closes. It works
/// on the workstation's database component, which must outlive it.
class FormLancamentos : public QDialog, private DataSetObserver
{
    Q_OBJECT

public:
    FormLancamentos(TKavuIBDatabase &database, std::string operatorName, QWidget *parent = nullptr);
    ~FormLancamentos() override;

    /// The message the window shows instead of an empty list.
    static constexpr const char *kEmptyText = "Nenhuma montagem lançada nos últimos 30 dias.";
    /// The heading of a posting printed again.
    static constexpr const char *kCopyHeading = "Montagem - 2ª VIA";

    TKavuIBTransaction Tr_Lancamentos, Tr_ItensLancamento, Tr_Trilha;
    TKavuIBQuery Qry_Lancamentos, Qry_ItensLancamento, Qry_Trilha;

    /// The rows of the grid, one per posting.
    DataSet CS_Lancamentos;
    /// The lines of the posting being printed again.
    DataSet CS_ItensLancamento;

    DBGrid *GradeLancamentos = nullptr;
    QLabel *LVazio = nullptr;
    QPushButton *BtEstornar = nullptr;
    QPushButton *BtReimprimir = nullptr;
    QPushButton *BtTrilha = nullptr;
    /// The exit report over CS_ItensLancamento; never shown on the window.
    TQrZabros *QrLancamento = nullptr;

    /// Shows the filled report; the modal print preview unless replaced.
    std::function<void(TQrZabros &)> showReport;

    /// Reads the postings again; the posting with `currentKey` stays current
    /// when it is still listed.
    void LoadLancamentos(const std::string &currentKey = {});
    /// A database without the postings table has nothing to list.
    void ShowNoPostings();
    void BtEstornarClick();
    void BtReimprimirClick();
    /// The current posting's trail, oldest first, in an information box.
    void BtTrilhaClick();

    /// The posting on the current row (empty key when the list is empty).
    PostedAssembly currentPosting();
    /// The current posting as the reversal's question names it: its number
    /// and date, the entry product's code and description, the quantity.
    std::string postingText();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildLayout();
    void buildDataSets();
    void showListState();
    /// "Estornar" follows the current row: disabled on a reversed posting.
    void followCurrentRow();
    void dataSetChanged() override { followCurrentRow(); }
    void rowChanged(int) override { followCurrentRow(); }
    void currentChanged() override { followCurrentRow(); }

    TKavuIBDatabase &m_database;
    std::string m_operatorName;
};

} // namespace zabros
