// Posting an assembly and printing the exit report.
#include "TFormPrincipal.h"

#include "Compositions.h"
#include "TQrZabros.h"

#include "dataaccess/TQuorAppDataSet.h"
#include "platform/Dialogs.h"
#include "platform/Error.h"
#include "platform/Field.h"
#include "platform/Variant.h"

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <array>
#include <cstdio>
#include <map>
#include <optional>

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
/// The posting's row, with the entry product's last arrival as `found` and
/// `foundDate` give it (read by subselects in one transaction, where the row
/// goes first; written in as read beforehand on the road where it goes
/// last) and the paper as the screen showed it.
std::vector<std::string> montagemLines(const std::string &found, const std::string &foundDate)
{
    return {
        "INSERT INTO MONTAGENS",
        "(CHAVE, DATA, CODPRO, QUANT, USUARIO, LINHAS, QTDADE_CHEGADA_ANTES, ULTIMA_CHEGADA_ANTES, ULTIMA_CHEGADA,",
        " DESCRICAO, LANCADO, DATA_TEXTO, TOTAL_PEDIDO, TOTAL_IPI, TOTAL_FIN, TOTAL_FRETE, TOTAL_ICME,",
        " PERC_PEDIDO, PERC_IPI, PERC_FIN, PERC_FRETE, PERC_ICME, COMPOSICAO_VERSAO, COMPOSICAO_ALTERADA)",
        " VALUES",
        "(:XCHAVE, CURRENT_TIMESTAMP, :XCODPRO, :XQUANT, :XUSUARIO, :XLINHAS, " + found + ", " + foundDate + ",",
        " :XULTIMA_CHEGADA, :XDESCRICAO, :XLANCADO, :XDATA_TEXTO, :XTOTAL_PEDIDO, :XTOTAL_IPI, :XTOTAL_FIN,",
        " :XTOTAL_FRETE, :XTOTAL_ICME, :XPERC_PEDIDO, :XPERC_IPI, :XPERC_FIN, :XPERC_FRETE, :XPERC_ICME,",
        " :XCOMPOSICAO_VERSAO, :XCOMPOSICAO_ALTERADA)",
    };
}
const std::vector<std::string> kIncluirMontagem =
    montagemLines("(SELECT QTDADE_CHEGADA FROM PRODUTOS WHERE CODIGO = :XCODPRO_QTDADE)",
                  "(SELECT ULTIMA_CHEGADA FROM PRODUTOS WHERE CODIGO = :XCODPRO_DATA)");
const std::vector<std::string> kIncluirMontagemItem = {
    "INSERT INTO MONTAGENS_ITENS",
    "(CHAVE, SEQ, CODPRO, DESCRICAO, QUANT, PEDIDO, VLR_IPI, VLR_FIN, VLR_FRETE, VLR_ICME, NOME)",
    " VALUES",
    "(:XCHAVE, :XSEQ, :XCODPRO, :XDESCRICAO, :XQUANT, :XPEDIDO, :XVLR_IPI, :XVLR_FIN, :XVLR_FRETE,",
    " :XVLR_ICME, :XNOME)",
};

/// The lengths of the text columns a posting writes, to cut what the screen
/// holds by characters (never inside one) to what its column takes.
constexpr std::size_t kUsuarioLength = 31;
constexpr std::size_t kNomeLength = 30;
constexpr std::size_t kLineDescriptionLength = 100;
constexpr std::size_t kEntryDescriptionLength = 96;
constexpr std::size_t kLancadoLength = 72;
constexpr std::size_t kDataTextoLength = 40;

std::int32_t intOf(const QLineEdit *edit)
{
    return strToInt(edit->text().toStdString());
}

/// A value read from PRODUTOS as SQL text: NULL, a number, or a date.
std::string integerLiteral(const Variant &v)
{
    return v.isEmptyOrNull() ? std::string("NULL") : std::to_string(v.toInt64());
}

std::string dateLiteral(const Variant &v)
{
    if (v.isEmptyOrNull())
        return "NULL";
    const DateTime::Parts p = v.toDateTime().parts();
    char text[32];
    std::snprintf(text, sizeof text, "CAST('%04d-%02d-%02d' AS DATE)", p.year, p.month, p.day);
    return text;
}

} // namespace

