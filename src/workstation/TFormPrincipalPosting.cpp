// Posting an assembly and printing the exit report.
#include "TFormPrincipal.h"

#include "TQrZabros.h"

#include "platform/Dialogs.h"
#include "platform/Field.h"
#include "platform/Variant.h"

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <array>
#include <map>

namespace zabros {

namespace {

// The history records of a posting that has a key carry it, so that the
// posting's rows can be found (and reversed) together.
const std::vector<std::string> kIncluirEntradaChave = {
    "INSERT INTO ENTRADAS",
    "(DATA, CODPRO, OBS, QUANT, USUARIO, CHAVE_MONTAGEM)",
    " VALUES",
    "(:XDATA, :XCODPRO, :XOBS, :XQUANT, :XUSUARIO, :XCHAVE)",
};
const std::vector<std::string> kIncluirSaidaChave = {
    "INSERT INTO ZABROS",
    "(DATA, CODPRO, DESCRICAO, QUANT, CUSTO_SAIDA, USUARIO, PRO_ENTRADA, QUANT_ENTRADA, CHAVE_MONTAGEM)",
    " VALUES",
    "(:XDATA, :XCODPRO, :XDESCRICAO, :XQUANT, :XCUSTO_SAIDA, :XUSUARIO, :XPRO_ENTRADA, :XQUANT_ENTRADA,",
    " :XCHAVE)",
};
const std::vector<std::string> kIncluirMontagem = {
    "INSERT INTO MONTAGENS",
    "(CHAVE, DATA, CODPRO, QUANT, USUARIO, LINHAS)",
    " VALUES",
    "(:XCHAVE, CURRENT_TIMESTAMP, :XCODPRO, :XQUANT, :XUSUARIO, :XLINHAS)",
};
const std::vector<std::string> kIncluirMontagemItem = {
    "INSERT INTO MONTAGENS_ITENS",
    "(CHAVE, SEQ, CODPRO, DESCRICAO, QUANT, PEDIDO, VLR_IPI, VLR_FIN, VLR_FRETE, VLR_ICME)",
    " VALUES",
    "(:XCHAVE, :XSEQ, :XCODPRO, :XDESCRICAO, :XQUANT, :XPEDIDO, :XVLR_IPI, :XVLR_FIN, :XVLR_FRETE,",
    " :XVLR_ICME)",
};

std::int32_t intOf(const QLineEdit *edit)
{
    return strToInt(edit->text().toStdString());
}

} // namespace

PostingPlan TFormPrincipal::assemblyPlan()
{
    using V = PostingValue;
    // Converted first: a box text that is no number stops the posting
    // before anything is sent.
    const std::int32_t entryCode = intOf(ECodEntrada);
    const std::int32_t entryQuantity = intOf(EQtdEntrada);
    const DateTime today = DateTime::today();
    // The picker holds a date only: the exit date has no time of day.
    const QDate picked = eData->date();
    const DateTime exitDate = DateTime::fromDate(picked.year(), picked.month(), picked.day());

    PostingPlan plan;
    if (m_posting.hasPostingsTable()) {
        const std::string header = std::to_string(entryCode) + "|" + std::to_string(entryQuantity) + "|"
                                   + std::to_string(exitDate.days()) + "|" + OperatorName;
        plan.key = m_postingKey.keyFor(CS_Produtos, header);
        plan.keyRow = {&m_posting.query("Qry_IncluirMontagem", kIncluirMontagem),
                       {V::text(plan.key), V::integer(entryCode), V::integer(entryQuantity),
                        V::text(OperatorName), V::integer(CS_Produtos.recordCount())}};
    }
    const bool keyed = !plan.key.empty();

    plan.statements.push_back({&Qry_Entrada,
                               {V::integer(entryQuantity), V::integer(entryQuantity), V::dateTime(today),
                                V::integer(entryCode)}});
    PostingStatement entryRecord{keyed ? &m_posting.query("Qry_IncluirEntradaChave", kIncluirEntradaChave)
                                       : &Qry_IncluirEntrada,
                                 {V::dateTime(today), V::integer(entryCode),
                                  V::text("ENTRADA DE MONTAGEM(SAIDA)"), V::integer(entryQuantity),
                                  V::text(OperatorName)}};
    if (keyed)
        entryRecord.values.push_back(V::text(plan.key));
    plan.statements.push_back(std::move(entryRecord));

    TKavuIBQuery *exitRecord =
        keyed ? &m_posting.query("Qry_IncluirSaidaChave", kIncluirSaidaChave) : &Qry_IncluirSaida;
    TKavuIBQuery *item = keyed ? &m_posting.query("Qry_IncluirMontagemItem", kIncluirMontagemItem) : nullptr;
    std::vector<PostingStatement> items;
    std::map<std::int32_t, std::size_t> guardIndex;

    // The list's display is not suspended, so the grid's current row follows
    // the walk.
    CS_Produtos.first();
    int seq = 0;
    while (!CS_Produtos.eof()) {
        const std::int32_t code = CS_ProdutosCodigo->asInteger();
        const std::int32_t quantity = CS_ProdutosQuantidade->asInteger();
        plan.statements.push_back({&Qry_SaidaEstoque, {V::integer(quantity), V::integer(code)}});
        PostingStatement exit{exitRecord,
                              {V::dateTime(exitDate), V::integer(code),
                               V::text(CS_ProdutosNome_Produto->asString()), V::integer(quantity),
                               V::floating(0), V::text(OperatorName), V::integer(entryCode),
                               V::integer(entryQuantity)}};
        if (keyed)
            exit.values.push_back(V::text(plan.key));
        plan.statements.push_back(std::move(exit));
        if (keyed)
            items.push_back({item,
                             {V::text(plan.key), V::integer(++seq), V::integer(code),
                              V::text(CS_ProdutosNome->asString()), V::integer(quantity),
                              V::floating(CS_ProdutosPedido->asFloat()), V::floating(CS_ProdutosVlr_IPI->asFloat()),
                              V::floating(CS_ProdutosVlr_Fin->asFloat()),
                              V::floating(CS_ProdutosVlr_Frete->asFloat()),
                              V::floating(CS_ProdutosVlr_ICME->asFloat())}});

        auto [at, added] = guardIndex.emplace(code, plan.guard.size());
        if (added)
            plan.guard.push_back({code, CS_ProdutosNome->asString(), 0, 0});
        plan.guard[at->second].needed += quantity;
        CS_Produtos.next();
    }
    for (PostingStatement &s : items)
        plan.statements.push_back(std::move(s));

    // What the assembly adds to a product that is also one of its own
    // components counts against what it takes; a product it does not lower
    // in the end cannot be driven below zero by it.
    std::vector<StockTake> lowered;
    for (StockTake &take : plan.guard) {
        take.net = take.needed - (take.code == entryCode ? entryQuantity : 0);
        if (take.net > 0)
            lowered.push_back(std::move(take));
    }
    plan.guard = std::move(lowered);
    return plan;
}

void TFormPrincipal::BtLancar2Click()
{
    // An assembly of nothing would only raise the entry product's stock
    // from nothing.
    if (CS_Produtos.isEmpty()) {
        dialogs().information("Nenhum item para lançar.");
        return;
    }
    m_posting.onPostingsTableMissing = [this](const std::string &message) {
        const QWidget *active = activeControl();
        WriteErrorLog(message, "PostingsTableMissing", windowTitle().toStdString(),
                      active ? active->objectName().toStdString() : std::string());
    };

    // The whole assembly is one transaction, in direct mode and at the
    // gateway alike: a failure anywhere leaves the database as it was, and
    // the key makes a retry of a posting whose answer was lost harmless.
    const PostingResult result = m_posting.run(assemblyPlan());
    if (result.outcome == PostingResult::Outcome::StockShort) {
        // The list and the buttons stay, so the operator can change the
        // lines and post again.
        dialogs().information(AssemblyPosting::shortageMessage(result.shortages));
        return;
    }
    m_postingKey.spend();
    m_listPosted = true;

    if (isZorvanCompany())
        RecalcTotals();
    dialogs().information("Entradas lançadas com sucesso.");
    BtLancar2->setEnabled(false);
    BtExcluir2->setEnabled(false);
}

void TFormPrincipal::BtImprimirClick()
{
    if (isZorvanCompany())
        RecalcTotals();

    const std::array<std::pair<const char *, QString>, 15> copies = {{
        {"QrCodigo", ECodEntrada->text()},
        {"QrQuant", EQtdEntrada->text()},
        {"QrProduto", LNome->text()},
        {"QrLancado", LLancado->text()},
        {"QrData", LData->text()},
        {"QrT1", LT1->text()},
        {"QrT2", LT2->text()},
        {"QrT3", LT3->text()},
        {"QrT4", LT4->text()},
        {"QrT5", LT5->text()},
        {"QrP1", LP1->text()},
        {"QrP2", LP2->text()},
        {"QrP3", LP3->text()},
        {"QrP4", LP4->text()},
        {"QrP5", LP5->text()},
    }};
    for (const auto &[element, text] : copies)
        QrZabros->setElementText(QString::fromLatin1(element), text);

    if (showReport)
        showReport(*QrZabros);
    // Building the pages walks the list to its end; the last line stays current.
    if (!CS_Produtos.isEmpty())
        CS_Produtos.last();
}

} // namespace zabros
