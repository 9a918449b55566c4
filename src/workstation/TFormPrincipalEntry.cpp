// Item entry, the cost figures of a line and the totals panel.
#include "TFormPrincipal.h"

#include "Compositions.h"

#include "platform/Dialogs.h"
#include "platform/Field.h"
#include "platform/FocusSelection.h"
#include "platform/RegionalFormats.h"
#include "platform/Variant.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace zabros {

namespace {

/// Suspends a dataset's display for a scope, so that the grid neither
/// repaints nor scrolls during a walk and is resumed however the walk ends.
class DisplaySuspension
{
public:
    explicit DisplaySuspension(DataSet &ds) : m_ds(ds) { m_ds.disableControls(); }
    ~DisplaySuspension() { m_ds.enableControls(); }
    DisplaySuspension(const DisplaySuspension &) = delete;
    DisplaySuspension &operator=(const DisplaySuspension &) = delete;

private:
    DataSet &m_ds;
};

std::string column(DataSet &ds, const char *name)
{
    return ds.fieldByName(name).asString();
}

/// "NOME FABRICANTE TIPO COR", as the labels show a product.
std::string labelDescription(DataSet &product)
{
    return column(product, "NOME") + " " + column(product, "FABRICANTE") + " " + column(product, "TIPO")
        + " " + column(product, "COR");
}

/// "NOME FABRICANTE - TIPO COR", as a line of the list describes it.
std::string lineDescription(DataSet &product)
{
    return column(product, "NOME") + " " + column(product, "FABRICANTE") + " - "
        + column(product, "TIPO") + " " + column(product, "COR");
}

std::string textOf(const QLineEdit *edit)
{
    return edit->text().toStdString();
}

} // namespace

void TFormPrincipal::runReading(TKavuIBQuery &query, TKavuIBTransaction &transaction, std::int32_t code)
{
    // A composition being loaded has read what its lines need all at once.
    if (m_compositions && m_compositions->serveReading(query, code))
        return;
    transaction.setActive(false);
    transaction.setActive(true);
    query.close();
    query.params()[0].setAsInteger(code);
    query.Open();
}

bool TFormPrincipal::isZorvanCompany()
{
    const Field *name = Qry_Empresa.findField("NOME_RAZAO");
    if (!name || !Qry_Empresa.active())
        return false;
    return name->asString().find("ZORVAN") != std::string::npos;
}

void TFormPrincipal::writeCostFigures(const std::function<double()> &base)
{
    // Column times base, then divided by 100: the order of the operations
    // decides the last digit of the stored double.
    CS_ProdutosVlr_IPI->setAsFloat(Qry_Calculo.fieldByName("IPI").asFloat() * base() / 100);
    CS_ProdutosVlr_Fin->setAsFloat(Qry_Calculo.fieldByName("VLR_FINANCEIRO").asFloat() * base() / 100);
    CS_ProdutosVlr_Frete->setAsFloat(Qry_Calculo.fieldByName("FRETE").asFloat() * base() / 100);
    CS_ProdutosVlr_ICME->setAsFloat(Qry_Calculo.fieldByName("ICM_ENTRADA").asFloat() * base() / 100);
}

void TFormPrincipal::ECodEntradaKeyDown(int key)
{
    if (key != 13)
        return;
    lookUpEntryProduct(true);
}

bool TFormPrincipal::lookUpEntryProduct(bool moveFocus)
{
    m_lookedUpEntry.clear();
    setCaption(LMontaveis, QString());
    const auto refuse = [this](const char *message) {
        dialogs().information(message);
        focusControl(ECodEntrada);
        return false;
    };
    const std::string text = textOf(ECodEntrada);
    if (text.empty())
        return refuse("Produto da entrada obrigatório.");
    const std::int32_t code = strToInt(text);
    if (code == 0)
        return refuse("Produto da entrada obrigatório.");
    if (code >= 5000000)
        return refuse("Produto inválido...");
    runReading(Qry_Produtos, Tr_Produtos, code);
    if (!(Qry_Produtos.recordCount() > 0))
        return refuse("Código inválido.");
    setCaption(LNome, QString::fromStdString(labelDescription(Qry_Produtos)));
    m_lookedUpEntry = text;
    m_compositions->showBuildable();
    if (moveFocus)
        focusControl(EQtdEntrada);
    return true;
}

