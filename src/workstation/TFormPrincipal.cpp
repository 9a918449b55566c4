#include "TFormPrincipal.h"

#include "Compositions.h"
#include "ErrorLog.h"
#include "EventGuard.h"
#include "FormLancamentos.h"
#include "NullFieldError.h"
#include "Statements.h"
#include "TQrZabros.h"

#include "platform/CodePage.h"
#include "platform/Dialogs.h"
#include "platform/Error.h"
#include "platform/Field.h"
#include "platform/FocusSelection.h"
#include "platform/FittedText.h"
#include "platform/FontMap.h"
#include "platform/RegionalFormats.h"

#include "platform/KeyCode.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateEdit>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

#include <optional>

namespace zabros {

namespace {

// Colours shared by the panels, labels and grid rows built below.
const QColor kPanelColor(0xEE, 0xEE, 0xEE);
const QColor kPanelFontColor(0x08, 0x37, 0x72);
const QColor kHeadingColor(0x00, 0x00, 0x80);
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kBlack(0x00, 0x00, 0x00);
const QColor kWhite(0xFF, 0xFF, 0xFF);
/// Windows' light edge of 3-D elements (COLOR_3DLIGHT).
const QColor k3DLight(0xE3, 0xE3, 0xE3);
const QColor kHighlight(0x00, 0x00, 0xFF);

/// Character as the character handlers see it: Enter arrives as 13.
int charCodeOf(const QKeyEvent *e)
{
    const int code = keyCodeOf(e);
    // Enter and Escape are settled by key code before the text is looked at, so they give 13 and
    // 27 whatever text the event carries.
    if (code == 13 || code == 27)
        return code;
    // Keys without text, such as the arrows, give -1, which callers skip. Zero is not used for
    // this, because a handler sets the code to 0 to swallow the key.
    return e->text().isEmpty() ? -1 : static_cast<int>(e->text().at(0).unicode());
}

/// Focus moves that the window makes itself or that the operator makes by
/// key or mouse; a message box or a popup coming and going is not one.
bool isControlFocusChange(const QFocusEvent *e)
{
    // Without this test, closing a message box would count as a fresh entry into ECodigo, and
    // ECodigoEnter would wipe what had been typed.
    return e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason;
}

/// A separator typed into the date picker just after it has moved on from a
/// part the operator filled ("12" of "12/07/2026"): the picker is at the
/// next part already, and the separator would skip that one too, leaving
/// the month as it was.
bool separatorAfterFilledPart(const QDateEdit *picker, const QKeyEvent *e)
{
    if (e->text().size() != 1 || e->text().at(0).isLetterOrNumber() || !e->text().at(0).isPrint()
        || picker->currentSectionIndex() == 0)
        return false;
    const QLineEdit *edit = picker->findChild<QLineEdit *>();
    return edit && edit->hasSelectedText() && edit->selectedText() == picker->sectionText(picker->currentSection());
}

void setColors(QWidget *w, const QColor &text, const QColor *background = nullptr)
{
    // Starting from the widget's own palette keeps the roles not set here. Labels draw with
    // WindowText and edit boxes with Text, so both are set and one helper serves both kinds.
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Text, text);
    if (background) {
        pal.setColor(QPalette::Window, *background);
        // A child widget does not paint its Window colour by itself; without auto fill the parent
        // would show through.
        w->setAutoFillBackground(true);
    }
    w->setPalette(pal);
}

// The parent owns the returned panel and deletes it. The geometry is in pixels relative to that
// parent, as for the other widgets made here.
QFrame *makePanel(QWidget *parent, const char *name, QRect geometry, QFrame::Shadow shadow)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setGeometry(geometry);
    panel->setFrameStyle(QFrame::Panel | shadow);
    panel->setLineWidth(1);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, kPanelColor);
    panel->setPalette(pal);
    panel->setAutoFillBackground(true);
    return panel;
}

QFrame *makeBevel(QWidget *parent, const char *name, QRect geometry, QFrame::Shape shape)
{
    auto *bevel = new QFrame(parent);
    bevel->setObjectName(QString::fromLatin1(name));
    bevel->setFrameStyle(shape | QFrame::Sunken);
    bevel->setGeometry(geometry);
    return bevel;
}

std::string textOf(const QLineEdit *edit)
{
    // The result is UTF-8, so its length in bytes can exceed the number of characters shown.
    return edit->text().toStdString();
}

} // namespace

// --- Construction --------------------------------------------------------------