PostingPlan TFormPrincipal::assemblyPlan(bool keyed)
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
    const V user = V::text(AssemblyPosting::cut(OperatorName, kUsuarioLength));

    PostingPlan plan;
    if (keyed) {
        const std::string header = std::to_string(entryCode) + "|" + std::to_string(entryQuantity) + "|"
                                   + std::to_string(exitDate.days()) + "|" + OperatorName;
        plan.key = m_postingKey.keyFor(CS_Produtos, header);
    }
    // An entry product that has gone since its lookup would take its
    // components for nothing.
    plan.mustExist.push_back(entryCode);

    plan.statements.push_back({&Qry_Entrada,
                               {V::integer(entryQuantity), V::integer(entryQuantity), V::dateTime(today),
                                V::integer(entryCode)}});
    PostingStatement entryRecord{keyed ? &m_posting.query("Qry_IncluirEntradaChave", kIncluirEntradaChave)
                                       : &Qry_IncluirEntrada,
                                 {V::dateTime(today), V::integer(entryCode),
                                  V::text("ENTRADA DE MONTAGEM(SAIDA)"), V::integer(entryQuantity), user}};
    if (keyed)
        entryRecord.values.push_back(V::text(plan.key));
    plan.statements.push_back(std::move(entryRecord));

    TKavuIBQuery *exitRecord =
        keyed ? &m_posting.query("Qry_IncluirSaidaChave", kIncluirSaidaChave) : &Qry_IncluirSaida;
    TKavuIBQuery *item = keyed ? &m_posting.query("Qry_IncluirMontagemItem", kIncluirMontagemItem) : nullptr;
    std::vector<PostingStatement> items;
    std::map<std::int32_t, std::size_t> guardIndex;
    std::vector<std::int32_t> changed = {entryCode};

    // The list's display is not suspended, so the grid's current row follows
    // the walk.
    CS_Produtos.first();
    int seq = 0;
    while (!CS_Produtos.eof()) {
        const std::int32_t code = CS_ProdutosCodigo->asInteger();
        const std::int32_t quantity = CS_ProdutosQuantidade->asInteger();
        const std::string name = AssemblyPosting::cut(CS_ProdutosNome_Produto->asString(), kNomeLength);
        ++seq;
        changed.push_back(code);
        plan.statements.push_back({&Qry_SaidaEstoque, {V::integer(quantity), V::integer(code)}});
        PostingStatement exit{exitRecord,
                              {V::dateTime(exitDate), V::integer(code), V::text(name), V::integer(quantity),
                               V::floating(0), user, V::integer(entryCode), V::integer(entryQuantity)}};
        if (keyed)
            exit.values.push_back(V::text(plan.key));
        plan.statements.push_back(std::move(exit));
        if (keyed)
            items.push_back({item,
                             {V::text(plan.key), V::integer(seq), V::integer(code),
                              V::text(AssemblyPosting::cut(CS_ProdutosNome->asString(), kLineDescriptionLength)),
                              V::integer(quantity), V::floating(CS_ProdutosPedido->asFloat()),
                              V::floating(CS_ProdutosVlr_IPI->asFloat()), V::floating(CS_ProdutosVlr_Fin->asFloat()),
                              V::floating(CS_ProdutosVlr_Frete->asFloat()),
                              V::floating(CS_ProdutosVlr_ICME->asFloat()), V::text(name)}});

        auto [at, added] = guardIndex.emplace(code, plan.guard.size());
        if (added)
            plan.guard.push_back({code, CS_ProdutosNome->asString(), 0, 0});
        plan.guard[at->second].needed += quantity;
        CS_Produtos.next();
    }
    for (PostingStatement &s : items)
        plan.statements.push_back(std::move(s));
    plan.rowLocks = m_posting.rowLocks(changed);

    if (keyed) {
        // The posting's row counts the lines the walk wrote, and keeps the
        // paper as "Imprimir" prints it now.
        std::vector<PostingValue> head = {V::text(plan.key), V::integer(entryCode), V::integer(entryQuantity), user,
                                          V::integer(seq)};
        std::vector<PostingValue> paper = {
            V::dateTime(today),
            V::text(AssemblyPosting::cut(LNome->text().toStdString(), kEntryDescriptionLength)),
            V::text(AssemblyPosting::cut(LLancado->text().toStdString(), kLancadoLength)),
            V::text(AssemblyPosting::cut(LData->text().toStdString(), kDataTextoLength))};
        for (double figure : m_panelFigures)
            paper.push_back(V::floating(figure));
        // The composition the list was loaded from, and whether it was
        // changed since; both null for a list keyed by hand.
        const std::optional<Compositions::PostingOrigin> origin =
            m_compositions->postingOrigin(entryCode, entryQuantity);
        const V none{FieldType::Integer, Variant::null()};
        paper.push_back(origin ? V::integer(origin->version) : none);
        paper.push_back(origin ? V::integer(origin->changed ? 1 : 0) : none);

        std::vector<PostingValue> values = head;
        values.push_back(V::integer(entryCode));
        values.push_back(V::integer(entryCode));
        values.insert(values.end(), paper.begin(), paper.end());
        plan.keyRow = {&m_posting.query("Qry_IncluirMontagem", kIncluirMontagem), std::move(values)};

        plan.keyRowOneByOne = [this, head, paper, entryCode](const DataPacket &products) {
            Variant found = Variant::null();
            Variant foundDate = Variant::null();
            for (std::size_t r = 0; r < products.rows.size(); ++r) {
                const auto row = products.rows[r];
                if (row.size() >= 8 && !row[0].isEmptyOrNull() && row[0].toInt64() == entryCode) {
                    found = row[6];
                    foundDate = row[7];
                }
            }
            std::vector<PostingValue> values = head;
            values.insert(values.end(), paper.begin(), paper.end());
            return PostingStatement{&m_posting.query("Qry_IncluirMontagemAvulsa",
                                                     montagemLines(integerLiteral(found), dateLiteral(foundDate))),
                                    std::move(values)};
        };
    }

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
    // The entry product posted is the one looked up: a code typed over it
    // without Enter is looked up now, with the lookup's own refusals.
    const std::string entryText = ECodEntrada->text().toStdString();
    if ((entryText.empty() || entryText != m_lookedUpEntry) && !lookUpEntryProduct(false))
        return;
    m_posting.onPostingsTableMissing = [this](const std::string &message) {
        const QWidget *active = activeControl();
        WriteErrorLog(message, "PostingsTableMissing", windowTitle().toStdString(),
                      active ? active->objectName().toStdString() : std::string());
    };

    // The whole assembly is one transaction, in direct mode and at the
    // gateway alike: a failure anywhere leaves the database as it was, and
    // the key makes a retry of a posting whose answer was lost harmless.
    bool keyed = m_posting.postingsTableMayExist();
    PostingResult result;
    try {
        result = m_posting.run(assemblyPlan(keyed));
        if (result.outcome == PostingResult::Outcome::NoPostingsTable) {
            keyed = false;
            result = m_posting.run(assemblyPlan(false));
        }
    } catch (const UnconfirmedBatchError &e) {
        refreshShownStock();
        const QWidget *active = activeControl();
        WriteErrorLog(std::string(e.what()) + "\nResposta do WebServer: " + e.answerStart(), e.className(),
                      windowTitle().toStdString(), active ? active->objectName().toStdString() : std::string());
        // The list and the buttons stay: the operator checks and repeats.
        dialogs().information(
            "O WebServer não confirmou o lançamento (" + e.reason() + "). O lançamento pode não ter sido feito: "
            + (keyed ? std::string("confira-o em \"Montagens lançadas\" (F6) e, se ele não estiver lá, repita-o; "
                                   "repetido, ele não é lançado duas vezes.")
                     : std::string("confira o estoque dos produtos antes de repeti-lo, pois sem a tabela MONTAGENS "
                                   "um lançamento repetido é lançado de novo.")));
        return;
    }
    if (result.outcome != PostingResult::Outcome::Refused && result.outcome != PostingResult::Outcome::NoBatchRoute
        && result.outcome != PostingResult::Outcome::NoPostingsTable)
        refreshShownStock();
    switch (result.outcome) {
    case PostingResult::Outcome::Posted:
    case PostingResult::Outcome::AlreadyPosted:
        break;
    case PostingResult::Outcome::StockShort:
        // The list and the buttons stay, so the operator can change the
        // lines and post again.
        dialogs().information(AssemblyPosting::shortageMessage(result.shortages));
        return;
    case PostingResult::Outcome::ProductMissing:
        dialogs().information("Produto da entrada "
                              + std::to_string(result.missing.empty() ? 0 : result.missing.front())
                              + " não encontrado. Nenhuma entrada foi lançada.");
        return;
    case PostingResult::Outcome::Refused:
    case PostingResult::Outcome::NoBatchRoute:
    case PostingResult::Outcome::NoPostingsTable:
        throw Error("Lançamento recusado sem motivo conhecido.");
    }
    m_postingKey.spend();
    m_listPosted = true;

    if (isZorvanCompany())
        RecalcTotals();
    dialogs().information("Entradas lançadas com sucesso.");
    BtLancar2->setEnabled(false);
    BtExcluir2->setEnabled(false);
    // Last, once the posting is done on the screen too: the figure of the
    // stock the posting took, read again.
    m_compositions->refreshBuildable();
}

void TFormPrincipal::refreshShownStock()
{
    if (!m_shownComponent)
        return;
    QString shown;
    try {
        const DataPacket rows =
            m_posting.select("SELECT ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO = " + std::to_string(*m_shownComponent));
        if (!rows.rows.empty() && !rows.rows[0].empty() && !rows.rows[0][0].isEmptyOrNull())
            shown = QString::number(rows.rows[0][0].toInt64());
    } catch (const std::exception &) {
        // A stock that cannot be read is not shown at all: the figure from
        // before the posting is no longer true.
    }
    setCaption(LEstoque, shown);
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
