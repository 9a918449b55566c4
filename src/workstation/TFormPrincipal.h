#pragma once

#include "AssemblyPosting.h"

#include "dataaccess/TKavuIBDatabase.h"
#include "dataaccess/TKavuIBQuery.h"
#include "dataaccess/TKavuIBTransaction.h"
#include "platform/DataSet.h"
#include "platform/DBGrid.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QDateEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zabros {

class Compositions;
class Field;
class TQrZabros;

/// Why the window does not take a component: the lookup found no product or
/// one out of range, the stock does not cover the list's lines of it with
/// this one, or the quantity is 0. Empty when the component was taken.
struct LineRefusal {
    enum class Reason { None, NotFound, OutOfRange, StockShort, ZeroQuantity };
    Reason reason = Reason::None;
    std::int64_t stock = 0;  ///< StockShort: the product's stock
    std::int64_t needed = 0; ///< StockShort: what the list's lines of it would take in all
    explicit operator bool() const { return reason != Reason::None; }
};

/// The stock-exit workstation window. It owns the database component, the
/// seven queries with their transactions, the item list, the grid and the
/// report; all of them live exactly as long as the window. The published
/// components below carry their component names (also as objectName) and
/// are used directly by the plug-in's start-up sequence.
class TFormPrincipal : public QWidget
{
    Q_OBJECT

public:
    /// Builds every control (Grupo2 hidden) and runs FormCreate.
    explicit TFormPrincipal(QWidget *parent = nullptr);
    ~TFormPrincipal() override;

    // --- Data access ------------------------------------------------------
    TKavuIBDatabase AIBQuor;
    TKavuIBTransaction Tr_Produtos, Tr_Calculo, Tr_Empresa, Tr_Entrada, Tr_IncluirEntrada,
        Tr_SaidaEstoque, Tr_IncluirSaida;
    /// Carries the whole posting of an assembly (directly, or as one gateway
    /// batch), so that it is committed once or not at all.
    TKavuIBTransaction Tr_Baixa;
    TKavuIBQuery Qry_Produtos, Qry_Calculo, Qry_Empresa, Qry_Entrada, Qry_IncluirEntrada,
        Qry_SaidaEstoque, Qry_IncluirSaida;

    /// The item list: one line per component product that leaves stock.
    DataSet CS_Produtos;
    Field *CS_ProdutosCodigo = nullptr;
    Field *CS_ProdutosQuantidade = nullptr;
    Field *CS_ProdutosNome = nullptr;
    Field *CS_ProdutosPedido = nullptr;
    Field *CS_ProdutosVlr_IPI = nullptr;
    Field *CS_ProdutosVlr_Fin = nullptr;
    Field *CS_ProdutosVlr_Frete = nullptr;
    Field *CS_ProdutosVlr_ICME = nullptr;
    Field *CS_ProdutosNome_Produto = nullptr;

    // --- Controls (owned by the widget tree) -------------------------------
    QLabel *LVersao = nullptr;
    QFrame *Grupo2 = nullptr;
    QFrame *AdvPanel1 = nullptr;
    QFrame *FlatPanel1 = nullptr;
    QFrame *Panel1 = nullptr;
    QLabel *Label6 = nullptr, *Label1 = nullptr, *Label4 = nullptr, *Label3 = nullptr;
    QLineEdit *ECodEntrada = nullptr;
    QLabel *LNome = nullptr;
    /// "Montáveis: N" of the entry product's composition; empty without one.
    QLabel *LMontaveis = nullptr;
    QLineEdit *EQtdEntrada = nullptr;
    QDateEdit *eData = nullptr;
    QLabel *Label7 = nullptr, *Label8 = nullptr, *Label9 = nullptr, *Label11 = nullptr;
    QLineEdit *ECodigo = nullptr;
    QLabel *LNome2 = nullptr;
    QLabel *LEstoque = nullptr;
    QLineEdit *EQuantidade = nullptr;
    DBGrid *Grade = nullptr;
    QLabel *LLancado = nullptr, *LData = nullptr, *Label2 = nullptr, *Label5 = nullptr;
    QLabel *LT1 = nullptr, *LT2 = nullptr, *LT3 = nullptr, *LT4 = nullptr, *LT5 = nullptr;
    QLabel *LP1 = nullptr, *LP2 = nullptr, *LP3 = nullptr, *LP4 = nullptr, *LP5 = nullptr;
    QFrame *Bevel1 = nullptr, *Bevel2 = nullptr, *Bevel3 = nullptr, *Bevel4 = nullptr,
           *Bevel5 = nullptr, *Bevel6 = nullptr, *Bevel7 = nullptr;
    QPushButton *BtExcluir2 = nullptr;
    QPushButton *BtLancar2 = nullptr;
    QPushButton *BtImprimir = nullptr;
    QLabel *LQtd = nullptr;

    /// The exit report; owned by the window, never shown on it.
    TQrZabros *QrZabros = nullptr;

    /// The operator written into the history records ("ADM" for SYSDBA).
    std::string OperatorName;

    /// Called by FormClose after the database is disconnected (the plug-in
    /// sets it to tell the host).
    std::function<void()> onHostClosed;
    /// Shows the filled report; the modal print preview unless replaced
    /// (tests render to PDF instead).
    std::function<void(TQrZabros &)> showReport;

    // --- Behaviour ----------------------------------------------------------
    void RecalcTotals();
    /// The application-wide error handler installed by FormCreate.
    void AppException(const std::exception &e);
    void WriteErrorLog(const std::string &message, const std::string &className,
                       const std::string &caption, const std::string &activeControl);