TFormPrincipal::TFormPrincipal(QWidget *parent)
    : QWidget(parent), Qry_Produtos("Qry_Produtos"), Qry_Calculo("Qry_Calculo"),
      Qry_Empresa("Qry_Empresa"), Qry_Entrada("Qry_Entrada"),
      Qry_IncluirEntrada("Qry_IncluirEntrada"), Qry_SaidaEstoque("Qry_SaidaEstoque"),
      Qry_IncluirSaida("Qry_IncluirSaida"), CS_Produtos("CS_Produtos")
{
    setObjectName(QStringLiteral("FormPrincipal"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(mappedFont(QStringLiteral("Arial"), 8));
    resize(861, 564);
    showReport = [](TQrZabros &report) { report.preview(); };

    bindQueries();
    buildItemList();
    buildLayout();
    selectTextOnFocus(this);
    wireEvents();
    QrZabros = new TQrZabros(CS_Produtos, this);
    QrZabros->setObjectName(QStringLiteral("QrZabros"));
    QrZabros->hide();
    m_compositions = std::make_unique<Compositions>(*this);

    FormCreate();
}

TFormPrincipal::~TFormPrincipal()
{
    // The handler captures this window; removing it first means no error can be delivered to an
    // object already being torn down.
    removeApplicationErrorHandler(m_errorHandlerToken);
    // The grid and the report read the item list: let them go before the
    // members they point at are destroyed.
    Grade->setDataSet(nullptr);
    // Left to Qt, the report would be deleted in the base class destructor, which runs after
    // members such as CS_Produtos are gone.
    delete QrZabros;
    QrZabros = nullptr;
}

void TFormPrincipal::bindQueries()
{
    AIBQuor.setObjectName("AIBQuor");
    // The database's notes (the gateway's road, an unreadable settings file)
    // go to the window's error log like its errors.
    AIBQuor.onLogRecord = [this](const std::string &message, const std::string &className) {
        const QWidget *active = activeControl();
        WriteErrorLog(message, className, windowTitle().toStdString(),
                      active ? active->objectName().toStdString() : std::string());
    };
    const struct {
        TKavuIBQuery *query;
        TKavuIBTransaction *transaction;
        const char *transactionName;
        StatementId id;
    } bindings[] = {
        {&Qry_Produtos, &Tr_Produtos, "Tr_Produtos", StatementId::Produtos},
        {&Qry_Calculo, &Tr_Calculo, "Tr_Calculo", StatementId::Calculo},
        {&Qry_Empresa, &Tr_Empresa, "Tr_Empresa", StatementId::Empresa},
        {&Qry_Entrada, &Tr_Entrada, "Tr_Entrada", StatementId::Entrada},
        {&Qry_IncluirEntrada, &Tr_IncluirEntrada, "Tr_IncluirEntrada", StatementId::IncluirEntrada},
        {&Qry_SaidaEstoque, &Tr_SaidaEstoque, "Tr_SaidaEstoque", StatementId::SaidaEstoque},
        {&Qry_IncluirSaida, &Tr_IncluirSaida, "Tr_IncluirSaida", StatementId::IncluirSaida},
    };
    for (const auto &b : bindings) {
        b.transaction->setObjectName(b.transactionName);
        b.transaction->setDefaultDatabase(&AIBQuor);
        b.query->setDatabase(&AIBQuor);
        b.query->setTransaction(b.transaction);
        Statements::setUp(*b.query, b.id);
    }
    Tr_Baixa.setObjectName("Tr_Baixa");
    Tr_Baixa.setDefaultDatabase(&AIBQuor);
}

void TFormPrincipal::buildItemList()
{
    // Adds one column to the list and returns a pointer to the field the list holds. A null label
    // or format leaves the field's default in place.
    const auto add = [this](const char *name, FieldType type, int size, const char *label,
                            const char *format) {
        Field &f = CS_Produtos.addField(name, type, size);
        f.setObjectName(std::string("CS_Produtos") + name);
        if (label)
            f.setDisplayLabel(label);
        if (format)
            f.setDisplayFormat(format);
        return &f;
    };
    CS_ProdutosCodigo = add("Codigo", FieldType::Integer, 0, "Código", nullptr);
    CS_ProdutosQuantidade = add("Quantidade", FieldType::Integer, 0, "Quant.", nullptr);
    CS_ProdutosNome = add("Nome", FieldType::String, 100, "Produtos", nullptr);
    CS_ProdutosPedido = add("Pedido", FieldType::Float, 0, "Ped.", kMoneyFormat);
    CS_ProdutosVlr_IPI = add("Vlr_IPI", FieldType::Float, 0, "Vlr IPI", kFigureFormat);
    CS_ProdutosVlr_Fin = add("Vlr_Fin", FieldType::Float, 0, "Subst. Trib.", kFigureFormat);
    CS_ProdutosVlr_Frete = add("Vlr_Frete", FieldType::Float, 0, "Vlr Frete", kFigureFormat);
    CS_ProdutosVlr_ICME = add("Vlr_ICME", FieldType::Float, 0, "Vlr ICME", kFigureFormat);
    CS_ProdutosNome_Produto = add("Nome_Produto", FieldType::String, 30, nullptr, nullptr);
    // The product name is carried in each line without being shown; the visible text column is
    // Nome.
    CS_ProdutosNome_Produto->setVisible(false);
    // The columns are all declared before the data set is created from them.
    CS_Produtos.createDataSet();

    // The field's change and the list's post run inside whatever handler
    // wrote or posted, so their failures stop that handler.
    CS_ProdutosPedido->onChange = [this](Field &f) { CS_ProdutosPedidoChange(f); };
    CS_Produtos.afterPost = [this](DataSet &ds) { CS_ProdutosAfterPost(ds); };
}

void TFormPrincipal::setCaption(QLabel *label, const QString &text)
{
    label->setText(text);
    // The width is settled before the right edge is applied, because the new position is computed
    // from it.
    if (label->property("zabrosAutoSize").toBool())
        label->resize(label->sizeHint().width(), label->height());
    const QVariant rightEdge = label->property("zabrosRightEdge");
    // Moves the label so that its text grows to the left: with a right edge of 629 and a text 20
    // pixels wide, x becomes 609. A label without the property keeps its place.
    if (rightEdge.isValid())
        label->move(rightEdge.toInt() - label->width(), label->y());
}

void TFormPrincipal::buildLayout()
{
    const QFont arial8 = mappedFont(QStringLiteral("Arial"), 8);
    const QFont arial8Bold = mappedFont(QStringLiteral("Arial"), 8, true);
    const QFont arial10Bold = mappedFont(QStringLiteral("Arial"), 10, true);
    const QFont headingFont = mappedFont(QStringLiteral("Arial"), 8, true, true);
    const QFont panelFont = mappedFont(QStringLiteral("MS Sans Serif"), 8);

    // A label at a fixed box, or one that sizes itself to its text from
    // its left edge (width < 0), or from its right edge (rightEdge >= 0).
    // A fixed box that shows figures or descriptions fits its text to the
    // box instead of cutting it.
    const auto label = [this](QWidget *parent, const char *name, const QString &text,
                              const QFont &font, const QColor &color, int x, int y, int w, int h,
                              int rightEdge = -1, std::optional<TextFit> fit = std::nullopt) {
        QLabel *l = fit ? new FittedLabel(*fit, parent) : new QLabel(parent);
        l->setObjectName(QString::fromLatin1(name));
        l->setFont(font);
        setColors(l, color);
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(false);
        if (w < 0) {
            l->setProperty("zabrosAutoSize", true);
            l->setGeometry(x, y, 0, h);
        } else {
            l->setGeometry(x, y, w, h);
        }
        if (rightEdge >= 0) {
            l->setProperty("zabrosRightEdge", rightEdge);
            l->setAlignment(Qt::AlignRight | Qt::AlignTop);
        } else {
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        }
        setCaption(l, text);
        return l;
    };
    const QColor windowText = palette().color(QPalette::WindowText);

    LVersao = label(this, "LVersao", QString(), mappedFont(QStringLiteral("Arial"), 10, true), kWhite,
                    472, 3, 207, 16);
    LVersao->setAlignment(Qt::AlignRight | Qt::AlignTop);
    LVersao->setAttribute(Qt::WA_TranslucentBackground);

    Grupo2 = makePanel(this, "Grupo2", QRect(5, 16, 750, 421), QFrame::Raised);
    Grupo2->setFrameStyle(QFrame::WinPanel | QFrame::Raised);
    Grupo2->hide();

    // Entry section.
    AdvPanel1 = makePanel(Grupo2, "AdvPanel1", QRect(6, 6, 738, 66), QFrame::Sunken);
    AdvPanel1->setFont(panelFont);
    Label6 = label(AdvPanel1, "Label6", QStringLiteral("  Dados da Entrada"),
                   mappedFont(QStringLiteral("Segoe UI"), 9, true), kBlack, 2, 2, 734, 15);
    Label1 = label(AdvPanel1, "Label1", QStringLiteral("Cód. Entrada:"), arial8, kPanelFontColor, 7,
                   21, -1, 14);
    ECodEntrada = new QLineEdit(AdvPanel1);
    ECodEntrada->setObjectName(QStringLiteral("ECodEntrada"));
    ECodEntrada->setGeometry(7, 38, 72, 21);
    LNome = label(AdvPanel1, "LNome", QString(), arial8Bold, kBlack, 83, 42, 364, 14, -1, TextFit::Elide);
    LMontaveis = label(AdvPanel1, "LMontaveis", QString(), arial8Bold, kPanelFontColor, 0, 21, -1, 14, 447);
    Label4 = label(AdvPanel1, "Label4", QStringLiteral("Quantidade:"), arial8, kPanelFontColor, 513,
                   21, -1, 14);
    EQtdEntrada = new QLineEdit(AdvPanel1);
    EQtdEntrada->setObjectName(QStringLiteral("EQtdEntrada"));
    EQtdEntrada->setGeometry(513, 38, 76, 21);
    Label3 = label(AdvPanel1, "Label3", QStringLiteral("Data"), arial8, kPanelFontColor, 0, 21, -1,
                   14, 614);
    eData = new QDateEdit(AdvPanel1);
    eData->setObjectName(QStringLiteral("eData"));
    eData->setGeometry(592, 38, 139, 21);
    eData->setCalendarPopup(true);
    eData->setDisplayFormat(QString::fromStdString(RegionalFormats::current().qtShortDateFormat()));
    eData->setDate(QDate::currentDate());
    for (QWidget *w : {static_cast<QWidget *>(ECodEntrada), static_cast<QWidget *>(EQtdEntrada),
                       static_cast<QWidget *>(eData)}) {
        w->setFont(panelFont);
        setColors(w, kPanelFontColor);
    }

    // Component entry line.
    FlatPanel1 = makePanel(Grupo2, "FlatPanel1", QRect(6, 75, 738, 46), QFrame::Sunken);
    Label7 = label(FlatPanel1, "Label7", QStringLiteral("Código") + QString(8, QLatin1Char(' ')),
                   headingFont, kHeadingColor, 8, 5, 63, 14);
    Label8 = label(FlatPanel1, "Label8", QStringLiteral("Produto") + QString(147, QLatin1Char(' ')),
                   headingFont, kHeadingColor, 77, 5, 485, 14);
    Label9 = label(FlatPanel1, "Label9", QStringLiteral("Estoque") + QString(4, QLatin1Char(' ')),
                   headingFont, kHeadingColor, 572, 5, 57, 14);
    Label11 = label(FlatPanel1, "Label11", QStringLiteral("Qtde.") + QString(12, QLatin1Char(' ')),
                    headingFont, kHeadingColor, 644, 5, 74, 14);
    const QString flatEdit = QStringLiteral(
        "QLineEdit { border: 1px solid #808080; background: #FFFFFF; color: #000000; }");
    ECodigo = new QLineEdit(FlatPanel1);
    ECodigo->setObjectName(QStringLiteral("ECodigo"));
    ECodigo->setGeometry(7, 21, 63, 22);
    ECodigo->setFont(arial10Bold);
    ECodigo->setStyleSheet(flatEdit);
    LNome2 = label(FlatPanel1, "LNome2", QString(), arial8Bold, kRed, 75, 25, 292, 14, -1, TextFit::Elide);
    LEstoque = label(FlatPanel1, "LEstoque", QStringLiteral("0"), arial8Bold, kRed, 0, 25, -1, 14, 629);
    EQuantidade = new QLineEdit(FlatPanel1);
    EQuantidade->setObjectName(QStringLiteral("EQuantidade"));
    EQuantidade->setGeometry(643, 20, 66, 22);
    EQuantidade->setFont(arial10Bold);
    EQuantidade->setStyleSheet(flatEdit);

    // The grid of component lines.
    Grade = new DBGrid(Grupo2);
    Grade->setObjectName(QStringLiteral("Grade"));
    Grade->setGeometry(6, 125, 738, 219);
    Grade->setFont(font());
    Grade->setDataSet(&CS_Produtos);
    const int widths[] = {51, 53, 263};
    for (int c = 0; c < Grade->columnCount(); ++c) {
        Grade->setColumnReadOnly(c, Grade->columnField(c) != CS_ProdutosPedido);
        if (c < 3)
            Grade->setColumnWidth(c, widths[c]);
    }

    // Totals panel.
    Panel1 = makePanel(Grupo2, "Panel1", QRect(6, 348, 738, 41), QFrame::Sunken);
    // LLancado and LData take the texts start-up writes; their boxes reach
    // to the first rule so that those texts are never cut.
    LLancado = label(Panel1, "LLancado", QStringLiteral("Lançado:"), arial8, windowText, 8, 5, 230, 14, -1,
                     TextFit::Elide);
    LData = label(Panel1, "LData", QStringLiteral("Data:"), arial8, windowText, 27, 24, 211, 14, -1,
                  TextFit::Condense);
    Label2 = label(Panel1, "Label2", QStringLiteral("Total:"), arial8, windowText, 336, 5, -1, 14);
    Label5 = label(Panel1, "Label5", QStringLiteral("P. Pedido:"), arial8, windowText, 315, 24, -1, 14);
    const int lefts[] = {369, 435, 499, 565, 632};
    const int boxWidths[] = {61, 59, 61, 61, 61};
    QLabel **totals[] = {&LT1, &LT2, &LT3, &LT4, &LT5};
    QLabel **percents[] = {&LP1, &LP2, &LP3, &LP4, &LP5};
    static const char *totalNames[] = {"LT1", "LT2", "LT3", "LT4", "LT5"};
    static const char *percentNames[] = {"LP1", "LP2", "LP3", "LP4", "LP5"};
    // The first text of a box is a zero in the regional format that every
    // recomputation writes the box in.
    const QString zero = QString::fromStdString(RegionalFormats::current().formatFloat(kMoneyFormat, 0.0));
    for (int i = 0; i < 5; ++i) {
        *totals[i] = label(Panel1, totalNames[i], zero, arial8, kRed, lefts[i], 5, boxWidths[i], 14, -1,
                           TextFit::Condense);
        (*totals[i])->setAlignment(Qt::AlignRight | Qt::AlignTop);
        *percents[i] = label(Panel1, percentNames[i], zero, arial8, kRed, lefts[i], 24, boxWidths[i], 14,
                             -1, TextFit::Condense);
        (*percents[i])->setAlignment(Qt::AlignRight | Qt::AlignTop);
    }
    Bevel1 = makeBevel(Panel1, "Bevel1", QRect(2, 20, 723, 2), QFrame::HLine);
    QFrame **rules[] = {&Bevel2, &Bevel3, &Bevel4, &Bevel5, &Bevel6, &Bevel7};
    static const char *ruleNames[] = {"Bevel2", "Bevel3", "Bevel4", "Bevel5", "Bevel6", "Bevel7"};
    const int ruleX[] = {240, 366, 432, 497, 562, 628};
    for (int i = 0; i < 6; ++i)
        *rules[i] = makeBevel(Panel1, ruleNames[i], QRect(ruleX[i], 0, 2, 41), QFrame::VLine);

    // Buttons and line count.
    const auto button = [this](const char *name, const QString &text, QRect geometry, bool enabled) {
        auto *b = new QPushButton(text, Grupo2);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(geometry);
        b->setFont(font());
        b->setEnabled(enabled);
        b->setAutoDefault(false);
        return b;
    };
    BtExcluir2 = button("BtExcluir2", QStringLiteral("Excluir"), QRect(7, 393, 75, 21), false);
    BtLancar2 = button("BtLancar2", QStringLiteral("Baixar Zabros"), QRect(87, 393, 121, 21), false);
    BtImprimir = button("BtImprimir", QStringLiteral("Imprimir"), QRect(213, 393, 75, 21), true);
    LQtd = label(Grupo2, "LQtd", QStringLiteral("Qtd. de Itens:"), arial8Bold, kBlack, 0, 397, -1, 14,
                 397);

    // Tab order: the component line first, then the grid, the buttons and
    // the entry section, and round again.
    QWidget *order[] = {ECodigo, EQuantidade, Grade, BtExcluir2, BtLancar2,
                        BtImprimir, ECodEntrada, EQtdEntrada, eData, ECodigo};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
}

void TFormPrincipal::wireEvents()
{
    for (QWidget *w : {static_cast<QWidget *>(ECodEntrada), static_cast<QWidget *>(EQtdEntrada),
                       static_cast<QWidget *>(eData), static_cast<QWidget *>(ECodigo),
                       static_cast<QWidget *>(EQuantidade)})
        w->installEventFilter(this);

    Grade->guard = [](const std::function<void()> &fn) { return guarded(fn); };
    Grade->onKeyDown = [this](int key) { GradeKeyDown(key); };
    Grade->onKeyPress = [this](QString &text) { GradeKeyPress(text); };
    // Ctrl+Delete in the grid is the same deletion as "Excluir": asked
    // first, and the panel recomputed, or it would show lines that are gone.
    Grade->onDeleteLine = [this] { BtExcluir2Click(); };
    Grade->setCellParamsHandler([this](int recNo, const Field &field, bool highlight,
                                       QColor &background, QColor &fontColor) {
        GradeGetCellParams(recNo, field, highlight, background, fontColor);
    });

    for (QPushButton *b : {BtExcluir2, BtLancar2, BtImprimir})
        b->installEventFilter(this);
    connect(BtExcluir2, &QPushButton::clicked, this, [this] { guarded([this] { BtExcluir2Click(); }); });
    connect(BtLancar2, &QPushButton::clicked, this, [this] { guarded([this] { BtLancar2Click(); }); });
    connect(BtImprimir, &QPushButton::clicked, this, [this] { guarded([this] { BtImprimirClick(); }); });

    auto *lancamentos = new QShortcut(QKeySequence(Qt::Key_F6), this);
    lancamentos->setContext(Qt::WidgetWithChildrenShortcut);
    connect(lancamentos, &QShortcut::activated, this, [this] { guarded([this] { ShowLancamentos(); }); });
    // F7 anywhere in the window: the list becomes the entry product's composition.
    auto *composicao = new QShortcut(QKeySequence(Qt::Key_F7), this);
    composicao->setContext(Qt::WidgetWithChildrenShortcut);
    connect(composicao, &QShortcut::activated, this, [this] { guarded([this] { m_compositions->save(); }); });
    auto *baixar = new QShortcut(QKeySequence(Qt::Key_F9), this);
    baixar->setContext(Qt::WidgetWithChildrenShortcut);
    connect(baixar, &QShortcut::activated, this, [this] { guarded([this] { PostByKey(); }); });

    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && isAncestorOf(now))
            m_lastFocused = now;
    });
}

