#include "Compositions.h"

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
#include <limits>
#include <vector>

namespace zabros {

namespace {

const std::vector<std::string> kTabelas = {
    "SELECT COUNT(*) AS N FROM RDB$RELATIONS",
    "WHERE RDB$RELATION_NAME IN ('COMPOSICOES', 'COMPOSICOES_ITENS')",
};

// The entry product of F7 and whether it has a composition, in one read.
const std::vector<std::string> kComposicaoEntrada = {
    "SELECT P.NOME, P.FABRICANTE, P.TIPO, P.COR,",
    "(SELECT COUNT(*) FROM COMPOSICOES C WHERE C.CODIGO_ENTRADA = P.CODIGO) AS TEM",
    "FROM PRODUTOS P",
    "WHERE P.CODIGO = :XCODIGO",
};

// The items with the product columns the component lookup reads (null for
// a component no longer in PRODUTOS), in the order they were saved.
const std::vector<std::string> kComposicaoItens = {
    "SELECT I.ORDEM, I.CODIGO AS COMPONENTE, I.QUANTIDADE,",
    "P.CODIGO, P.CODIGO_REFERENCIA, P.ESTOQUE_ATUAL, P.NOME, P.FABRICANTE, P.TIPO, P.COR",
    "FROM COMPOSICOES_ITENS I",
    "LEFT JOIN PRODUTOS P ON P.CODIGO = I.CODIGO",
    "WHERE I.CODIGO_ENTRADA = :XCODIGO",
    "ORDER BY I.ORDEM",
};
constexpr std::size_t kFirstProductColumn = 3;

// The cost sheets of every item, whole, as the line's own read gets them.
const std::vector<std::string> kComposicaoCalculo = {
    "SELECT * FROM CALCULO",
    "WHERE CODIGO IN (SELECT CODIGO FROM COMPOSICOES_ITENS WHERE CODIGO_ENTRADA = :XCODIGO)",
};

const std::vector<std::string> kExcluirItens = {
    "DELETE FROM COMPOSICOES_ITENS WHERE CODIGO_ENTRADA = :XCODIGO",
};
const std::vector<std::string> kExcluirComposicao = {
    "DELETE FROM COMPOSICOES WHERE CODIGO_ENTRADA = :XCODIGO",
};
const std::vector<std::string> kIncluirComposicao = {
    "INSERT INTO COMPOSICOES (CODIGO_ENTRADA, ALTERADO_EM, ALTERADO_POR)",
    "VALUES (:XCODIGO, CURRENT_TIMESTAMP, :XUSUARIO)",
};
const std::vector<std::string> kIncluirItem = {
    "INSERT INTO COMPOSICOES_ITENS (CODIGO_ENTRADA, ORDEM, CODIGO, QUANTIDADE)",
    "VALUES (:XCODIGO, :XORDEM, :XCOMPONENTE, :XQUANTIDADE)",
};

/// A gateway without the batch route would run the statements one by one,
/// each committed alone: a composition half replaced is worse than none.
struct NoBatchRoute {
};

std::optional<std::int32_t> integerOf(const QLineEdit *edit)
{
    try {
        return strToInt(edit->text().toStdString());
    } catch (const ConvertError &) {
        // Not a number: no entry product or quantity to speak of.
        return std::nullopt;
    }
}


std::string named(std::int32_t code, const std::string &description)
{
    return description.empty() ? std::to_string(code) : std::to_string(code) + " " + description;
}

void bind(TKavuIBQuery &query, TKavuIBDatabase &database, TKavuIBTransaction &transaction,
          const std::vector<std::string> &lines)
{
    query.setDatabase(&database);
    query.setTransaction(&transaction);
    query.setSQL(lines);
}

} // namespace

Compositions::Compositions(TFormPrincipal &window)
    : m_window(window), Qry_Tabelas("Qry_Tabelas"), Qry_ComposicaoEntrada("Qry_ComposicaoEntrada"),
      Qry_ComposicaoItens("Qry_ComposicaoItens"), Qry_ComposicaoCalculo("Qry_ComposicaoCalculo"),
      Qry_ExcluirItens("Qry_ExcluirItens"), Qry_ExcluirComposicao("Qry_ExcluirComposicao"),
      Qry_IncluirComposicao("Qry_IncluirComposicao"), Qry_IncluirItem("Qry_IncluirItem")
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
}