void TFormPrincipal::ECodigoKeyDown(int key)
{
    if (key != 13)
        return;
    const LineRefusal refusal = lookUpComponent(strToInt(textOf(ECodigo)));
    if (refusal.reason == LineRefusal::Reason::NotFound) {
        dialogs().information("Código inválido.");
        focusControl(ECodigo);
        return;
    }
    if (refusal.reason == LineRefusal::Reason::OutOfRange) {
        dialogs().information("Produto inválido...");
        focusControl(ECodigo);
        return;
    }
    focusControl(EQuantidade);
}

LineRefusal TFormPrincipal::lookUpComponent(std::int32_t code)
{
    // The database read comes first: a code out of range that no product
    // has is "not found", not "out of range".
    runReading(Qry_Produtos, Tr_Produtos, code);
    if (!(Qry_Produtos.recordCount() > 0))
        return {LineRefusal::Reason::NotFound};
    if (code >= 5000000)
        return {LineRefusal::Reason::OutOfRange};
    setCaption(LNome2, QString::fromStdString(labelDescription(Qry_Produtos)));
    const Field &stock = Qry_Produtos.fieldByName("ESTOQUE_ATUAL");
    setCaption(LEstoque, stock.isNull() ? QString() : QString::number(stock.asInteger()));
    m_shownComponent = code;
    return {};
}

void TFormPrincipal::startNewAssembly()
{
    {
        DisplaySuspension suspension(CS_Produtos);
        while (!CS_Produtos.isEmpty()) {
            CS_Produtos.first();
            CS_Produtos.deleteRecord();
        }
    }
    m_listPosted = false;
    m_compositions->forgetLoad();
    RecalcTotals();
}

std::map<std::int32_t, std::int64_t> TFormPrincipal::listTakes() const
{
    std::map<std::int32_t, std::int64_t> takes;
    // The lines of a posted assembly have left the stock already.
    if (m_listPosted)
        return takes;
    const int codigo = CS_ProdutosCodigo->index();
    const int quantidade = CS_ProdutosQuantidade->index();
    for (int row = 0; row < CS_Produtos.viewRowCount(); ++row) {
        const Variant c = CS_Produtos.viewValue(row, codigo);
        if (!c.isEmptyOrNull())
            takes[c.toInt32()] += CS_Produtos.viewValue(row, quantidade).toInt32();
    }
    return takes;
}

void TFormPrincipal::EQuantidadeKeyDown(int key)
{
    if (key == 27) {
        focusControl(ECodigo);
        return;
    }
    if (key != 13)
        return;
    if (EQuantidade->text().isEmpty()) {
        focusControl(EQuantidade);
        return;
    }
    const std::int32_t quantity = strToInt(textOf(EQuantidade));
    const std::int32_t code = strToInt(textOf(ECodigo));
    const LineRefusal refusal = addComponentLine(code, quantity);
    if (refusal.reason == LineRefusal::Reason::StockShort) {
        std::string message = "Estoque maior do que o necessário.";
        // The quantity alone would pass: say what the list already takes.
        const std::int64_t listed = refusal.needed - quantity;
        if (listed != 0 && quantity <= refusal.stock)
            message += "\r" + std::to_string(code) + " " + labelDescription(Qry_Produtos) + ": estoque "
                + std::to_string(refusal.stock) + ", já na lista " + std::to_string(listed) + ", pedido "
                + std::to_string(quantity);
        dialogs().information(message);
    }
    if (refusal) {
        focusControl(EQuantidade);
        return;
    }
    focusControl(ECodigo);
}