// Runs the outstanding check of EQtdEntrada at most once per exit and tells whether the focus may
// leave. With nothing outstanding it repeats the last answer, so several callers can ask about the
// same exit.
bool TFormPrincipal::settleQtdEntradaExit()
{
    if (!m_qtdEntradaCheckPending)
        return m_qtdEntradaLetGo;
    // Lowered before the check, because a message box inside it can let queued calls run, and
    // those would start the check a second time.
    m_qtdEntradaCheckPending = false;
    // Refusal is assumed first: if the check stops on an error, the answer stays false.
    m_qtdEntradaLetGo = false;
    guarded([this] { EQtdEntradaExit(); });
    return m_qtdEntradaLetGo;
}

// Returns true to swallow the event. Keys other than Enter, such as the space bar, are left to the
// button itself.
bool TFormPrincipal::buttonEvent(QWidget *button, QEvent *event)
{
    auto *b = static_cast<QPushButton *>(button);
    if (event->type() == QEvent::MouseButtonRelease && m_qtdEntradaCheckPending) {
        // The click that took the focus from EQtdEntrada waits for its
        // check: a check that keeps the focus releases the button unclicked.
        if (!settleQtdEntradaExit())
            b->setDown(false);
        // The release still reaches the button; if it was set up above, Qt finds it no longer
        // pressed and emits no click.
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    // Enter on a disabled button, or while the quantity is refused, does nothing.
    if (b->isEnabled() && settleQtdEntradaExit())
        b->click();
    // Swallowed even when no click followed, so that Enter does not travel on to the parent.
    return true;
}

bool TFormPrincipal::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == BtExcluir2 || watched == BtLancar2 || watched == BtImprimir)
        return buttonEvent(static_cast<QWidget *>(watched), event);
    if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
        if (!isControlFocusChange(static_cast<QFocusEvent *>(event)))
            return false;
        const auto enter = [this](void (TFormPrincipal::*handler)()) {
            if (!m_qtdEntradaCheckPending) {
                guarded([this, handler] { (this->*handler)(); });
                return;
            }
            // The focus comes from EQtdEntrada, whose check runs first: when
            // it keeps the focus there, this box must not react at all.
            QMetaObject::invokeMethod(
                this,
                [this, handler] {
                    if (settleQtdEntradaExit())
                        guarded([this, handler] { (this->*handler)(); });
                },
                Qt::QueuedConnection);
        };
        if (type == QEvent::FocusIn && watched == ECodEntrada)
            enter(&TFormPrincipal::ECodEntradaEnter);
        else if (type == QEvent::FocusIn && watched == ECodigo)
            enter(&TFormPrincipal::ECodigoEnter);
        else if (type == QEvent::FocusOut && watched == EQtdEntrada) {
            // The check may take the focus back or show a box: both belong
            // after the focus change has finished, not in the middle of it.
            m_qtdEntradaCheckPending = true;
            QMetaObject::invokeMethod(
                this, [this] { settleQtdEntradaExit(); }, Qt::QueuedConnection);
        }
        return false;
    }
    if (type != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (watched == eData && separatorAfterFilledPart(eData, key))
        return true;
    if (watched == eData && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
        // Tab leaves the date picker like any other control instead of
        // walking through its day, month and year.
        QWidget *target = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier)
            ? nextTabControl(eData)
            : previousTabControl(eData);
        target->setFocus(key->key() == Qt::Key_Tab ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    if (watched == ECodEntrada) {
        const int code = keyCodeOf(key);
        guarded([this, code] { ECodEntradaKeyDown(code); });
    } else if (watched == ECodigo) {
        const int code = keyCodeOf(key);
        guarded([this, code] { ECodigoKeyDown(code); });
    } else if (watched == EQuantidade) {
        const int code = keyCodeOf(key);
        guarded([this, code] { EQuantidadeKeyDown(code); });
    } else if (watched == EQtdEntrada) {
        int ch = charCodeOf(key);
        if (ch >= 0) {
            guarded([this, &ch] { EQtdEntradaKeyPress(ch); });
            return ch == 0;
        }
    } else if (watched == eData) {
        int ch = charCodeOf(key);
        if (ch >= 0) {
            guarded([this, &ch] { eDataKeyPress(ch); });
            return ch == 0;
        }
    }
    return false;
}

QSize TFormPrincipal::minimumSizeHint() const
{
    // The panel whole, centred as the start-up centres it, with the margins
    // it was made with.
    return {2 * 5 + Grupo2->width(), Grupo2->y() + Grupo2->height() + 5};
}

void TFormPrincipal::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Before the start-up has shown it the panel stays where it was made.
    if (Grupo2 && !Grupo2->isHidden())
        Grupo2->move(width() / 2 - Grupo2->width() / 2, Grupo2->y());
}