Compositions::~Compositions() = default;

std::string Compositions::missingTablesMessage()
{
    return "Este banco de dados não tem as tabelas de composições (COMPOSICOES e COMPOSICOES_ITENS). "
           "Para criá-las, execute "
        + upgradeScriptPath() + " com o nome do banco de dados.";
}

const char *Compositions::loadQuestion()
{
    return "Este produto tem composição cadastrada. Carregar os itens?";
}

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

bool Compositions::hasTables()
{
    if (!m_hasTables) {
        const DataPacket rows = read(Qry_Tabelas, 0);
        m_hasTables = !rows.rows.empty() && !rows.rows[0].empty() && rows.rows[0][0].toInt64() == 2;
    }
    return m_hasTables;
}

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
    entry.hasComposition = rows.rows[0][4].toInt64() > 0;
    return entry;
}

void Compositions::commit()
{
    Tr_SalvarComposicao.beforeStatementByStatement = [] { throw NoBatchRoute{}; };
    struct ForgetHook {
        TKavuIBTransaction &t;
        ~ForgetHook() { t.beforeStatementByStatement = nullptr; }
    } forgetHook{Tr_SalvarComposicao};
    try {
        Tr_SalvarComposicao.Commit();
    } catch (...) {
        if (m_window.AIBQuor.gatewayMode() || Tr_SalvarComposicao.active())
            Tr_SalvarComposicao.Rollback();
        throw;
    }
}

