/*
 * Shows the stored versions of one product's composition in a modal dialog, makes an older one
 * current again or deletes the composition. The versions come from the Compositions object handed
 * in and are copied into CS_Versoes, which feeds the grid and which the handlers read. The
 * constructor builds the window without reading anything, so LoadVersoes has to run before there
 * are rows to show. The dialog observes its own dataset: a reload or a move to another row ends in
 * followCurrentRow, which refreshes the item text and the "Tornar atual" button.
 */
#include "FormComposicao.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "Compositions.h"
#include "EventGuard.h"
#include "platform/DBGrid.h"
#include "platform/Dialogs.h"
#include "platform/Field.h"
#include "platform/FontMap.h"
#include "platform/KeyCode.h"
#include "platform/RegionalFormats.h"

namespace zabros {

FormComposicao::FormComposicao(Compositions &compositions, std::int32_t entry, std::string product,
                               QWidget *parent)
    : QDialog(parent),
      CS_Versoes("CS_Versoes"),
      m_compositions(compositions),
      m_entry(entry),
      m_product(std::move(product))
{
    setObjectName(QStringLiteral("FormComposicao"));
    setWindowTitle(QStringLiteral("Versões da composição"));
    setModal(true);
    setFont(mappedFont(QStringLiteral("Arial"), 8));

    // A field added without a label is hidden from the grid but stays readable by name. Atual and
    // Linhas are such fields: they carry what followCurrentRow and the click handler need from the
    // row.
    const auto add = [this](const char *name, FieldType type, int size, const char *label) {
        Field &f = CS_Versoes.addField(name, type, size);
        f.setObjectName(CS_Versoes.name() + name);
        if (label)
            f.setDisplayLabel(label);
        else
            f.setVisible(false);
        f.setReadOnly(true);
    };
    add("Versao", FieldType::Integer, 0, "Versão");
    add("Data", FieldType::String, 20, "Data");
    add("Operador", FieldType::String, 31, "Operador");
    add("Itens", FieldType::Integer, 0, "Itens");
    add("Situacao", FieldType::String, 40, "Situação");
    add("Atual", FieldType::Integer, 0, nullptr);
    add("Linhas", FieldType::String, 1000, nullptr);
    CS_Versoes.createDataSet();

    resize(520, 320);
    LProduto = new QLabel(QString::fromStdString(m_product), this);
    LProduto->setObjectName(QStringLiteral("LProduto"));
    LProduto->setGeometry(8, 6, 504, 16);
    LProduto->setFont(mappedFont(QStringLiteral("Arial"), 8, true));

    GradeVersoes = new DBGrid(this);
    GradeVersoes->setObjectName(QStringLiteral("GradeVersoes"));
    GradeVersoes->setGeometry(8, 26, 504, 232);
    GradeVersoes->setFont(font());
    GradeVersoes->setDataSet(&CS_Versoes);
    GradeVersoes->setSelectionBehavior(QAbstractItemView::SelectRows);
    GradeVersoes->setSelectionMode(QAbstractItemView::SingleSelection);
    GradeVersoes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the grid for the buttons instead of walking through the cells; the setTabOrder
    // calls further down close the ring.
    GradeVersoes->setTabKeyNavigation(false);
    // Matched by position with the labelled fields in the order they were added: Versao 50, Data
    // 112, Operador 90, Itens 42, Situacao 160. A field inserted among them needs its width at the
    // same place here.
    const int widths[] = {50, 112, 90, 42, 160};
    for (int c = 0; c < GradeVersoes->columnCount() && c < int(std::size(widths)); ++c) {
        GradeVersoes->setColumnReadOnly(c, true);
        GradeVersoes->setColumnWidth(c, widths[c]);
    }
    GradeVersoes->horizontalHeader()->setStretchLastSection(true);
    StyleGridTitles(*GradeVersoes);
    GradeVersoes->guard = [](const std::function<void()> &fn) { return guarded(fn); };
    GradeVersoes->installEventFilter(this);

    LItens = new QLabel(this);
    LItens->setObjectName(QStringLiteral("LItens"));
    LItens->setGeometry(8, 262, 504, 24);
    LItens->setTextFormat(Qt::PlainText);
    LItens->setWordWrap(true);
    LItens->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    const auto button = [this](const char *name, const QString &text, QRect geometry) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(geometry);
        b->setFont(font());
        b->setAutoDefault(true);
        return b;
    };
    BtTornarAtual = button("BtTornarAtual", QStringLiteral("Tornar atual"), QRect(8, 290, 90, 23));
    BtExcluirComposicao =
        button("BtExcluirComposicao", QStringLiteral("Excluir"), QRect(104, 290, 90, 23));
    connect(BtTornarAtual, &QPushButton::clicked, this,
            [this] { guarded([this] { BtTornarAtualClick(); }); });
    connect(BtExcluirComposicao, &QPushButton::clicked, this,
            [this] { guarded([this] { BtExcluirComposicaoClick(); }); });
    setTabOrder(GradeVersoes, BtTornarAtual);
    setTabOrder(BtTornarAtual, BtExcluirComposicao);
    setTabOrder(BtExcluirComposicao, GradeVersoes);
    // Registered last, because followCurrentRow writes to the button and the label created above.
    CS_Versoes.addObserver(this);
}