void TFormPrincipal::closeEvent(QCloseEvent *event)
{
    // The database is disconnected before the close is accepted, since accepting it leads to the
    // window's deletion.
    FormClose();
    event->accept();
}

// --- Creation, closing and errors ------------------------------------------------

void TFormPrincipal::FormCreate()
{
    // The token identifies this registration; the destructor needs it to remove the handler again.
    m_errorHandlerToken = installApplicationErrorHandler([this](const std::exception &e) { AppException(e); });
}

void TFormPrincipal::FormClose()
{
    // A failing disconnect is reported, and the close goes on all the same.
    guarded([this] { AIBQuor.setConnected(false); });
    // Has its own guard, apart from the disconnect, so that a failure in one does not skip the
    // other. The host is told after the database has been released.
    if (onHostClosed)
        guarded([this] { onHostClosed(); });
}

QWidget *TFormPrincipal::activeControl() const
{
    // A window the module opens (the postings list) is a child of this one
    // across a window boundary, which isAncestorOf does not cross.
    QWidget *focus = QApplication::focusWidget();
    // Climbs through parents, windows included, but returns the focused widget itself, not the
    // ancestor that matched.
    for (const QWidget *w = focus; w; w = w->parentWidget())
        if (w == this)
            return focus;
    // Can be null when no control here has had the focus yet; AppException then logs an empty
    // name.
    return m_lastFocused.data();
}

