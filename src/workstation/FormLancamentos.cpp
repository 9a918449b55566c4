/*
 * Lists the assembly postings of the last 30 days in a modal dialog and, for the one on the
 * current row, reverses it, prints it again or shows its audit trail. LoadLancamentos copies the
 * query into CS_Lancamentos, hidden fields included, and the button handlers take the posting from
 * there through currentPosting. The three queries have a transaction each, restarted before a
 * reading so that it sees what was committed meanwhile. A reversal goes through AssemblyReversal
 * under a key that stays pending until a definite answer arrives, and the list is then read again.
 * A reprint fills CS_ItensLancamento, on which the report was built, and sets the report's texts
 * one by one.
 */
#include "FormLancamentos.h"

#include "ErrorLog.h"
#include "EventGuard.h"
#include "TQrZabros.h"
#include "UpgradeScript.h"

#include "dataaccess/TKavuIBDatabase.h"
#include "platform/DBGrid.h"
#include "platform/Dialogs.h"
#include "platform/Field.h"
#include "platform/FontMap.h"
#include "platform/KeyCode.h"
#include "platform/RegionalFormats.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <array>

namespace zabros {

namespace {

// Reversal rows are postings of their own in the table; the list shows
// what was posted, and a reversal as the state of the posting it undid.
const std::vector<std::string> kLancamentos = {
    "SELECT M.CHAVE, M.DATA, M.CODPRO, P.NOME, P.FABRICANTE, P.TIPO, P.COR,",
    "M.QUANT, M.USUARIO, M.LINHAS, M.ESTORNADA_EM, M.ESTORNADA_POR, M.DESCRICAO AS DESCRICAO_LANCADA, M.ID,",
    "M.COMPOSICAO_VERSAO, M.COMPOSICAO_ALTERADA",
    "FROM MONTAGENS M",
    "LEFT JOIN PRODUTOS P ON P.CODIGO = M.CODPRO",
    "WHERE M.ESTORNO_DE IS NULL AND M.DATA >= CURRENT_DATE - 30",
    "ORDER BY M.DATA DESC, M.ID DESC",
};

// The paper of a posting as it was posted, in one reading: what its report
// showed (kept with the posting) on every row, and its lines.
const std::vector<std::string> kItensLancamento = {
    "SELECT M.LANCADO, M.DATA_TEXTO, M.TOTAL_PEDIDO, M.TOTAL_IPI, M.TOTAL_FIN, M.TOTAL_FRETE, M.TOTAL_ICME,",
    "M.PERC_PEDIDO, M.PERC_IPI, M.PERC_FIN, M.PERC_FRETE, M.PERC_ICME,",
    "I.SEQ, I.CODPRO, I.DESCRICAO, I.QUANT, I.PEDIDO, I.VLR_IPI, I.VLR_FIN, I.VLR_FRETE, I.VLR_ICME",
    "FROM MONTAGENS M",
    "LEFT JOIN MONTAGENS_ITENS I ON I.CHAVE = M.CHAVE",
    "WHERE M.CHAVE = :XCHAVE",
    "ORDER BY I.SEQ",
};

// What the trail holds of one posting: the posting and its reversal.
const std::vector<std::string> kTrilha = {
    "SELECT DATA, TRIM(ACAO) AS ACAO, TRIM(USUARIO) AS USUARIO, TRIM(OPERADOR) AS OPERADOR, ESTACAO, ENDERECO",
    "FROM AUDITORIA",
    "WHERE CHAVE_MONTAGEM = :XCHAVE",
    "ORDER BY ID",
};

std::string column(DataSet &ds, const char *name)
{
    return ds.fieldByName(name).asString();
}

/// The composition a posting was loaded from: "v3", "v3, alterada" when its
/// lines were changed after the load, nothing for a list keyed by hand.
std::string compositionOf(DataSet &row)
{
    const Field &version = row.fieldByName("COMPOSICAO_VERSAO");
    if (version.isNull())
        return {};
    return "v" + std::to_string(version.asInteger())
        + (row.fieldByName("COMPOSICAO_ALTERADA").asInteger() != 0 ? ", alterada" : "");
}

/// The entry product's description as posted; for a posting made before it
/// was kept, "NOME FABRICANTE TIPO COR" as the workstation's label shows the
/// product today, and nothing for a product that is gone.
std::string productDescription(DataSet &row)
{
    // The test is for NULL, not for empty text: a description kept with the posting wins over the
    // product's present one.
    if (!row.fieldByName("DESCRICAO_LANCADA").isNull())
        return column(row, "DESCRICAO_LANCADA");
    // The LEFT JOIN leaves NOME NULL when PRODUTOS has no row for the code. A product whose own
    // name is NULL gets the empty text too.
    if (row.fieldByName("NOME").isNull())
        return {};
    return column(row, "NOME") + " " + column(row, "FABRICANTE") + " " + column(row, "TIPO") + " "
        + column(row, "COR");
}

/// The reading pattern of the workstation: a fresh transaction, close, Open.
void runReading(TKavuIBQuery &query, TKavuIBTransaction &transaction)
{
    // Switching the transaction off and on starts a new one. A transaction kept open on a snapshot
    // would go on showing the state from before a reversal.
    transaction.setActive(false);
    transaction.setActive(true);
    query.close();
    query.Open();
}

} // namespace

// Nothing is read from the database here: the list stays empty until LoadLancamentos or
// ShowNoPostings is called.
FormLancamentos::FormLancamentos(TKavuIBDatabase &database, std::string operatorName, QWidget *parent)
    : QDialog(parent), Qry_Lancamentos("Qry_Lancamentos"), Qry_ItensLancamento("Qry_ItensLancamento"),
      Qry_Trilha("Qry_Trilha"),
      CS_Lancamentos("CS_Lancamentos"), CS_ItensLancamento("CS_ItensLancamento"), m_database(database),
      m_operatorName(std::move(operatorName))
{
    setObjectName(QStringLiteral("FormLancamentos"));
    setWindowTitle(QStringLiteral("Montagens lançadas"));
    setModal(true);
    setFont(mappedFont(QStringLiteral("Arial"), 8));
    // Kept as a replaceable function, so that a reprint can go somewhere other than the preview;
    // BtReimprimirClick skips the call when it is empty.
    showReport = [](TQrZabros &report) { report.preview(); };

    Tr_Lancamentos.setObjectName("Tr_Lancamentos");
    Tr_ItensLancamento.setObjectName("Tr_ItensLancamento");
    Tr_Trilha.setObjectName("Tr_Trilha");
    // Ties each query to its own transaction and SQL on the one database. With separate
    // transactions, restarting the reading of the trail or of the lines does not disturb the list.
    for (auto [query, transaction, lines] :
         {std::tuple{&Qry_Lancamentos, &Tr_Lancamentos, &kLancamentos},
          std::tuple{&Qry_ItensLancamento, &Tr_ItensLancamento, &kItensLancamento},
          std::tuple{&Qry_Trilha, &Tr_Trilha, &kTrilha}}) {
        transaction->setDefaultDatabase(&m_database);
        query->setDatabase(&m_database);
        query->setTransaction(transaction);
        query->setSQL(*lines);
    }

    // The order matters: the grid takes its columns from the fields of CS_Lancamentos, and the
    // report receives CS_ItensLancamento in its constructor.
    buildDataSets();
    buildLayout();
    QrLancamento = new TQrZabros(CS_ItensLancamento, this);
    QrLancamento->setObjectName(QStringLiteral("QrLancamento"));
    // The report is a child widget of the dialog and would otherwise appear on top of the list.
    QrLancamento->hide();
    // Set once, since the same report object serves for the life of the dialog and
    // BtReimprimirClick replaces other elements only.
    QrLancamento->setElementText(QStringLiteral("QRLabel1"), QString::fromUtf8(kCopyHeading));
    CS_Lancamentos.addObserver(this);
}

FormLancamentos::~FormLancamentos()
{
    CS_Lancamentos.removeObserver(this);
    // The grid and the report read the datasets: let them go first.
    GradeLancamentos->setDataSet(nullptr);
    // Left to its parent, the report would be deleted in the base class destructor, after the
    // dataset it reads is gone. Deleting it here also takes it off the parent's list of children,
    // so it is not deleted twice.
    delete QrLancamento;
    QrLancamento = nullptr;
}

void FormLancamentos::buildDataSets()
{
    // A null label hides the field from the user while the code can still read it by name; a
    // format is passed just for the money columns of the item list.
    const auto add = [](DataSet &ds, const char *name, FieldType type, int size, const char *label,
                        const char *format = nullptr) {
        Field &f = ds.addField(name, type, size);
        f.setObjectName(ds.name() + name);
        if (label)
            f.setDisplayLabel(label);
        else
            f.setVisible(false);
        if (format)
            f.setDisplayFormat(format);
        f.setReadOnly(true);
    };
    add(CS_Lancamentos, "Data", FieldType::String, 20, "Data");
    add(CS_Lancamentos, "Codigo", FieldType::Integer, 0, "Código");
    add(CS_Lancamentos, "Produto", FieldType::String, 100, "Produto");
    add(CS_Lancamentos, "Quantidade", FieldType::Integer, 0, "Quant.");
    add(CS_Lancamentos, "Usuario", FieldType::String, 31, "Operador");
    add(CS_Lancamentos, "Linhas", FieldType::Integer, 0, "Linhas");
    add(CS_Lancamentos, "Situacao", FieldType::String, 80, "Situação");
    add(CS_Lancamentos, "Composicao", FieldType::String, 20, "Composição");
    add(CS_Lancamentos, "Chave", FieldType::String, 32, nullptr);
    // The same moment as Data, but as a value: Data is text made for display, and currentPosting
    // needs the real date and time.
    add(CS_Lancamentos, "DataHora", FieldType::DateTime, 0, nullptr);
    add(CS_Lancamentos, "Estornada", FieldType::Integer, 0, nullptr);
    add(CS_Lancamentos, "Numero", FieldType::Integer, 0, nullptr);
    CS_Lancamentos.createDataSet();

    // The same fields and formats as the workstation's item list, which
    // the exit report reads.
    add(CS_ItensLancamento, "Codigo", FieldType::Integer, 0, "Código");
    add(CS_ItensLancamento, "Quantidade", FieldType::Integer, 0, "Quant.");
    add(CS_ItensLancamento, "Nome", FieldType::String, 100, "Produtos");
    // BtReimprimirClick fills these five by name through its target array, so a renamed field has
    // to be renamed there as well.
    add(CS_ItensLancamento, "Pedido", FieldType::Float, 0, "Ped.", kMoneyFormat);
    add(CS_ItensLancamento, "Vlr_IPI", FieldType::Float, 0, "Vlr IPI", kFigureFormat);
    add(CS_ItensLancamento, "Vlr_Fin", FieldType::Float, 0, "Subst. Trib.", kFigureFormat);
    add(CS_ItensLancamento, "Vlr_Frete", FieldType::Float, 0, "Vlr Frete", kFigureFormat);
    add(CS_ItensLancamento, "Vlr_ICME", FieldType::Float, 0, "Vlr ICME", kFigureFormat);
    CS_ItensLancamento.createDataSet();
}

void FormLancamentos::buildLayout()
{
    resize(860, 330);

    GradeLancamentos = new DBGrid(this);
    GradeLancamentos->setObjectName(QStringLiteral("GradeLancamentos"));
    GradeLancamentos->setGeometry(8, 8, 844, 282);
    GradeLancamentos->setFont(font());
    GradeLancamentos->setDataSet(&CS_Lancamentos);
    GradeLancamentos->setSelectionBehavior(QAbstractItemView::SelectRows);
    GradeLancamentos->setSelectionMode(QAbstractItemView::SingleSelection);
    GradeLancamentos->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab goes on to the buttons rather than from cell to cell.
    GradeLancamentos->setTabKeyNavigation(false);
    // Every column as wide as its title and texts, "Produto" the room left.
    QHeaderView *header = GradeLancamentos->horizontalHeader();
    // Turned off so that the last column keeps the width of its contents and the spare room goes
    // to "Produto" alone.
    header->setStretchLastSection(false);
    for (int c = 0; c < GradeLancamentos->columnCount(); ++c) {
        GradeLancamentos->setColumnReadOnly(c, true);
        // The field may be null for a column; such a column is sized by its contents like the
        // others.
        const Field *f = GradeLancamentos->columnField(c);
        header->setSectionResizeMode(c, f && f->fieldName() == "Produto" ? QHeaderView::Stretch
                                                                      : QHeaderView::ResizeToContents);
    }
    // The posting a button acts on stays marked while the button has the focus.
    GradeLancamentos->setCurrentRowAlwaysShown(true);
    StyleGridTitles(*GradeLancamentos);
    // Work the grid runs through this hook gets the same error handling as the button clicks.
    GradeLancamentos->guard = [](const std::function<void()> &fn) { return guarded(fn); };
    GradeLancamentos->installEventFilter(this);

    // Covers the same rectangle as the grid; showListState makes exactly one of the two visible.
    LVazio = new QLabel(QString::fromUtf8(kEmptyText), this);
    LVazio->setObjectName(QStringLiteral("LVazio"));
    LVazio->setGeometry(8, 8, 844, 282);
    LVazio->setAlignment(Qt::AlignCenter);
    LVazio->setFont(mappedFont(QStringLiteral("Arial"), 10, true));
    LVazio->hide();

    const auto button = [this](const char *name, const QString &text, QRect geometry) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(geometry);
        b->setFont(font());
        // Enter on a focused button presses it; elsewhere Enter is the
        // grid's, and no button is pressed behind its back.
        b->setAutoDefault(true);
        return b;
    };
    BtEstornar = button("BtEstornar", QStringLiteral("Estornar"), QRect(8, 298, 90, 23));
    BtReimprimir = button("BtReimprimir", QStringLiteral("Imprimir"), QRect(104, 298, 90, 23));
    connect(BtEstornar, &QPushButton::clicked, this, [this] { guarded([this] { BtEstornarClick(); }); });
    BtTrilha = button("BtTrilha", QStringLiteral("Trilha"), QRect(200, 298, 90, 23));
    connect(BtReimprimir, &QPushButton::clicked, this, [this] { guarded([this] { BtReimprimirClick(); }); });
    connect(BtTrilha, &QPushButton::clicked, this, [this] { guarded([this] { BtTrilhaClick(); }); });

