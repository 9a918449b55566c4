/*
 * Stores the components that make one unit of an entry product, numbers each stored state as a
 * version, and works out how many units the stock allows. Reads run in Tr_Composicoes, restarted
 * for each one; changes go through write() and commit() in Tr_SalvarComposicao, so a replacement
 * lands whole or not at all. Loading multiplies the stored items by the entry quantity and adds
 * them to the window's list as component lines; while m_loading is set, the window's product and
 * cost sheet queries are answered from packets read beforehand. Once m_offering is cleared,
 * neither the offer nor the figure is shown again.
 */
#include "Compositions.h"

#include "FormComposicao.h"
#include "ProductText.h"
#include "TFormPrincipal.h"
#include "UpgradeScript.h"

#include "dataaccess/TKavuIBDatabase.h"
#include "platform/Dialogs.h"
#include "platform/Error.h"
#include "platform/Field.h"
#include "platform/Variant.h"

#include <QLineEdit>

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

namespace zabros {

namespace {

// hasTables() compares this count with 4, the number of names listed here, so a table added to the
// list needs the other number changed with it.
const std::vector<std::string> kTabelas = {
    "SELECT COUNT(*) AS N FROM RDB$RELATIONS",
    "WHERE RDB$RELATION_NAME IN ('COMPOSICOES', 'COMPOSICOES_ITENS', 'COMPOSICOES_VERSOES', 'COMPOSICOES_VERSOES_ITENS')",
};

// The entry product of F7, whether it has a composition, how many versions
// it has had and the number its next one gets, in one read.
const std::vector<std::string> kComposicaoEntrada = {
    "SELECT P.NOME, P.FABRICANTE, P.TIPO, P.COR,",
    "(SELECT COUNT(*) FROM COMPOSICOES C WHERE C.CODIGO_ENTRADA = P.CODIGO) AS TEM,",
    "(SELECT COUNT(*) FROM COMPOSICOES_VERSOES V WHERE V.CODIGO_ENTRADA = P.CODIGO) AS VERSOES,",
    "(SELECT COALESCE(MAX(V.VERSAO), 0) + 1 FROM COMPOSICOES_VERSOES V WHERE V.CODIGO_ENTRADA = P.CODIGO) AS PROXIMA",
    "FROM PRODUTOS P",
    "WHERE P.CODIGO = :XCODIGO",
};

// The items of the stored (newest) version with the product columns the
// component lookup reads (null for a component no longer in PRODUTOS), in
// the order they were saved: the load, and "Montáveis", from one read.
const std::vector<std::string> kComposicaoItens = {
    "SELECT I.ORDEM, I.CODIGO AS COMPONENTE, I.QUANTIDADE, C.VERSAO,",
    "P.CODIGO, P.CODIGO_REFERENCIA, P.ESTOQUE_ATUAL, P.NOME, P.FABRICANTE, P.TIPO, P.COR",
    "FROM COMPOSICOES C",
    "JOIN COMPOSICOES_ITENS I ON I.CODIGO_ENTRADA = C.CODIGO_ENTRADA",
    "LEFT JOIN PRODUTOS P ON P.CODIGO = I.CODIGO",
    "WHERE C.CODIGO_ENTRADA = :XCODIGO",
    "ORDER BY I.ORDEM",
};
// Positions in the select list of kComposicaoItens, counted from 0: ORDEM, COMPONENTE, QUANTIDADE,
// then VERSAO at 3. The product columns follow as one unbroken run to the end of the row, which
// offerLoad() relies on when it cuts them out as a packet of their own.
constexpr std::size_t kVersionColumn = 3;
constexpr std::size_t kFirstProductColumn = Compositions::kItemsProductColumn;

// The cost sheets of every item, whole, as the line's own read gets them.
const std::vector<std::string> kComposicaoCalculo = {
    "SELECT * FROM CALCULO",
    "WHERE CODIGO IN (SELECT CODIGO FROM COMPOSICOES_ITENS WHERE CODIGO_ENTRADA = :XCODIGO)",
};

// The two deletes leave the version tables alone, so the history outlives both a replacement and a
// deletion.
const std::vector<std::string> kExcluirItens = {
    "DELETE FROM COMPOSICOES_ITENS WHERE CODIGO_ENTRADA = :XCODIGO",
};
const std::vector<std::string> kExcluirComposicao = {
    "DELETE FROM COMPOSICOES WHERE CODIGO_ENTRADA = :XCODIGO",
};
// The stored composition is the product's next version; the versions of a
// composition deleted since go on counting.
const std::vector<std::string> kIncluirComposicao = {
    "INSERT INTO COMPOSICOES (CODIGO_ENTRADA, ALTERADO_EM, ALTERADO_POR, VERSAO)",
    "VALUES (:XCODIGO, CURRENT_TIMESTAMP, :XUSUARIO,",
    " (SELECT COALESCE(MAX(V.VERSAO), 0) + 1 FROM COMPOSICOES_VERSOES V WHERE V.CODIGO_ENTRADA = :XCODIGO_VERSAO))",
};
// XORDEM is counted from 1 by write() in the order of the items it is given, and the reads sort by
// it, so a composition comes back in the order it was saved.
const std::vector<std::string> kIncluirItem = {
    "INSERT INTO COMPOSICOES_ITENS (CODIGO_ENTRADA, ORDEM, CODIGO, QUANTIDADE)",
    "VALUES (:XCODIGO, :XORDEM, :XCOMPONENTE, :XQUANTIDADE)",
};
// The version row and its items, copied from what the same transaction has
// just stored, so that they cannot differ from it.
const std::vector<std::string> kIncluirVersao = {
    "INSERT INTO COMPOSICOES_VERSOES (CODIGO_ENTRADA, VERSAO, CRIADA_EM, CRIADA_POR, IGUAL_A)",
    "SELECT CODIGO_ENTRADA, VERSAO, ALTERADO_EM, ALTERADO_POR, CAST(:XIGUAL_A AS INTEGER)",
    "FROM COMPOSICOES WHERE CODIGO_ENTRADA = :XCODIGO",
};
// Takes the version number from the COMPOSICOES row and the lines from COMPOSICOES_ITENS, so it
// must run after both have been filled in the same transaction; run earlier, it would copy
// nothing.
const std::vector<std::string> kIncluirItensVersao = {
    "INSERT INTO COMPOSICOES_VERSOES_ITENS (CODIGO_ENTRADA, VERSAO, ORDEM, CODIGO, QUANTIDADE)",
    "SELECT I.CODIGO_ENTRADA, C.VERSAO, I.ORDEM, I.CODIGO, I.QUANTIDADE",
    "FROM COMPOSICOES_ITENS I JOIN COMPOSICOES C ON C.CODIGO_ENTRADA = I.CODIGO_ENTRADA",
    "WHERE I.CODIGO_ENTRADA = :XCODIGO",
};
// Fills the current items from an older version, keeping its ORDEM values. The version's own rows
// are only read.
const std::vector<std::string> kCopiarVersao = {
    "INSERT INTO COMPOSICOES_ITENS (CODIGO_ENTRADA, ORDEM, CODIGO, QUANTIDADE)",
    "SELECT CODIGO_ENTRADA, ORDEM, CODIGO, QUANTIDADE FROM COMPOSICOES_VERSOES_ITENS",
    "WHERE CODIGO_ENTRADA = :XCODIGO AND VERSAO = :XVERSAO",
};
// Every version with its items, one row per item (a version without items
// has one row with them null), newest first: the whole window in one read.
const std::vector<std::string> kVersoes = {
    "SELECT V.VERSAO, V.CRIADA_EM, V.CRIADA_POR, V.IGUAL_A,",
    "(SELECT C.VERSAO FROM COMPOSICOES C WHERE C.CODIGO_ENTRADA = V.CODIGO_ENTRADA) AS ATUAL,",
    "I.CODIGO, I.QUANTIDADE",
    "FROM COMPOSICOES_VERSOES V",
    "LEFT JOIN COMPOSICOES_VERSOES_ITENS I ON I.CODIGO_ENTRADA = V.CODIGO_ENTRADA AND I.VERSAO = V.VERSAO",
    "WHERE V.CODIGO_ENTRADA = :XCODIGO",
    "ORDER BY V.VERSAO DESC, I.ORDEM",
};

/// A gateway without the batch route would run the statements one by one,
/// each committed alone: a composition half replaced is worse than none.
struct NoBatchRoute {
};

const char *const kNoBatchRouteMessage = "O WebServer não aceita lotes: a composição não foi gravada, para que não "
                                         "fique pela metade. Atualize o WebServer.";

// Reads a number from an entry field; text that strToInt rejects gives no value instead of an
// exception, so callers can treat a half-typed field as "nothing entered yet".
std::optional<std::int32_t> integerOf(const QLineEdit *edit)
{
    try {
        return strToInt(edit->text().toStdString());
    } catch (const ConvertError &) {
        // Not a number: no entry product or quantity to speak of.
        return std::nullopt;
    }
}


// The code followed by the description, or the code alone when the description is empty, so that
// no trailing space reaches a message.
std::string named(std::int32_t code, const std::string &description)
{
    return description.empty() ? std::to_string(code) : std::to_string(code) + " " + description;
}

// Ties a query to its database, transaction and text once, in the constructor; afterwards only its
// parameters change. The transaction given here decides whether a statement belongs to the reads
// or to the all-or-nothing write.
void bind(TKavuIBQuery &query, TKavuIBDatabase &database, TKavuIBTransaction &transaction,
          const std::vector<std::string> &lines)
{
    query.setDatabase(&database);
    query.setTransaction(&transaction);
    query.setSQL(lines);
}

} // namespace

// Every SELECT is bound to Tr_Composicoes and every statement that changes something to
// Tr_SalvarComposicao. Keep that split: read() ends and restarts its transaction each time, which
// would cut a write in two if they shared one.
Compositions::Compositions(TFormPrincipal &window)
    : m_window(window), Qry_Tabelas("Qry_Tabelas"), Qry_ComposicaoEntrada("Qry_ComposicaoEntrada"),
      Qry_ComposicaoItens("Qry_ComposicaoItens"), Qry_ComposicaoCalculo("Qry_ComposicaoCalculo"),
      Qry_ExcluirItens("Qry_ExcluirItens"), Qry_ExcluirComposicao("Qry_ExcluirComposicao"),
      Qry_IncluirComposicao("Qry_IncluirComposicao"), Qry_IncluirItem("Qry_IncluirItem"),
      Qry_IncluirVersao("Qry_IncluirVersao"), Qry_IncluirItensVersao("Qry_IncluirItensVersao"),
      Qry_CopiarVersao("Qry_CopiarVersao"), Qry_Versoes("Qry_Versoes")
{
    TKavuIBDatabase &db = m_window.AIBQuor;
    Tr_Composicoes.setObjectName("Tr_Composicoes");
    Tr_Composicoes.setDefaultDatabase(&db);
    Tr_SalvarComposicao.setObjectName("Tr_SalvarComposicao");
    Tr_SalvarComposicao.setDefaultDatabase(&db);
    bind(Qry_Tabelas, db, Tr_Composicoes, kTabelas);
    bind(Qry_ComposicaoEntrada, db, Tr_Composicoes, kComposicaoEntrada);
    bind(Qry_ComposicaoItens, db, Tr_Composicoes, kComposicaoItens);
    bind(Qry_ComposicaoCalculo, db, Tr_Composicoes, kComposicaoCalculo);
    bind(Qry_ExcluirItens, db, Tr_SalvarComposicao, kExcluirItens);
    bind(Qry_ExcluirComposicao, db, Tr_SalvarComposicao, kExcluirComposicao);
    bind(Qry_IncluirComposicao, db, Tr_SalvarComposicao, kIncluirComposicao);
    bind(Qry_IncluirItem, db, Tr_SalvarComposicao, kIncluirItem);
    bind(Qry_IncluirVersao, db, Tr_SalvarComposicao, kIncluirVersao);
    bind(Qry_IncluirItensVersao, db, Tr_SalvarComposicao, kIncluirItensVersao);
    bind(Qry_CopiarVersao, db, Tr_SalvarComposicao, kCopiarVersao);
    bind(Qry_Versoes, db, Tr_Composicoes, kVersoes);
}

Compositions::~Compositions() = default;

std::string Compositions::missingTablesMessage()
{
    return "Este banco de dados não tem as tabelas de composições (COMPOSICOES, COMPOSICOES_ITENS e as suas versões, "
           "COMPOSICOES_VERSOES e COMPOSICOES_VERSOES_ITENS). "
           "Para criá-las, execute "
        + upgradeScriptPath() + " com o nome do banco de dados.";
}

// Gives out the text of the items read. Whoever runs it can pass the rows to buildableFrom(),
// which expects the component code in column 1 and the quantity in column 2.
const std::vector<std::string> &Compositions::itemsStatement()
{
    return kComposicaoItens;
}

std::string Compositions::loadQuestion(std::int64_t buildable)
{
    return "Este produto tem composição cadastrada (montáveis: " + std::to_string(buildable)
        + "). Carregar os itens?";
}

// Finds how many whole units the scarcest component allows, after deducting what `takes` already
// claims by component code. Say component 10 has lines of 2 and 1, stock 10 and 1 taken: (10 - 1)
// / 3 gives 3. If component 20 needs 4 from a stock of 10 with none taken, it gives 2, and the
// result is 2. With no items, or only items that take nothing, the result is 0.
std::int64_t Compositions::buildableFrom(const DataPacket &items, const std::map<std::int32_t, std::int64_t> &takes,
                                         std::size_t productColumn)
{
    // Lines of one component are taken together, as the stock guard takes them.
    std::map<std::int32_t, std::pair<std::int64_t, std::int64_t>> perComponent; // quantity, stock; stock -1: missing
    for (const auto &row : items.rows) {
        const std::int32_t code = row[1].toInt32();
        auto &[quantity, stock] = perComponent[code];
        quantity += row[2].toInt64();
        // A null product code means the left join found no product, marked here as stock -1; a
        // product whose stock is null counts as having 0. ESTOQUE_ATUAL is expected two columns
        // after the product's code.
        const Variant &found = row[productColumn];
        const Variant &onHand = row[productColumn + 2];
        stock = found.isEmptyOrNull() ? -1 : (onHand.isEmptyOrNull() ? 0 : onHand.toInt64());
    }
    std::optional<std::int64_t> least;
    for (const auto &[code, item] : perComponent) {
        const auto &[quantity, stock] = item;
        // A component the kit gives back rather than takes limits nothing.
        if (quantity <= 0)
            continue;
        // One needed component that is gone from PRODUTOS makes the whole kit impossible, whatever
        // the others allow.
        if (stock < 0)
            return 0;
        const auto taken = takes.find(code);
        const std::int64_t left = stock - (taken == takes.end() ? 0 : taken->second);
        // The test for zero or less keeps the figure from going negative when the list already
        // takes more than the stock holds. Otherwise integer division drops the part of a unit
        // that cannot be built: 11 left at 4 each gives 2.
        const std::int64_t units = left <= 0 ? 0 : left / quantity;
        least = least ? std::min(*least, units) : units;
    }
    return least.value_or(0);
}

// Runs one SELECT in a transaction started for it, so that it sees what has been committed since
// the previous read. The rows are copied out before the query is closed. `code` goes into the
// first parameter and is ignored by a statement without parameters, which is why hasTables() can
// pass 0.
DataPacket Compositions::read(TKavuIBQuery &query, std::int32_t code)
{
    Tr_Composicoes.setActive(false);
    Tr_Composicoes.setActive(true);
    query.close();
    if (!query.params().empty())
        query.params()[0].setAsInteger(code);
    query.Open();
    DataPacket rows = query.data();
    query.close();
    return rows;
}

// Remembers only a positive answer. While the tables are missing each call looks again, so tables
// created in the meantime are noticed by the next save() without reopening the window.
bool Compositions::hasTables()
{
    if (!m_hasTables) {
        const DataPacket rows = read(Qry_Tabelas, 0);
        // The versions came later: compositions without them are not read,
        // since every statement here reads or writes the version.
        m_hasTables = !rows.rows.empty() && !rows.rows[0].empty() && rows.rows[0][0].toInt64() == 4;
    }
    return m_hasTables;
}

// Gives the entry product only when the code lies between 1 and 4999999, the quantity is at least
// 1 and the code exists in PRODUTOS. Callers may therefore divide by the quantity without checking
// it.
std::optional<Compositions::EntryProduct> Compositions::entryProduct()
{
    const std::optional<std::int32_t> code = integerOf(m_window.ECodEntrada);
    const std::optional<std::int32_t> quantity = integerOf(m_window.EQtdEntrada);
    if (!code || *code <= 0 || *code >= 5000000 || !quantity || *quantity < 1)
        return std::nullopt;
    const DataPacket rows = read(Qry_ComposicaoEntrada, *code);
    if (rows.rows.empty())
        return std::nullopt;
    EntryProduct entry;
    entry.code = *code;
    entry.quantity = *quantity;
    entry.description = productText(rows.rows[0], 0);
    // Columns 0 to 3 of kComposicaoEntrada make up the description; TEM, VERSOES and PROXIMA
    // follow at 4, 5 and 6. PROXIMA serves the message after a save, while the number stored is
    // worked out by the insert itself.
    entry.hasComposition = rows.rows[0][4].toInt64() > 0;
    entry.versions = rows.rows[0][5].toInt32();
    entry.nextVersion = rows.rows[0][6].toInt32();
    return entry;
}

// Commits what write() has run, and raises NoBatchRoute when the transaction is about to fall back
// to sending its statements one by one. Any failure is passed on to the caller after the rollback
// below.
void Compositions::commit()
{
    Tr_SalvarComposicao.beforeStatementByStatement = [] { throw NoBatchRoute{}; };
    // Clears the hook however the commit ends, by return or by exception, so that it applies to
    // this commit alone.
    struct ForgetHook {
        TKavuIBTransaction &t;
        ~ForgetHook() { t.beforeStatementByStatement = nullptr; }
    } forgetHook{Tr_SalvarComposicao};
    try {
        Tr_SalvarComposicao.Commit();
    } catch (...) {
        // In gateway mode the rollback is made whatever active() says; in direct mode only if the
        // failed commit has left the transaction open.
        if (m_window.AIBQuor.gatewayMode() || Tr_SalvarComposicao.active())
            Tr_SalvarComposicao.Rollback();
        throw;
    }
}

// Replaces the stored composition of `entry` in one transaction, in one of three ways: from
// `items`, with a new version; from version `equalTo`, also as a new version; or, with no items
// and `equalTo` 0, by the two deletes alone, which removes the composition. The order matters: the
// header row takes its number from the existing versions, the version row copies the header, and
// the version's items copy the current items, so they come last.
void Compositions::write(std::int32_t entry, const std::vector<std::pair<std::int32_t, std::int32_t>> &items,
                         std::int32_t equalTo)
{
    // Runs a statement whose last parameter is the entry code. A statement added here must keep
    // that order, with any other parameters before it, filled by `more`.
    const auto run = [entry](TKavuIBQuery &q, const std::function<void(Params &)> &more = {}) {
        q.close();
        Params &p = q.params();
        p[p.size() - 1].setAsInteger(entry);
        if (more)
            more(p);
        q.ExecSQL();
    };
    // Ends whatever transaction may still be open, so that the statements below start in one that
    // holds nothing else.
    Tr_SalvarComposicao.setActive(false);
    Tr_SalvarComposicao.StartTransaction();
    try {
        run(Qry_ExcluirItens);
        run(Qry_ExcluirComposicao);
        if (!items.empty() || equalTo != 0) {
            Qry_IncluirComposicao.close();
            Params &header = Qry_IncluirComposicao.params();
            header[0].setAsInteger(entry);
            header[1].setAsString(m_window.OperatorName);
            // The entry code is needed twice, for the row itself and for the subquery that finds
            // the next version, under two parameter names and so at two positions.
            header[2].setAsInteger(entry);
            Qry_IncluirComposicao.ExecSQL();
            // Null for a version saved from a list.
            run(Qry_IncluirVersao, [equalTo](Params &p) {
                // The type is set explicitly because the value may be null, and a null does not
                // show by itself that an integer is meant.
                p[0].setDataType(FieldType::Integer);
                p[0].setValue(equalTo != 0 ? Variant(equalTo) : Variant::null());
            });
        }
        if (equalTo != 0) {
            Qry_CopiarVersao.close();
            Qry_CopiarVersao.params()[0].setAsInteger(entry);
            Qry_CopiarVersao.params()[1].setAsInteger(equalTo);
            Qry_CopiarVersao.ExecSQL();
        }
        std::int32_t ordem = 0;
        for (const auto &[component, quantity] : items) {
            Qry_IncluirItem.close();
            Params &p = Qry_IncluirItem.params();
            p[0].setAsInteger(entry);
            p[1].setAsInteger(++ordem);
            p[2].setAsInteger(component);
            p[3].setAsInteger(quantity);
            Qry_IncluirItem.ExecSQL();
        }
        if (!items.empty() || equalTo != 0)
            run(Qry_IncluirItensVersao);
    } catch (...) {
        // Covers failures while the statements are being run; commit() stands outside this block
        // and does its own rollback.
        Tr_SalvarComposicao.Rollback();
        throw;
    }
    commit();
}

// Turns the list on the screen into a composition for one unit, by dividing each line by the entry
// quantity. With an empty list it opens the versions instead, provided there is a composition or a
// history to show. All checks and the question about replacing come before write(), so every
// refusal here leaves the stored composition as it was.
void Compositions::save()
{
    if (!hasTables()) {
        dialogs().information(missingTablesMessage());
        return;
    }
    const std::optional<EntryProduct> entry = entryProduct();
    if (!entry) {
        dialogs().information("Para salvar a composição, informe o produto da entrada e a quantidade.");
        return;
    }
    const std::string product = named(entry->code, entry->description);
    DataSet &list = m_window.CS_Produtos;
    const int rows = list.viewRowCount();

    try {
        if (rows == 0) {
            if (!entry->hasComposition && entry->versions == 0) {
                dialogs().information("A lista está vazia e " + product + " não tem composição cadastrada.");
                return;
            }
            showVersions(*entry);
            return;
        }

        // One unit's worth of each component, lines of one product added
        // together, in the order the list first names them.
        const int codigo = m_window.CS_ProdutosCodigo->index();
        const int quantidade = m_window.CS_ProdutosQuantidade->index();
        const int nome = m_window.CS_ProdutosNome->index();
        std::vector<std::pair<std::int32_t, std::int64_t>> perUnit;
        std::vector<std::string> undivided;
        for (int row = 0; row < rows; ++row) {
            const Variant c = list.viewValue(row, codigo);
            const Variant q = list.viewValue(row, quantidade);
            if (c.isEmptyOrNull() || q.isEmptyOrNull())
                continue;
            const std::int32_t code = c.toInt32();
            const std::int32_t quantity = q.toInt32();
            // Each line must divide on its own, even if the lines of one product would do so
            // together. With an entry quantity of 4, a line of 8 stores 2 per unit, but lines of 3
            // and 5 are both refused although they add up to 8. A negative line follows the same
            // rule: -8 gives -2.
            if (quantity % entry->quantity != 0) {
                undivided.push_back("linha " + std::to_string(row + 1) + " ("
                                    + named(code, list.viewValue(row, nome).toString()) + ": "
                                    + std::to_string(quantity) + ")");
                continue;
            }
            // A linear search in a vector, not a map, because the order of first appearance
            // becomes the saved order.
            auto same = std::find_if(perUnit.begin(), perUnit.end(), [&](const auto &i) { return i.first == code; });
            if (same == perUnit.end())
                same = perUnit.insert(perUnit.end(), {code, 0});
            same->second += quantity / entry->quantity;
        }
        // Every such line at once, so that one F7 tells all there is to mend.
        const std::string entryQuantity = std::to_string(entry->quantity);
        if (undivided.size() == 1) {
            dialogs().information("A quantidade da " + undivided.front() + " não se divide pela quantidade da entrada ("
                                  + entryQuantity + "). A composição não foi salva.");
            return;
        }
        if (!undivided.empty()) {
            std::string text = "As quantidades destas linhas não se dividem pela quantidade da entrada (" + entryQuantity
                + "):";
            for (const std::string &line : undivided)
                text += "\r" + line;
            dialogs().information(text + "\rA composição não foi salva.");
            return;
        }
        // A product whose lines cancel out takes nothing from stock.
        std::vector<std::pair<std::int32_t, std::int32_t>> items;
        for (const auto &[code, quantity] : perUnit) {
            if (quantity == 0)
                continue;
            // The sums are kept in 64 bits because several lines of one product can add up to more
            // than the 32-bit quantity written to the item row; the check must come before the
            // cast below.
            if (quantity > std::numeric_limits<std::int32_t>::max()
                || quantity < std::numeric_limits<std::int32_t>::min()) {
                dialogs().information("A quantidade de " + std::to_string(code)
                                      + " passa do limite. A composição não foi salva.");
                return;
            }
            items.emplace_back(code, static_cast<std::int32_t>(quantity));
        }
        // This return must stay ahead of write(): an empty list of items there means deleting the
        // composition, not saving one.
        if (items.empty()) {
            dialogs().information("As linhas da lista se anulam: não há itens para salvar como composição.");
            return;
        }
        if (entry->hasComposition
            && !dialogs().confirmNo("Substituir a composição cadastrada de " + product + "?"))
            return;
        write(entry->code, items);
        const std::size_t n = items.size();
        dialogs().information("Composição salva: " + std::to_string(n) + (n == 1 ? " item" : " itens") + ", versão "
                              + std::to_string(entry->nextVersion) + ".");
        // Now the product has a composition, or another one.
        showBuildable();
    } catch (const NoBatchRoute &) {
        dialogs().information(kNoBatchRouteMessage);
    }
}

// Reads the stored items and keeps two results apart: no value means the read was not possible
// (offers are off, or the login lacks the grant), while a packet without rows means the product
// has no composition. The missing grant is recognised by the words "no permission" in the
// database's message; other errors go on to the caller.
std::optional<DataPacket> Compositions::readItems(std::int32_t code)
{
    if (!m_offering)
        return std::nullopt;
    try {
        return read(Qry_ComposicaoItens, code);
    } catch (const std::exception &e) {
        // A login not granted the tables assembles as before: the error log
        // says so once, and no offer is made again for the window's life.
        if (std::string(e.what()).find("no permission") == std::string::npos)
            throw;
        m_offering = false;
        const QWidget *active = m_window.activeControl();
        m_window.WriteErrorLog(e.what(), "CompositionsNotGranted", m_window.windowTitle().toStdString(),
                               active ? active->objectName().toStdString() : std::string());
        return std::nullopt;
    }
}

// Writes the figure for items already read, without another request, and remembers their codes so
// that listChanged() can tell which list changes affect it. An empty packet clears the caption and
// m_shownEntry.
void Compositions::showBuildableOf(const DataPacket &items)
{
    m_shownItems.clear();
    if (items.rows.empty()) {
        m_shownEntry = 0;
        TFormPrincipal::setCaption(m_window.LMontaveis, QString());
        return;
    }
    for (const auto &row : items.rows)
        m_shownItems.push_back(row[1].toInt32());
    const std::int64_t n = buildableFrom(items, m_window.listTakes(), kFirstProductColumn);
    TFormPrincipal::setCaption(m_window.LMontaveis, QStringLiteral("Montáveis: ") + QString::number(n));
}

// Shows how many units can be built, but only while the text in the entry field is the one last
// looked up, so the figure never stands beside a code that has since been edited. The conditions
// that need no request come first in the test, because hasTables() may have to read the database.
void Compositions::showBuildable()
{
    const std::optional<std::int32_t> code = integerOf(m_window.ECodEntrada);
    const bool lookedUp = code && m_window.ECodEntrada->text().toStdString() == m_window.lookedUpEntry();
    if (!lookedUp || *code <= 0 || *code >= 5000000 || !m_offering || !m_window.AIBQuor.connected()
        || !hasTables()) {
        m_shownEntry = 0;
        m_foundWithout = 0;
        m_shownItems.clear();
        TFormPrincipal::setCaption(m_window.LMontaveis, QString());
        return;
    }
    // Set before the read and taken back to 0 by showBuildableOf() when no items come back.
    // m_foundWithout records only a read that succeeded and found nothing, so a refused read is
    // not mistaken for a product without a composition.
    m_shownEntry = *code;
    const std::optional<DataPacket> items = readItems(*code);
    showBuildableOf(items ? *items : DataPacket{});
    m_foundWithout = items && items->rows.empty() ? *code : 0;
}

// Reads the stock again only if a figure is on display; otherwise there is nothing to update and
// no request is made.
void Compositions::refreshBuildable()
{
    if (m_shownEntry != 0)
        showBuildable();
}

// Updates the figure when a line of product `code` changes, and skips the read if that product is
// not among the components shown.
void Compositions::listChanged(std::int32_t code)
{
    // A load shows the figure once, from its own read, when it is done.
    if (m_loading || m_shownEntry == 0)
        return;
    if (std::find(m_shownItems.begin(), m_shownItems.end(), code) != m_shownItems.end())
        showBuildable();
}

// Drops the record of the last load, after which postingOrigin() has no version to report. A call
// that arrives while a load is adding its lines changes nothing.
void Compositions::forgetLoad()
{
    if (!m_loading)
        m_load.reset();
}

// Tells a posting which version its list was loaded from and whether the list has changed since.
// Lines are compared in view order, so moving one counts as a change, and so does another entry
// quantity: loaded for 4 and posted for 5 gives true even with the same lines. There is no value
// without a load, or when the load was for another entry product.
std::optional<Compositions::PostingOrigin> Compositions::postingOrigin(std::int32_t entryCode,
                                                                       std::int32_t entryQuantity)
{
    if (!m_load || m_load->entry != entryCode)
        return std::nullopt;
    DataSet &list = m_window.CS_Produtos;
    const int codigo = m_window.CS_ProdutosCodigo->index();
    const int quantidade = m_window.CS_ProdutosQuantidade->index();
    std::vector<std::pair<std::int32_t, std::int32_t>> lines;
    for (int row = 0; row < list.viewRowCount(); ++row)
        lines.emplace_back(list.viewValue(row, codigo).toInt32(), list.viewValue(row, quantidade).toInt32());
    return PostingOrigin{m_load->version, lines != m_load->lines || entryQuantity != m_load->quantity};
}

// Offers to load the stored composition of the entry product and, if accepted, adds its items
// multiplied by the entry quantity. It returns silently when there is nothing to offer. Items that
// cannot be added do not stop the rest; they are gathered and reported together at the end.
void Compositions::offerLoad()
{
    if (!m_offering || !m_window.AIBQuor.connected())
        return;
    const std::optional<std::int32_t> entryCode = integerOf(m_window.ECodEntrada);
    const std::optional<std::int32_t> entryQuantity = integerOf(m_window.EQtdEntrada);
    if (!entryCode || *entryCode <= 0 || *entryCode >= 5000000 || !entryQuantity || *entryQuantity < 1)
        return;
    if (!hasTables()) {
        // Looked for once a window: a database without the tables works as
        // before, at the cost of this one read.
        m_offering = false;
        return;
    }
    // The lookup of this very entry product has just found it without a
    // composition: nothing to offer, and no second read to learn it.
    const bool lookedUp = m_window.ECodEntrada->text().toStdString() == m_window.lookedUpEntry();
    if (lookedUp && *entryCode == m_foundWithout)
        return;
    const std::optional<DataPacket> read = readItems(*entryCode);
    if (!read)
        return;
    const DataPacket &items = *read;
    // The figure of the offer is the one the window shows from now on.
    if (lookedUp) {
        // Only done when the field still holds the looked-up code, the same condition
        // showBuildable() sets for displaying a figure.
        m_shownEntry = items.rows.empty() ? 0 : *entryCode;
        m_foundWithout = items.rows.empty() ? *entryCode : 0;
        showBuildableOf(items);
    }
    if (items.rows.empty())
        return;
    const std::int64_t buildable = buildableFrom(items, m_window.listTakes(), kFirstProductColumn);
    // The earlier load is forgotten before the question, so answering no also leaves the list
    // without a recorded origin.
    m_load.reset();
    if (!dialogs().confirm(loadQuestion(buildable)))
        return;
    const DataPacket sheets = this->read(Qry_ComposicaoCalculo, *entryCode);

    // The two reads in the shapes of the window's own: a product packet per
    // item (no row for one gone from PRODUTOS) and a cost sheet per item
    // (no row for one without a sheet).
    DataPacket productShape;
    // Copies the field descriptions from P.CODIGO onwards, so that they match the part of each row
    // cut out below.
    for (std::size_t i = kFirstProductColumn; i < items.fields.size(); ++i)
        productShape.fields.push_back(items.fields[i]);
    std::size_t sheetCode = 0;
    // If the sheets have no CODIGO column, the index stops at the number of fields and the bounds
    // test further down passes over their rows.
    while (sheetCode < sheets.fields.size() && sheets.fields[sheetCode].name != "CODIGO")
        ++sheetCode;
    DataPacket sheetShape;
    sheetShape.fields = sheets.fields;
    for (const auto &row : items.rows) {
        const std::int32_t code = row[1].toInt32();
        DataPacket product = productShape;
        if (!row[kFirstProductColumn].isEmptyOrNull())
            product.rows.push_back(std::vector<Variant>(row.begin() + kFirstProductColumn, row.end()));
        // An entry is made for every item, even one without a product row. serveReading() then
        // answers with an empty packet, which tells the lookup that the product does not exist
        // without asking the database.
        m_products[code] = std::move(product);
        m_costSheets[code] = sheetShape;
    }
    for (const auto &row : sheets.rows)
        if (sheetCode < row.size() && !row[sheetCode].isEmptyOrNull())
            m_costSheets[row[sheetCode].toInt32()].rows.push_back(row.toVector());

    // Holds m_loading for the length of the loop and empties both packet maps on the way out, also
    // when an exception leaves it. Left behind, they would answer later lookups with old stock.
    struct Loading {
        Compositions &c;
        explicit Loading(Compositions &self) : c(self) { c.m_loading = true; }
        ~Loading()
        {
            c.m_loading = false;
            c.m_products.clear();
            c.m_costSheets.clear();
        }
    };
    std::vector<std::string> refused;
    {
        // The inner block ends the loading state before the snapshot and the figure below are
        // made.
        Loading loading(*this);
        for (const auto &row : items.rows) {
            const std::int32_t code = row[1].toInt32();
            // Multiplied in 64 bits and checked before the cast: 3 per unit for an entry of 4
            // gives 12, while 1000000 per unit for 3000 gives 3000000000, beyond the 32-bit limit,
            // and is reported as refused.
            const std::int64_t quantity = row[2].toInt64() * *entryQuantity;
            const std::string product = named(code, productText(row, kFirstProductColumn + 3));
            // The lookup comes first because the line is added from the product it finds; a
            // refusal at this step skips both the limit check and the adding, and goes straight to
            // the report.
            LineRefusal refusal = m_window.lookUpComponent(code);
            if (!refusal && (quantity > std::numeric_limits<std::int32_t>::max()
                             || quantity < std::numeric_limits<std::int32_t>::min())) {
                refused.push_back(product + ": quantidade " + std::to_string(quantity) + " acima do limite");
                continue;
            }
            if (!refusal)
                refusal = m_window.addComponentLine(code, static_cast<std::int32_t>(quantity));
            switch (refusal.reason) {
            case LineRefusal::Reason::None:
                break;
            case LineRefusal::Reason::NotFound:
                refused.push_back(product + ": produto não cadastrado");
                break;
            case LineRefusal::Reason::OutOfRange:
                refused.push_back(product + ": produto inválido");
                break;
            case LineRefusal::Reason::StockShort:
                refused.push_back(product + ": estoque " + std::to_string(refusal.stock) + ", necessário "
                                  + std::to_string(refusal.needed));
                break;
            case LineRefusal::Reason::ZeroQuantity:
                refused.push_back(product + ": quantidade 0");
                break;
            }
        }
    }
    // What the load put in the list, for the posting to tell whether the
    // operator changed it; the figure from the same read, less the lines.
    Load load;
    load.entry = *entryCode;
    load.quantity = *entryQuantity;
    load.version = items.rows.front()[kVersionColumn].isEmptyOrNull()
        ? 0
        : items.rows.front()[kVersionColumn].toInt32();
    DataSet &list = m_window.CS_Produtos;
    // Records the whole list as it now stands, including lines that were there before the load and
    // leaving out refused items. postingOrigin() therefore compares against the result of the
    // load, not against the stored composition.
    for (int row = 0; row < list.viewRowCount(); ++row)
        load.lines.emplace_back(list.viewValue(row, m_window.CS_ProdutosCodigo->index()).toInt32(),
                                list.viewValue(row, m_window.CS_ProdutosQuantidade->index()).toInt32());
    m_load = std::move(load);
    // Uses the items already read, but takes listTakes() afresh: with stock 40 and 4 per unit the
    // offer said 10, and after loading for an entry of 4 the list takes 16, which leaves 24 and a
    // figure of 6.
    if (m_shownEntry == *entryCode)
        showBuildableOf(items);

    if (!refused.empty()) {
        std::string text = "Itens da composição que não foram carregados:";
        for (const std::string &line : refused)
            text += "\r" + line;
        dialogs().information(text);
    }
    m_window.ECodigo->setFocus(Qt::OtherFocusReason);
}

// Folds the joined rows, one per item, into one Version each.
std::vector<Compositions::Version> Compositions::versions(std::int32_t entry)
{
    const DataPacket rows = read(Qry_Versoes, entry);
    std::vector<Version> list;
    for (const auto &row : rows.rows) {
        const std::int32_t number = row[0].toInt32();
        // A new version starts wherever the number differs from the last one, which works only
        // because kVersoes sorts by version; unsorted rows would split one version into several.
        if (list.empty() || list.back().number != number) {
            Version v;
            v.number = number;
            v.createdAt = row[1].toDateTime();
            v.createdBy = row[2].isEmptyOrNull() ? std::string() : row[2].toString();
            v.equalTo = row[3].isEmptyOrNull() ? 0 : row[3].toInt32();
            // ATUAL is null when the product has no composition at present, and then no version is
            // marked as current.
            v.current = !row[4].isEmptyOrNull() && row[4].toInt32() == v.number;
            list.push_back(std::move(v));
        }
        // A version without items comes as a single row with a null code, and keeps an empty list
        // of lines.
        if (!row[5].isEmptyOrNull())
            list.back().lines.emplace_back(row[5].toInt32(), row[6].toInt32());
    }
    return list;
}

// Brings an old version back by storing a copy of it under a new number, so the history only
// grows: with versions 1 to 5, choosing 2 creates version 6 with IGUAL_A 2. Returns false when the
// gateway takes no batches and nothing was written; other failures are thrown.
bool Compositions::makeCurrent(std::int32_t entry, std::int32_t number)
{
    try {
        write(entry, {}, number);
    } catch (const NoBatchRoute &) {
        dialogs().information(kNoBatchRouteMessage);
        return false;
    }
    showBuildable();
    return true;
}

// Removes the current composition but not its versions, so any of them can still be made current
// and the next number goes on from the highest.
bool Compositions::deleteCurrent(std::int32_t entry)
{
    try {
        write(entry, {});
    } catch (const NoBatchRoute &) {
        dialogs().information(kNoBatchRouteMessage);
        return false;
    }
    showBuildable();
    return true;
}

// The form works on this object directly and is modal: exec() returns only once it is closed, so
// the local variable lives long enough.
void Compositions::showVersions(const EntryProduct &entry)
{
    FormComposicao form(*this, entry.code, named(entry.code, entry.description), &m_window);
    form.LoadVersoes();
    form.exec();
}

// Fills one of the window's two product queries from the packets of a running load and returns
// true; false means the caller must read for itself. Queries are told apart by address, so only
// those two objects of this window are ever served.
bool Compositions::serveReading(TKavuIBQuery &query, std::int32_t code)
{
    if (!m_loading)
        return false;
    const std::map<std::int32_t, DataPacket> *from = nullptr;
    if (&query == &m_window.Qry_Produtos)
        from = &m_products;
    else if (&query == &m_window.Qry_Calculo)
        from = &m_costSheets;
    if (!from)
        return false;
    // A code that is not among the items being loaded is left to the database, unlike an item
    // known to have no row, which is served as an empty packet.
    const auto it = from->find(code);
    if (it == from->end())
        return false;
    query.close();
    query.setData(it->second);
    return true;
}

} // namespace zabros