LineRefusal TFormPrincipal::addComponentLine(std::int32_t code, std::int32_t quantity)
{
    const std::int32_t stock = Qry_Produtos.active() && Qry_Produtos.recordCount() > 0
        ? Qry_Produtos.fieldByName("ESTOQUE_ATUAL").asInteger()
        : 0;

    // The stock must cover this line together with the lines of the same
    // product already in the list (lines of a posted assembly are leaving).
    std::int64_t listed = 0;
    if (!m_listPosted && CS_Produtos.viewRowCount() > 0) {
        const int codigo = CS_ProdutosCodigo->index();
        const int quantidade = CS_ProdutosQuantidade->index();
        for (int row = 0; row < CS_Produtos.viewRowCount(); ++row) {
            const Variant c = CS_Produtos.viewValue(row, codigo);
            if (!c.isEmptyOrNull() && c.toInt32() == code)
                listed += CS_Produtos.viewValue(row, quantidade).toInt32();
        }
    }
    if (stock < quantity + listed)
        return {LineRefusal::Reason::StockShort, stock, quantity + listed};
    if (quantity == 0)
        return {LineRefusal::Reason::ZeroQuantity};

    runReading(Qry_Calculo, Tr_Calculo, code);
    if (m_listPosted)
        startNewAssembly();

    // A line is added whole or not at all: a failure while it is written
    // takes the pending line away, so that the list, the buttons and a
    // repeated scan all see the lines as they were.
    struct PendingLine {
        DataSet &list;
        ~PendingLine()
        {
            if (list.state() == DataSetState::Insert)
                list.cancel();
        }
    } pending{CS_Produtos};
    struct CostSheetOfNewLine {
        std::optional<std::int32_t> &held;
        ~CostSheetOfNewLine() { held.reset(); }
    } costSheet{m_costSheetOfNewLine};
    m_costSheetOfNewLine = code;
    CS_Produtos.append();
    CS_ProdutosCodigo->setAsInteger(code);
    CS_ProdutosQuantidade->setAsInteger(quantity);
    CS_ProdutosNome->setAsString(lineDescription(Qry_Produtos));
    CS_ProdutosNome_Produto->setAsString(column(Qry_Produtos, "NOME"));
    // Codigo is written first: writing Pedido recomputes the figures for it.
    CS_ProdutosPedido->setAsFloat(Qry_Calculo.fieldByName("PEDIDO").asFloat());
    writeCostFigures([this] { return Qry_Calculo.fieldByName("PEDIDO").asFloat(); });
    CS_Produtos.post();
    RecalcTotals();

    BtExcluir2->setEnabled(true);
    BtLancar2->setEnabled(true);
    m_compositions->listChanged(code);
    return {};
}

void TFormPrincipal::BtExcluir2Click()
{
    if (!dialogs().confirm("Deseja realmente excluir essa entrada?")) {
        Grade->setFocus(Qt::OtherFocusReason);
        return;
    }
    const std::int32_t code = CS_Produtos.isEmpty() ? 0 : CS_ProdutosCodigo->asInteger();
    CS_Produtos.deleteRecord();
    RecalcTotals();
    m_compositions->listChanged(code);
    focusControl(ECodigo);
}

void TFormPrincipal::RecalcTotals()
{
    double t[5] = {0, 0, 0, 0, 0};
    double p[5] = {0, 0, 0, 0, 0};
    {
        DisplaySuspension suspension(CS_Produtos);
        Field *fields[5] = {CS_ProdutosPedido, CS_ProdutosVlr_IPI, CS_ProdutosVlr_Fin,
                            CS_ProdutosVlr_Frete, CS_ProdutosVlr_ICME};
        CS_Produtos.first();
        while (!CS_Produtos.eof()) {
            for (int k = 0; k < 5; ++k)
                t[k] += fields[k]->asFloat();
            CS_Produtos.next();
        }
    }
    const int count = CS_Produtos.recordCount();
    if (count > 0) {
        p[0] = t[0];
        // With no order-price total there is nothing to relate the figures
        // to: the percentages stay 0 instead of dividing by zero.
        if (t[0] != 0) {
            for (int k = 1; k < 5; ++k)
                p[k] = t[k] * 100 / t[0];
        }
    }

    for (int k = 0; k < 5; ++k) {
        m_panelFigures[k] = t[k];
        m_panelFigures[5 + k] = p[k];
    }
    const RegionalFormats &formats = RegionalFormats::current();
    setCaption(LQtd, QStringLiteral("Qtd. de Itens: ") + QString::number(count));
    QLabel *totals[5] = {LT1, LT2, LT3, LT4, LT5};
    QLabel *percents[5] = {LP1, LP2, LP3, LP4, LP5};
    for (int k = 0; k < 5; ++k)
        setCaption(totals[k], QString::fromStdString(formats.formatFloat(k == 0 ? kMoneyFormat : kFigureFormat, t[k])));
    for (int k = 0; k < 5; ++k)
        setCaption(percents[k], QString::fromStdString(formats.formatFloat(kMoneyFormat, p[k])));
}

void TFormPrincipal::CS_ProdutosPedidoChange(Field &)
{
    const std::int32_t code = CS_ProdutosCodigo->asInteger();
    // A new line's own write of Pedido: the sheet was read for it just now.
    if (!(m_costSheetOfNewLine == code && Qry_Calculo.active()))
        runReading(Qry_Calculo, Tr_Calculo, code);
    writeCostFigures([this] { return CS_ProdutosPedido->asFloat(); });
    LastChangedCode = code;
}

void TFormPrincipal::CS_ProdutosAfterPost(DataSet &)
{
    if (isZorvanCompany())
        RecalcTotals();
    CS_Produtos.locate("Codigo", Variant(LastChangedCode));
}

} // namespace zabros