// Members are destroyed before the QDialog base deletes its child widgets, so the grid outlives
// CS_Versoes. Both links are cut here, while the dataset is still whole.
FormComposicao::~FormComposicao()
{
    CS_Versoes.removeObserver(this);
    GradeVersoes->setDataSet(nullptr);
}

// Enter and Escape are taken before the grid sees them. Returning true also keeps Enter from going
// on to the dialog, where it could press a default button as well.
bool FormComposicao::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == GradeVersoes && event->type() == QEvent::KeyPress) {
        const int code = keyCodeOf(static_cast<QKeyEvent *>(event));
        if (code == 13) {
            guarded([this] { BtTornarAtualClick(); });
            return true;
        }
        if (code == 27) {
            reject();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FormComposicao::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    activateWindow();
    GradeVersoes->setFocus(Qt::ActiveWindowFocusReason);
}

void FormComposicao::LoadVersoes()
{
    // Read before the dataset is touched: if this throws, the rows already shown stay as they are.
    const std::vector<Compositions::Version> versions = m_compositions.versions(m_entry);
    const RegionalFormats &formats = RegionalFormats::current();
    m_hasCurrent = false;
    CS_Versoes.disableControls();
    CS_Versoes.createDataSet();
    for (const Compositions::Version &v : versions) {
        // With equalTo 2 the text is "Atual, igual à v2" for the current version and "Igual à v2"
        // for another one. An equalTo of 0 means no equal version and adds nothing.
        std::string situation = v.current ? "Atual" : "";
        if (v.equalTo != 0)
            situation += std::string(situation.empty() ? "Igual" : ", igual") + " à v" +
                         std::to_string(v.equalTo);
        m_hasCurrent = m_hasCurrent || v.current;
        CS_Versoes.append();
        CS_Versoes.fieldByName("Versao").setAsInteger(v.number);
        CS_Versoes.fieldByName("Data").setAsString(formats.formatDateTime(v.createdAt));
        CS_Versoes.fieldByName("Operador").setAsString(v.createdBy);
        CS_Versoes.fieldByName("Itens").setAsInteger(static_cast<std::int32_t>(v.lines.size()));
        std::string lines;
        for (const auto &[code, quantity] : v.lines)
            lines += (lines.empty() ? "" : ", ") + std::to_string(code) + " × " +
                     std::to_string(quantity);
        CS_Versoes.fieldByName("Linhas").setAsString(lines);
        CS_Versoes.fieldByName("Situacao").setAsString(situation);
        CS_Versoes.fieldByName("Atual").setAsInteger(v.current ? 1 : 0);
        CS_Versoes.post();
    }
    // Appending leaves the last row current. The versions come newest first, so row 1 is the
    // newest, and BtTornarAtualClick counts on that after its reload.
    if (!CS_Versoes.isEmpty())
        CS_Versoes.setRecNo(1);
    CS_Versoes.enableControls();
    BtExcluirComposicao->setEnabled(m_hasCurrent);
    // Called directly so that the label and the button are right even if the fill brought no
    // notification, as may happen with an empty list.
    followCurrentRow();
}

void FormComposicao::followCurrentRow()
{
    if (!BtTornarAtual)
        return;
    const bool any = CS_Versoes.active() && !CS_Versoes.isEmpty();
    BtTornarAtual->setEnabled(any && CS_Versoes.fieldByName("Atual").asInteger() == 0);
    LItens->setText(any ? QStringLiteral("Itens: ") +
                              QString::fromStdString(CS_Versoes.fieldByName("Linhas").asString())
                        : QString());
}

// Enter in the grid comes here without regard to the button's enabled state, so the empty list and
// the version that is already current are checked again.
void FormComposicao::BtTornarAtualClick()
{
    if (CS_Versoes.isEmpty())
        return;
    const std::int32_t number = CS_Versoes.fieldByName("Versao").asInteger();
    if (CS_Versoes.fieldByName("Atual").asInteger() != 0) {
        dialogs().information("A versão " + std::to_string(number) + " já é a atual.");
        return;
    }
    if (!dialogs().confirm("Tornar atual a versão " + std::to_string(number) +
                           " da composição de " + m_product +
                           "? Ela é gravada como uma nova versão."))
        return;
    // A false result ends the click with no message from this dialog and no reload.
    if (!m_compositions.makeCurrent(m_entry, number))
        return;
    LoadVersoes();
    // The reload has put the newest version on the current row, and that is the one just written.
    // If it is 6 and the user chose 2, the message reads "Versão 6 gravada, igual à versão 2".
    const std::int32_t made =
        CS_Versoes.isEmpty() ? 0 : CS_Versoes.fieldByName("Versao").asInteger();
    dialogs().information("Versão " + std::to_string(made) + " gravada, igual à versão " +
                          std::to_string(number) + ". É a composição atual.");
}

// Works on the entry's composition as a whole, whichever row is current. The reload afterwards
// sets m_hasCurrent anew and with it the state of this button.
void FormComposicao::BtExcluirComposicaoClick()
{
    if (!m_hasCurrent)
        return;
    // As before versions, a deletion asks with No as the default.
    if (!dialogs().confirmNo("Excluir a composição cadastrada de " + m_product + "?"))
        return;
    if (!m_compositions.deleteCurrent(m_entry))
        return;
    LoadVersoes();
    dialogs().information("Composição excluída.");
}

}  // namespace zabros