void TFormPrincipal::AppException(const std::exception &e)
{
    // Read before a message box can open, as the box would take the focus away from the control
    // that failed.
    const QWidget *active = activeControl();
    const std::string activeName = active ? active->objectName().toStdString() : std::string();
    const std::string message = e.what();

    // A true result means the error has been dealt with, so it is neither logged nor shown again.
    if (TranslateNullFieldError(message))
        return;
    // Recognised by the word in the message text, in lower case. Dropping the connection ends the
    // transactions open on it, so the operator can start over on a fresh one.
    if (message.find("deadlock") != std::string::npos) {
        AIBQuor.setConnected(false);
        AIBQuor.setConnected(true);
        // Without a word the operator would take the interrupted action for done.
        dialogs().information("A operação foi interrompida por outro usuário. Repita a operação.");
        return;
    }
    // Logged before the box opens, so the record does not wait for the operator to answer.
    WriteErrorLog(message, errorClassName(e), windowTitle().toStdString(), activeName);
    dialogs().information(message + "\r\r" + "Para mais informações fale com o Administrador do Sistema");
}

void TFormPrincipal::WriteErrorLog(const std::string &message, const std::string &className,
                                   const std::string &caption, const std::string &activeControl)
{
    appendErrorLogRecord(message, className, caption, activeControl);
}