    // The event handlers, each run inside the event guard by its binding.
    void FormCreate();
    void FormClose();
    void ECodEntradaEnter();
    void ECodEntradaKeyDown(int key);
    void EQtdEntradaExit();
    void EQtdEntradaKeyPress(int &key);
    void eDataKeyPress(int &key);
    void ECodigoEnter();
    void ECodigoKeyDown(int key);
    void EQuantidadeKeyDown(int key);
    void GradeKeyDown(int key);
    void GradeKeyPress(QString &text);
    /// Row colours of the grid: `background` in and out, `fontColor` out.
    void GradeGetCellParams(int recNo, const Field &field, bool highlight, QColor &background,
                            QColor &fontColor);
    void BtExcluir2Click();
    void BtLancar2Click();
    void BtImprimirClick();
    /// F6 anywhere in the window: the postings of the last days, modal.
    void ShowLancamentos();
    /// F9 anywhere in the window: "Baixar Zabros", as its click, while the
    /// button is enabled.
    void PostByKey();
    void CS_ProdutosPedidoChange(Field &sender);
    void CS_ProdutosAfterPost(DataSet &dataSet);

    /// Module-wide: the Codigo of the line whose Pedido was written last
    /// (0 when the module is loaded, never reset).
    static inline std::int32_t LastChangedCode = 0;
    /// True when the company name read at start-up contains "ZORVAN".
    bool isZorvanCompany();
    /// The control that has the focus in whichever window of the module has
    /// it (this one or a window it opened, such as "Montagens lançadas"), or
    /// else the control of this window that last had it.
    QWidget *activeControl() const;

    /// The component lookup of ECodigoKeyDown without its boxes: Qry_Produtos
    /// for `code`, its two refusals, and LNome2 and LEstoque when it is found.
    LineRefusal lookUpComponent(std::int32_t code);
    /// The line of EQuantidadeKeyDown without its boxes and focus: `quantity`
    /// of the looked-up product checked against its stock with the list's
    /// lines of `code`, its cost sheet read, the line appended with its
    /// figures, the panel recomputed and the buttons enabled. A loaded
    /// composition adds its lines through here, exactly as typed ones.
    LineRefusal addComponentLine(std::int32_t code, std::int32_t quantity);

    /// What the list's lines not yet posted take, by product code.
    std::map<std::int32_t, std::int64_t> listTakes() const;
    /// The text of ECodEntrada that the last entry lookup found.
    const std::string &lookedUpEntry() const { return m_lookedUpEntry; }

    /// Sets a label's caption; labels that size themselves to their text keep
    /// doing so, from whichever edge they are anchored at.
    static void setCaption(QLabel *label, const QString &text);

    /// The smallest size that shows the panel whole. The window still takes
    /// whatever size its host gives it; a host keeps its area at least this
    /// large, or the panel's right side and its buttons are cut.
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    /// Keeps the panel centred as the start-up centred it, whatever size
    /// the host gives the window later.
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildLayout();
    void buildItemList();
    void bindQueries();
    void wireEvents();
    /// The reading pattern: a fresh transaction, close, the code, Open.
    void runReading(TKavuIBQuery &query, TKavuIBTransaction &transaction, std::int32_t code);
    /// Writes the four cost figures of the current line from the cost sheet
    /// in Qry_Calculo and the base that `base` reads.
    void writeCostFigures(const std::function<double()> &base);
    /// Removes the lines of a posted assembly before a new one starts.
    void startNewAssembly();
    /// The entry product's lookup (ECodEntradaKeyDown's steps), refusals
    /// and all; on success the focus goes on to EQtdEntrada when
    /// `moveFocus`. True when the product was found.
    bool lookUpEntryProduct(bool moveFocus);
    QWidget *nextTabControl(QWidget *from) const;
    QWidget *previousTabControl(QWidget *from) const;

    /// Runs the check of EQtdEntrada that leaving it queued, unless it has
    /// run already; true when it let the focus go on.
    bool settleQtdEntradaExit();
    /// A click or key that presses `button`, as Return and Enter do on a
    /// focused button of the desktop this window imitates.
    bool buttonEvent(QWidget *button, QEvent *event);

    QPointer<QWidget> m_lastFocused;
    /// EQtdEntrada was left and its check has not run yet.
    bool m_qtdEntradaCheckPending = false;
    /// The last check of EQtdEntrada let the focus go where it was going.
    bool m_qtdEntradaLetGo = true;
    std::uint64_t m_errorHandlerToken = 0;
    /// The list holds an assembly that has been posted; the next line added
    /// starts a new one.
    bool m_listPosted = false;
    /// While a line is being added: the code whose cost sheet Qry_Calculo
    /// holds, read for that line a moment before. The change of Pedido that
    /// writing the line causes needs the same sheet, and nothing can have
    /// happened between the two, so it is answered by that read.
    std::optional<std::int32_t> m_costSheetOfNewLine;
    /// The posting of an assembly (one transaction, stock guard, key) and
    /// the key of the list on the screen.
    AssemblyPosting m_posting{AIBQuor, Tr_Baixa};
    PostingKey m_postingKey;
    /// The text of ECodEntrada that the last entry lookup found; empty when
    /// it refused or none has run.
    std::string m_lookedUpEntry;
    /// The totals and percentages the panel shows, as RecalcTotals last
    /// computed them (kept with a posting: its paper).
    double m_panelFigures[10] = {};
    PostingPlan assemblyPlan(bool keyed);
    /// The component whose description and stock LNome2 and LEstoque show.
    std::optional<std::int32_t> m_shownComponent;
    /// LEstoque after the stock may have changed (a posting, a refused one,
    /// a reversal): the shown component's stock read again, or empty when it
    /// cannot be read.
    void refreshShownStock();
    /// Saving (F7) and loading the entry product's composition.
    std::unique_ptr<Compositions> m_compositions;
};

} // namespace zabros