    // The four calls form a ring: list, Estornar, Imprimir, Trilha and back to the list. Qt passes
    // over a disabled button, so the ring also works while Estornar is off.
    setTabOrder(GradeLancamentos, BtEstornar);
    setTabOrder(BtEstornar, BtReimprimir);
    setTabOrder(BtReimprimir, BtTrilha);
    setTabOrder(BtTrilha, GradeLancamentos);
}

// Enter in the list stands for Estornar and Escape closes the dialog. Both are swallowed here, so
// that the dialog does not handle the same key a second time.
bool FormLancamentos::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == GradeLancamentos && event->type() == QEvent::KeyPress) {
        const int code = keyCodeOf(static_cast<QKeyEvent *>(event));
        if (code == 13) {
            // Runs even while the Estornar button is disabled, which is why BtEstornarClick checks
            // for an empty list and a reversed posting itself.
            guarded([this] { BtEstornarClick(); });
            return true;
        }
        if (code == 27) {
            reject();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FormLancamentos::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The keys go to the list from the start.
    activateWindow();
    // A hidden grid cannot take the focus; with an empty list the focus is left where Qt puts it.
    if (GradeLancamentos->isVisible())
        GradeLancamentos->setFocus(Qt::ActiveWindowFocusReason);
}

// Rebuilds the list from the database and returns to the posting with currentKey. An empty key, or
// one that is no longer in the list, leads to the first row.
void FormLancamentos::LoadLancamentos(const std::string &currentKey)
{
    // Comes before the dataset is emptied: if the query fails, the exception leaves the old rows
    // on the screen.
    runReading(Qry_Lancamentos, Tr_Lancamentos);
    const RegionalFormats &formats = RegionalFormats::current();

    // The grid and the observers are not to follow the fill row by row; showListState brings the
    // window up to date at the end.
    CS_Lancamentos.disableControls();
    CS_Lancamentos.createDataSet();
    int current = 0;
    for (Qry_Lancamentos.first(); !Qry_Lancamentos.eof(); Qry_Lancamentos.next()) {
        // ESTORNADA_EM alone decides: it gives both the situation text and the hidden Estornada
        // flag that enables or disables the reversal.
        const bool reversed = !Qry_Lancamentos.fieldByName("ESTORNADA_EM").isNull();
        const std::string situation = reversed
            ? "Estornada em " + formats.formatDate(Qry_Lancamentos.fieldByName("ESTORNADA_EM").asDateTime())
                + " por " + column(Qry_Lancamentos, "ESTORNADA_POR")
            : std::string("Lançada");
        const DateTime posted = Qry_Lancamentos.fieldByName("DATA").asDateTime();
        const std::string key = column(Qry_Lancamentos, "CHAVE");

        CS_Lancamentos.append();
        CS_Lancamentos.fieldByName("Data").setAsString(formats.formatDateTime(posted));
        CS_Lancamentos.fieldByName("Codigo").setAsInteger(Qry_Lancamentos.fieldByName("CODPRO").asInteger());
        CS_Lancamentos.fieldByName("Produto").setAsString(productDescription(Qry_Lancamentos));
        CS_Lancamentos.fieldByName("Quantidade").setAsInteger(Qry_Lancamentos.fieldByName("QUANT").asInteger());
        CS_Lancamentos.fieldByName("Usuario").setAsString(column(Qry_Lancamentos, "USUARIO"));
        CS_Lancamentos.fieldByName("Linhas").setAsInteger(Qry_Lancamentos.fieldByName("LINHAS").asInteger());
        CS_Lancamentos.fieldByName("Situacao").setAsString(situation);
        CS_Lancamentos.fieldByName("Composicao").setAsString(compositionOf(Qry_Lancamentos));
        CS_Lancamentos.fieldByName("Chave").setAsString(key);
        CS_Lancamentos.fieldByName("DataHora").setAsDateTime(posted);
        CS_Lancamentos.fieldByName("Estornada").setAsInteger(reversed ? 1 : 0);
        CS_Lancamentos.fieldByName("Numero").setAsInteger(Qry_Lancamentos.fieldByName("ID").asInteger());
        CS_Lancamentos.post();
        // Record numbers start at 1, so 0 stands for "not found". If the key matches the third row
        // read, current becomes 3 and the row is selected after the loop.
        if (!currentKey.empty() && key == currentKey)
            current = CS_Lancamentos.recNo();
    }
    Qry_Lancamentos.close();
    // Appending has left the last row current, so the position is set even when no posting was
    // asked for.
    if (!CS_Lancamentos.isEmpty())
        CS_Lancamentos.setRecNo(current > 0 ? current : 1);
    CS_Lancamentos.enableControls();
    showListState();
}

// Brings up the empty state without touching the database. Any rows loaded earlier are dropped,
// and the buttons go off with them.
void FormLancamentos::ShowNoPostings()
{
    CS_Lancamentos.createDataSet();
    showListState();
}

// Switches between the list and the empty text and sets the buttons accordingly. It has to follow
// any refill of CS_Lancamentos.
void FormLancamentos::showListState()
{
    const bool empty = CS_Lancamentos.isEmpty();
    LVazio->setVisible(empty);
    GradeLancamentos->setVisible(!empty);
    BtReimprimir->setEnabled(!empty);
    BtTrilha->setEnabled(!empty);
    // Estornar depends on the row as well as on there being one, so its state is worked out
    // separately.
    followCurrentRow();
    // After a reversal the Estornar button may just have been disabled while it had the focus;
    // giving the focus to the list keeps the keyboard working.
    if (!empty)
        GradeLancamentos->setFocus(Qt::OtherFocusReason);
}

void FormLancamentos::followCurrentRow()
{
    // The button is null until buildLayout has created it.
    if (!BtEstornar)
        return;
    // The tests run from left to right: a field is read only once the dataset is known to be
    // active and to have a row.
    const bool reversible = CS_Lancamentos.active() && !CS_Lancamentos.isEmpty()
        && CS_Lancamentos.fieldByName("Estornada").asInteger() == 0;
    BtEstornar->setEnabled(reversible);
}

// Returns a copy of the current row, which stays valid when the list is reloaded or moves. With an
// empty list the key stays empty, and the handlers take an empty key as "nothing to do".
PostedAssembly FormLancamentos::currentPosting()
{
    PostedAssembly p;
    if (CS_Lancamentos.isEmpty())
        return p;
    p.key = CS_Lancamentos.fieldByName("Chave").asString();
    p.date = CS_Lancamentos.fieldByName("DataHora").asDateTime();
    p.product = CS_Lancamentos.fieldByName("Codigo").asInteger();
    p.quantity = CS_Lancamentos.fieldByName("Quantidade").asInteger();
    p.operatorName = CS_Lancamentos.fieldByName("Usuario").asString();
    p.lines = CS_Lancamentos.fieldByName("Linhas").asInteger();
    p.reversed = CS_Lancamentos.fieldByName("Estornada").asInteger() != 0;
    return p;
}

// Checks the row, asks, reverses, reloads the list and then tells the outcome. The posting is
// copied at the start because the reload replaces the row it came from.
void FormLancamentos::BtEstornarClick()
{
    const PostedAssembly posting = currentPosting();
    if (posting.key.empty())
        return;
    if (posting.reversed) {
        dialogs().information("Esta montagem já foi estornada.");
        return;
    }
    // Nothing undoes a reversal: Enter on the question answers No. The
    // question names the posting, so that a wrong row is seen before Yes.
    if (!dialogs().confirmNo("Deseja realmente estornar esta montagem?", postingText()))
        return;

    // A failure leaves the key pending: repeating the reversal after an
    // error cannot undo the posting twice.
    AssemblyReversal reversal(m_database, m_operatorName);
    AssemblyReversal::Outcome outcome;
    // Only an unconfirmed batch is handled here. Any other exception leaves the method for the
    // guard around the click, with the list not reloaded and the key still pending.
    try {
        outcome = reversal.reverse(posting, AssemblyReversal::keyFor(posting.key));
    } catch (const UnconfirmedBatchError &e) {
        // The gateway may have committed it: the list tells, and a repeat
        // under the same key reverses once.
        const QWidget *focused = QApplication::focusWidget();
        // Written before the message opens, and with the focus noted beforehand, because the
        // message box would take the focus. The error text and the start of the answer become two
        // lines of the record's description; the title is that of the parent's window when there
        // is a parent.
        appendErrorLogRecord(std::string(e.what()) + "\nResposta do WebServer: " + e.answerStart(), e.className(),
                             (parentWidget() ? parentWidget()->window() : window())->windowTitle().toStdString(),
                             focused ? focused->objectName().toStdString() : std::string());
        dialogs().information("O WebServer não confirmou o estorno (" + e.reason()
                              + "). O estorno pode não ter sido feito: confira a situação da montagem nesta lista "
                                "e, se ela ainda estiver \"Lançada\", repita o estorno; repetido, ele não é feito "
                                "duas vezes.");
        // Returns to the same posting, so that the user sees at once the situation the message
        // asks them to check. The return below skips forgetKey on purpose: the repeat needs the
        // same key.
        LoadLancamentos(posting.key);
        return;
    }
    // Ends before the key is forgotten and before the reload, unlike the three outcomes below.
    if (outcome == AssemblyReversal::Outcome::NoBatchRoute) {
        dialogs().information(AssemblyReversal::kNoBatchRouteMessage);
        return;
    }
    // Reached with Reversed, AlreadyReversed or StockShort. Each is a definite answer, so the key
    // has done its work and a later attempt, for example once the stock suffices, is a reversal of
    // its own.
    AssemblyReversal::forgetKey(posting.key);

    // Reloaded before the message, so that the list behind it already shows the new situation.
    LoadLancamentos(posting.key);
    switch (outcome) {
    case AssemblyReversal::Outcome::Reversed:
        dialogs().information("Montagem estornada com sucesso.");
        break;
    case AssemblyReversal::Outcome::AlreadyReversed:
        dialogs().information("Esta montagem já foi estornada.");
        break;
    case AssemblyReversal::Outcome::StockShort:
        // The shortages belong to the reversal object, which therefore has to live until this
        // message is built.
        dialogs().information(AssemblyPosting::reversalShortageMessage(reversal.shortages()));
        break;
    // Already handled by the return above; listed so that the switch names this outcome too.
    case AssemblyReversal::Outcome::NoBatchRoute:
        break;
    }
}

void FormLancamentos::BtTrilhaClick()
{
    const PostedAssembly posting = currentPosting();
    if (posting.key.empty())
        return;
    // The same steps as runReading, written out because the parameter has to be set between close
    // and Open.
    Tr_Trilha.setActive(false);
    Tr_Trilha.setActive(true);
    Qry_Trilha.close();
    // XCHAVE is the only parameter of the statement, hence index 0.
    Qry_Trilha.params()[0].setAsString(posting.key);
    try {
        Qry_Trilha.Open();
    } catch (const std::exception &e) {
        const std::string message = e.what();
        // A database without the trail is recognised by the error text, which must contain both
        // "Table unknown" and the table's name. Anything else is thrown on unchanged: a lost
        // connection must not be reported as a missing table.
        if (message.find("Table unknown") == std::string::npos || message.find("AUDITORIA") == std::string::npos)
            throw;
        dialogs().information("Este banco de dados não tem a trilha das alterações (AUDITORIA). Para criá-la, "
                              "execute " + upgradeScriptPath() + " com o nome do banco de dados.");
        return;
    }
    const RegionalFormats &formats = RegionalFormats::current();
    std::string text = "Trilha da montagem lançada em " + formats.formatDateTime(posting.date) + ":";
    // Counts along with next(), so that after the loop a trail without entries can be told apart.
    int rows = 0;
    for (Qry_Trilha.first(); !Qry_Trilha.eof(); Qry_Trilha.next(), ++rows) {
        const std::string action = column(Qry_Trilha, "ACAO");
        const std::string where = column(Qry_Trilha, "ESTACAO");
        const std::string address = column(Qry_Trilha, "ENDERECO");
        // The two known actions get their accented names; an unknown one is shown as it is stored.
        std::string line = formats.formatDateTime(Qry_Trilha.fieldByName("DATA").asDateTime()) + "  "
            + (action == "LANCAMENTO" ? "Lançamento" : action == "ESTORNO" ? "Estorno" : action) + "  login "
            + column(Qry_Trilha, "USUARIO");
        if (const std::string name = column(Qry_Trilha, "OPERADOR"); !name.empty())
            line += " (" + name + ")";
        // With both known the line ends in "de", the station and the address in parentheses. With
        // one of them, that one stands alone, and with neither the part is left out.
        if (!where.empty() || !address.empty())
            line += "  de " + (where.empty() ? address : address.empty() ? where : where + " (" + address + ")");
        // A carriage return separates the lines of a dialog text, here as in postingText.
        text += "\r" + line;
    }
    Qry_Trilha.close();
    if (rows == 0)
        text += "\rNenhum registro: a montagem é de antes da trilha.";
    dialogs().information(text);
}

// Builds three lines for the question, for instance "Nº 512 de" with the date, "7101" with the
// description, and "Quantidade: 2". It reads the current row directly, so the list must not be
// empty; BtEstornarClick has made sure of that before calling it.
std::string FormLancamentos::postingText()
{
    return "Nº " + CS_Lancamentos.fieldByName("Numero").asString() + " de "
        + CS_Lancamentos.fieldByName("Data").asString() + "\r" + CS_Lancamentos.fieldByName("Codigo").asString() + " "
        + CS_Lancamentos.fieldByName("Produto").asString() + "\rQuantidade: "
        + CS_Lancamentos.fieldByName("Quantidade").asString();
}

// Refills the item dataset from the stored lines, settles the totals and percentages, writes the
// texts into the report and shows it. The description and the composition come from the list row,
// the rest from the query or from the posting.
void FormLancamentos::BtReimprimirClick()
{
    const PostedAssembly posting = currentPosting();
    if (posting.key.empty())
        return;
    const std::string description = CS_Lancamentos.fieldByName("Produto").asString();
    const std::string composition = CS_Lancamentos.fieldByName("Composicao").asString();

    // A fresh transaction as in runReading, with the parameter set before Open.
    Tr_ItensLancamento.setActive(false);
    Tr_ItensLancamento.setActive(true);
    Qry_ItensLancamento.close();
    Qry_ItensLancamento.params()[0].setAsString(posting.key);
    Qry_ItensLancamento.Open();

    // The lines and their figures as they were posted, never recomputed
    // from today's cost sheet.
    double totals[5] = {0, 0, 0, 0, 0};
    // These arrays run in parallel: index k means the same figure in all four, in the totals and
    // in the percentages. Index 2, for example, is VLR_FIN, Vlr_Fin, TOTAL_FIN, PERC_FIN and, on
    // paper, QrT3 and QrP3. A change of order has to be made everywhere at once.
    static const char *const source[5] = {"PEDIDO", "VLR_IPI", "VLR_FIN", "VLR_FRETE", "VLR_ICME"};
    static const char *const target[5] = {"Pedido", "Vlr_IPI", "Vlr_Fin", "Vlr_Frete", "Vlr_ICME"};
    static const char *const shownTotals[5] = {"TOTAL_PEDIDO", "TOTAL_IPI", "TOTAL_FIN", "TOTAL_FRETE", "TOTAL_ICME"};
    static const char *const shownPercents[5] = {"PERC_PEDIDO", "PERC_IPI", "PERC_FIN", "PERC_FRETE", "PERC_ICME"};
    std::string lancado;
    std::string dataTexto;
    bool panelKept = false;
    double keptTotals[5] = {0, 0, 0, 0, 0};
    double keptPercents[5] = {0, 0, 0, 0, 0};
    CS_ItensLancamento.disableControls();
    CS_ItensLancamento.createDataSet();
    for (Qry_ItensLancamento.first(); !Qry_ItensLancamento.eof(); Qry_ItensLancamento.next()) {
        // The join repeats the posting's own columns on every row, so the first row is enough to
        // take them from.
        if (Qry_ItensLancamento.recNo() == 1) {
            lancado = column(Qry_ItensLancamento, "LANCADO");
            dataTexto = column(Qry_ItensLancamento, "DATA_TEXTO");
            // One column stands for the whole panel: when TOTAL_PEDIDO is NULL, none of the ten
            // kept figures is read and they are computed further down.
            panelKept = !Qry_ItensLancamento.fieldByName("TOTAL_PEDIDO").isNull();
            for (int k = 0; k < 5 && panelKept; ++k) {
                keptTotals[k] = Qry_ItensLancamento.fieldByName(shownTotals[k]).asFloat();
                keptPercents[k] = Qry_ItensLancamento.fieldByName(shownPercents[k]).asFloat();
            }
        }
        // A posting without lines still has its row, with the lines empty.
        if (Qry_ItensLancamento.fieldByName("SEQ").isNull())
            continue;
        CS_ItensLancamento.append();
        CS_ItensLancamento.fieldByName("Codigo").setAsInteger(Qry_ItensLancamento.fieldByName("CODPRO").asInteger());
        CS_ItensLancamento.fieldByName("Quantidade")
            .setAsInteger(Qry_ItensLancamento.fieldByName("QUANT").asInteger());
        CS_ItensLancamento.fieldByName("Nome").setAsString(column(Qry_ItensLancamento, "DESCRICAO"));
        for (int k = 0; k < 5; ++k) {
            // A NULL figure stays unset in the printed line instead of appearing as 0, and counts
            // as 0 in the sum.
            const Field &stored = Qry_ItensLancamento.fieldByName(source[k]);
            if (!stored.isNull())
                CS_ItensLancamento.fieldByName(target[k]).setAsFloat(stored.asFloat());
            totals[k] += stored.isNull() ? 0 : stored.asFloat();
        }
        CS_ItensLancamento.post();
    }
    // The report reads this dataset, so it is released before the report is shown.
    CS_ItensLancamento.enableControls();
    Qry_ItensLancamento.close();

    // The panel as the screen showed it at the posting; for a posting made
    // before it was kept, computed from the lines as the panel computes it.
    double percents[5] = {0, 0, 0, 0, 0};
    // The kept figures replace the sums just made, even where the two differ: the copy repeats the
    // paper, not the arithmetic.
    if (panelKept) {
        for (int k = 0; k < 5; ++k) {
            totals[k] = keptTotals[k];
            percents[k] = keptPercents[k];
        }
    } else if (!CS_ItensLancamento.isEmpty()) {
        // The first figure is the order total itself, not a percentage; the others are shares of
        // it. With an order total of 200 and an IPI of 10, percents[0] is 200 and percents[1] is
        // 10 * 100 / 200 = 5. With an order total of 0 the shares stay 0, which avoids the
        // division.
        percents[0] = totals[0];
        if (totals[0] != 0) {
            for (int k = 1; k < 5; ++k)
                percents[k] = totals[k] * 100 / totals[0];
        }
    }
    const RegionalFormats &formats = RegionalFormats::current();
    // The order total and the whole percentage row use the money format, the other four totals the
    // figure format.
    const auto money = [&formats](double v) { return QString::fromStdString(formats.formatFloat(kMoneyFormat, v)); };
    const auto figure = [&formats](double v) { return QString::fromStdString(formats.formatFloat(kFigureFormat, v)); };
    // Postings without the kept texts get them built from the list row: the operator's name here,
    // and the date without its time below.
    if (lancado.empty())
        lancado = "Lançado: " + posting.operatorName;
    if (dataTexto.empty())
        dataTexto = "Data: " + formats.formatDate(posting.date);

    // The array's size is written out and has to grow with a new entry. Every element is set on
    // each reprint, because the report object is reused and would otherwise keep the text of the
    // posting printed before.
    const std::array<std::pair<const char *, QString>, 15> copies = {{
        {"QrCodigo", QString::number(posting.product)},
        {"QrQuant", QString::number(posting.quantity)},
        {"QrProduto", QString::fromStdString(description)},
        {"QrLancado", QString::fromStdString(lancado)},
        {"QrData", QString::fromStdString(dataTexto)},
        {"QrT1", money(totals[0])},
        {"QrT2", figure(totals[1])},
        {"QrT3", figure(totals[2])},
        {"QrT4", figure(totals[3])},
        {"QrT5", figure(totals[4])},
        {"QrP1", money(percents[0])},
        {"QrP2", money(percents[1])},
        {"QrP3", money(percents[2])},
        {"QrP4", money(percents[3])},
        {"QrP5", money(percents[4])},
    }};
    for (const auto &[element, text] : copies)
        QrLancamento->setElementText(QString::fromLatin1(element), text);
    // "Composição v3", or "Composição v3, alterada"; nothing for a list keyed by hand.
    QrLancamento->setElementText(QStringLiteral("QrComposicao"),
                                 composition.empty() ? QString()
                                                     : QStringLiteral("Composição ") + QString::fromStdString(composition));

    // Comes last, when both the item rows and the texts are in place.
    if (showReport)
        showReport(*QrLancamento);
}

} // namespace zabros