// --- Small handlers of the screen -------------------------------------------------

QWidget *TFormPrincipal::nextTabControl(QWidget *from) const
{
    // Qt's focus chain is a ring, so the walk stops on coming back to the start. Controls that are
    // disabled, hidden or outside this window are passed over, as are those with a focus proxy,
    // such as the edit line inside the date picker.
    for (QWidget *w = from->nextInFocusChain(); w && w != from; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && w->isEnabled() && w->isVisibleTo(const_cast<TFormPrincipal *>(this))
            && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            return w;
    }
    // With no other control to go to, the focus stays where it is.
    return from;
}

QWidget *TFormPrincipal::previousTabControl(QWidget *from) const
{
    // The same walk and the same tests as nextTabControl, in the opposite direction.
    for (QWidget *w = from->previousInFocusChain(); w && w != from; w = w->previousInFocusChain()) {
        if (isAncestorOf(w) && w->isEnabled() && w->isVisibleTo(const_cast<TFormPrincipal *>(this))
            && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            return w;
    }
    return from;
}

// Going back to the entry code withdraws deletion and posting. Returning from a message box does
// not, as the filter drops such focus events.
void TFormPrincipal::ECodEntradaEnter()
{
    BtExcluir2->setEnabled(false);
    BtLancar2->setEnabled(false);
}

// Each arrival starts a new component line with both boxes blank, so code that puts the focus here
// must have read them first.
void TFormPrincipal::ECodigoEnter()
{
    ECodigo->clear();
    EQuantidade->clear();
}

void TFormPrincipal::EQtdEntradaExit()
{
    m_qtdEntradaLetGo = false;
    const std::string text = textOf(EQtdEntrada);
    if (text.empty()) {
        focusControl(EQtdEntrada);
        return;
    }
    if (strToInt(text) < 1) {
        dialogs().information("Quantidade inválida.");
        focusControl(EQtdEntrada);
        return;
    }
    m_qtdEntradaLetGo = true;
    // A list about to start may be filled from the entry product's composition.
    if (CS_Produtos.isEmpty() || m_listPosted)
        m_compositions->offerLoad();
}

void TFormPrincipal::EQtdEntradaKeyPress(int &key)
{
    if (key == 13) {
        // Moving the focus triggers FocusOut, and with it the quantity check; a refused quantity
        // brings the focus back here.
        nextTabControl(EQtdEntrada)->setFocus(Qt::TabFocusReason);
        key = 0;
    }
}

void TFormPrincipal::eDataKeyPress(int &key)
{
    if (key == 13)
        focusControl(ECodigo);
}

void TFormPrincipal::ShowLancamentos()
{
    FormLancamentos form(AIBQuor, OperatorName, this);
    form.showReport = showReport ? [this](TQrZabros &report) { showReport(report); }
                                 : std::function<void(TQrZabros &)>();
    // Postings made before the database had the postings table carry no
    // key: there is nothing to list, print again or reverse.
    if (m_posting.hasPostingsTable())
        form.LoadLancamentos();
    else
        form.ShowNoPostings();
    form.exec();
    // A reversal there has given the stock back.
    refreshShownStock();
    m_compositions->refreshBuildable();
}

void TFormPrincipal::PostByKey()
{
    if (!BtLancar2->isEnabled())
        return;
    // Leaving the entry quantity for the button is what checks it when the
    // button is clicked; the key makes the same check first.
    if (QApplication::focusWidget() == EQtdEntrada) {
        m_qtdEntradaCheckPending = true;
        if (!settleQtdEntradaExit())
            return;
    }
    BtLancar2->click();
}

void TFormPrincipal::GradeKeyDown(int key)
{
    // Enter posts a line only while it is being edited; the post then runs CS_ProdutosAfterPost.
    if (key == 13 && CS_Produtos.state() == DataSetState::Edit)
        CS_Produtos.post();
}

void TFormPrincipal::GradeKeyPress(QString &text)
{
    // Changes the typed text in place before the grid uses it, so a lower-case a is entered as A.
    text = QString::fromStdString(upperCp1252(text.toStdString()));
}

void TFormPrincipal::GradeGetCellParams(int recNo, const Field &, bool highlight, QColor &background,
                                        QColor &fontColor)
{
    // Rows alternate by record number: 1 is grey, 2 is white, 3 is grey again. A highlighted row
    // replaces both colours; otherwise the font colour is left as the grid passed it.
    background = (recNo % 2 == 1) ? k3DLight : kWhite;
    if (highlight) {
        background = kHighlight;
        fontColor = kWhite;
    }
}

} // namespace zabros