void Compositions::write(const EntryProduct &entry, const std::vector<std::pair<std::int32_t, std::int32_t>> &items)
{
    Tr_SalvarComposicao.setActive(false);
    Tr_SalvarComposicao.StartTransaction();
    try {
        for (TKavuIBQuery *q : {&Qry_ExcluirItens, &Qry_ExcluirComposicao}) {
            q->close();
            q->params()[0].setAsInteger(entry.code);
            q->ExecSQL();
        }
        if (!items.empty()) {
            Qry_IncluirComposicao.close();
            Qry_IncluirComposicao.params()[0].setAsInteger(entry.code);
            Qry_IncluirComposicao.params()[1].setAsString(m_window.OperatorName);
            Qry_IncluirComposicao.ExecSQL();
        }
        std::int32_t ordem = 0;
        for (const auto &[component, quantity] : items) {
            Qry_IncluirItem.close();
            Params &p = Qry_IncluirItem.params();
            p[0].setAsInteger(entry.code);
            p[1].setAsInteger(++ordem);
            p[2].setAsInteger(component);
            p[3].setAsInteger(quantity);
            Qry_IncluirItem.ExecSQL();
        }
    } catch (...) {
        Tr_SalvarComposicao.Rollback();
        throw;
    }
    commit();
}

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
            if (!entry->hasComposition) {
                dialogs().information("A lista está vazia e " + product + " não tem composição cadastrada.");
                return;
            }
            if (!dialogs().confirmNo("Excluir a composição cadastrada de " + product + "?"))
                return;
            write(*entry, {});
            dialogs().information("Composição excluída.");
            return;
        }

        // One unit's worth of each component, lines of one product added
        // together, in the order the list first names them.
        const int codigo = m_window.CS_ProdutosCodigo->index();
        const int quantidade = m_window.CS_ProdutosQuantidade->index();
        const int nome = m_window.CS_ProdutosNome->index();
        std::vector<std::pair<std::int32_t, std::int64_t>> perUnit;
        for (int row = 0; row < rows; ++row) {
            const Variant c = list.viewValue(row, codigo);
            const Variant q = list.viewValue(row, quantidade);
            if (c.isEmptyOrNull() || q.isEmptyOrNull())
                continue;
            const std::int32_t code = c.toInt32();
            const std::int32_t quantity = q.toInt32();
            if (quantity % entry->quantity != 0) {
                dialogs().information("A quantidade da linha " + std::to_string(row + 1) + " ("
                                      + named(code, list.viewValue(row, nome).toString()) + ": "
                                      + std::to_string(quantity)
                                      + ") não se divide pela quantidade da entrada ("
                                      + std::to_string(entry->quantity) + "). A composição não foi salva.");
                return;
            }
            auto same = std::find_if(perUnit.begin(), perUnit.end(), [&](const auto &i) { return i.first == code; });
            if (same == perUnit.end())
                same = perUnit.insert(perUnit.end(), {code, 0});
            same->second += quantity / entry->quantity;
        }
        // A product whose lines cancel out takes nothing from stock.
        std::vector<std::pair<std::int32_t, std::int32_t>> items;
        for (const auto &[code, quantity] : perUnit) {
            if (quantity == 0)
                continue;
            if (quantity > std::numeric_limits<std::int32_t>::max()
                || quantity < std::numeric_limits<std::int32_t>::min()) {
                dialogs().information("A quantidade de " + std::to_string(code)
                                      + " passa do limite. A composição não foi salva.");
                return;
            }
            items.emplace_back(code, static_cast<std::int32_t>(quantity));
        }
        if (items.empty()) {
            dialogs().information("As linhas da lista se anulam: não há itens para salvar como composição.");
            return;
        }
        if (entry->hasComposition
            && !dialogs().confirmNo("Substituir a composição cadastrada de " + product + "?"))
            return;
        write(*entry, items);
        const std::size_t n = items.size();
        dialogs().information("Composição salva: " + std::to_string(n) + (n == 1 ? " item." : " itens."));
    } catch (const NoBatchRoute &) {
        dialogs().information("O WebServer não aceita lotes: a composição não foi gravada, para que não "
                              "fique pela metade. Atualize o WebServer.");
    }
}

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
    DataPacket items;
    try {
        items = read(Qry_ComposicaoItens, *entryCode);
    } catch (const std::exception &e) {
        // A login not granted the tables assembles as before: the error log
        // says so once, and no offer is made again for the window's life.
        if (std::string(e.what()).find("no permission") == std::string::npos)
            throw;
        m_offering = false;
        const QWidget *active = m_window.activeControl();
        m_window.WriteErrorLog(e.what(), "CompositionsNotGranted", m_window.windowTitle().toStdString(),
                               active ? active->objectName().toStdString() : std::string());
        return;
    }
    if (items.rows.empty() || !dialogs().confirm(loadQuestion()))
        return;
    const DataPacket sheets = read(Qry_ComposicaoCalculo, *entryCode);

    // The two reads in the shapes of the window's own: a product packet per
    // item (no row for one gone from PRODUTOS) and a cost sheet per item
    // (no row for one without a sheet).
    DataPacket productShape;
    for (std::size_t i = kFirstProductColumn; i < items.fields.size(); ++i)
        productShape.fields.push_back(items.fields[i]);
    std::size_t sheetCode = 0;
    while (sheetCode < sheets.fields.size() && sheets.fields[sheetCode].name != "CODIGO")
        ++sheetCode;
    DataPacket sheetShape;
    sheetShape.fields = sheets.fields;
    for (const auto &row : items.rows) {
        const std::int32_t code = row[1].toInt32();
        DataPacket product = productShape;
        if (!row[kFirstProductColumn].isEmptyOrNull())
            product.rows.push_back(std::vector<Variant>(row.begin() + kFirstProductColumn, row.end()));
        m_products[code] = std::move(product);
        m_costSheets[code] = sheetShape;
    }
    for (const auto &row : sheets.rows)
        if (sheetCode < row.size() && !row[sheetCode].isEmptyOrNull())
            m_costSheets[row[sheetCode].toInt32()].rows.push_back(row.toVector());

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
        Loading loading(*this);
        for (const auto &row : items.rows) {
            const std::int32_t code = row[1].toInt32();
            const std::int64_t quantity = row[2].toInt64() * *entryQuantity;
            const std::string product = named(code, productText(row, kFirstProductColumn + 3));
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
    if (!refused.empty()) {
        std::string text = "Itens da composição que não foram carregados:";
        for (const std::string &line : refused)
            text += "\r" + line;
        dialogs().information(text);
    }
    m_window.ECodigo->setFocus(Qt::OtherFocusReason);
}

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
    const auto it = from->find(code);
    if (it == from->end())
        return false;
    query.close();
    query.setData(it->second);
    return true;
}

} // namespace zabros
