#include "AssemblyPosting.h"

#include "ProductText.h"
#include "UpgradeScript.h"

#include "dataaccess/ConflictRepeat.h"
#include "dataaccess/FbError.h"
#include "dataaccess/TKavuIBDatabase.h"
#include "dataaccess/TKavuIBQuery.h"
#include "dataaccess/TKavuIBTransaction.h"

#include "platform/CodePage.h"
#include "platform/Error.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>
#include <unordered_map>

namespace zabros {

namespace {

constexpr const char *kKeyConstraint = "UQ_MONTAGENS_CHAVE";
/// Firebird takes at most 1,500 values in one IN list.
constexpr std::size_t kInListLimit = 1000;

/// The statement-by-statement route found the key already there.
struct AlreadyPostedSignal {
};

/// The statement-by-statement route found the stock short before sending anything.
struct ShortBeforehand {
    std::vector<StockShortage> shortages;
};

/// The statement-by-statement route found a product missing before sending anything.
struct MissingBeforehand {
    std::vector<std::int32_t> codes;
};

/// The guard's reason for a product that is short.
constexpr const char *kShortReason = "ESTOQUE";
/// The guard's reason for a product that must exist and does not.
constexpr const char *kMissingReason = "AUSENTE";

/// The column of the postings tables that `message` (the engine's "Column
/// unknown") says the database lacks; empty when it names none of them.
std::string missingPostingsColumn(const std::string &message)
{
    static const char *const added[] = {
        "QTDADE_CHEGADA_ANTES", "ULTIMA_CHEGADA_ANTES", "ULTIMA_CHEGADA", "DESCRICAO", "LANCADO", "DATA_TEXTO",
        "TOTAL_PEDIDO", "TOTAL_IPI", "TOTAL_FIN", "TOTAL_FRETE", "TOTAL_ICME", "PERC_PEDIDO", "PERC_IPI",
        "PERC_FIN", "PERC_FRETE", "PERC_ICME", "NOME", "CHAVE_MONTAGEM", "OBS"};
    const std::size_t at = message.find("Column unknown");
    if (at == std::string::npos)
        return {};
    std::size_t b = at + 14;
    while (b < message.size() && static_cast<unsigned char>(message[b]) <= 32)
        ++b;
    std::size_t e = b;
    while (e < message.size() && (std::isalnum(static_cast<unsigned char>(message[e])) || message[e] == '_'
                                  || message[e] == '$' || message[e] == '.' || message[e] == '"'))
        ++e;
    std::string column = message.substr(b, e - b);
    std::erase(column, '"');
    if (const std::size_t dot = column.rfind('.'); dot != std::string::npos)
        column = column.substr(dot + 1);
    for (const char *name : added)
        if (column == name)
            return column;
    return {};
}

/// The engine's words for a statement naming a table the database lacks.
bool namesMissingPostingsTable(const std::string &message)
{
    return message.find("Table unknown") != std::string::npos && message.find("MONTAGENS") != std::string::npos;
}

/// Binds the queries of a plan to the posting's transaction for a scope and
/// gives them back their own transactions however the scope ends.
class TransactionBinding
{
public:
    TransactionBinding(const PostingPlan &plan, TKavuIBTransaction &shared)
    {
        auto bind = [&](TKavuIBQuery *q) {
            if (!q || !m_seen.insert(q).second)
                return;
            m_saved.emplace_back(q, q->transaction());
            q->setTransaction(&shared);
        };
        bind(plan.keyRow.query);
        bind(plan.rowLocks.query);
        for (const PostingStatement &s : plan.statements)
            bind(s.query);
    }
    ~TransactionBinding()
    {
        for (auto &[query, own] : m_saved)
            query->setTransaction(own);
    }
    TransactionBinding(const TransactionBinding &) = delete;
    TransactionBinding &operator=(const TransactionBinding &) = delete;

private:
    std::set<TKavuIBQuery *> m_seen;
    std::vector<std::pair<TKavuIBQuery *, TIBTransaction *>> m_saved;
};

std::string codeList(const std::vector<std::int32_t> &codes)
{
    // Chunks of IN lists joined with OR keep every list under the engine's limit.
    std::string text = "(";
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i % kInListLimit == 0)
            text += i == 0 ? "CODIGO IN (" : ") OR CODIGO IN (";
        else
            text += ", ";
        text += std::to_string(codes[i]);
    }
    return text + "))";
}

std::vector<std::int32_t> codesOf(const std::vector<StockTake> &guard)
{
    std::vector<std::int32_t> codes;
    codes.reserve(guard.size());
    for (const StockTake &take : guard)
        codes.push_back(take.code);
    return codes;
}

/// productText() of row `at`, or `fallback` when the row names nothing.
std::string describe(const DataPacket &rows, std::size_t at, std::size_t from, const std::string &fallback)
{
    const std::string text = productText(rows.rows[at], from);
    return text.empty() ? fallback : text;
}

} // namespace

AssemblyPosting::AssemblyPosting(TKavuIBDatabase &database, TKavuIBTransaction &transaction)
    : m_database(database), m_transaction(transaction),
      m_lookupTransaction(std::make_unique<TKavuIBTransaction>())
{
    m_lookupTransaction->setObjectName("Tr_Montagens");
    m_lookupTransaction->setDefaultDatabase(&m_database);
}

AssemblyPosting::~AssemblyPosting() = default;

TKavuIBQuery &AssemblyPosting::query(const std::string &name, const std::vector<std::string> &lines)
{
    std::unique_ptr<TKavuIBQuery> &q = m_queries[name];
    if (!q) {
        q = std::make_unique<TKavuIBQuery>(name);
        q->setDatabase(&m_database);
        q->setTransaction(&m_transaction);
    }
    q->setSQL(lines);
    return *q;
}

DataPacket AssemblyPosting::select(const std::string &sql)
{
    TKavuIBQuery &q = query("Qry_Montagens", {sql});
    q.setTransaction(m_lookupTransaction.get());
    m_lookupTransaction->setActive(false);
    m_lookupTransaction->setActive(true);
    q.close();
    q.Open();
    DataPacket rows = q.data();
    q.close();
    return rows;
}

std::string AssemblyPosting::rowLockText(std::vector<std::int32_t> codes)
{
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    // The engine walks the primary key in order and updates each row as it
    // reaches it, so the locks come in code order whoever runs it.
    return "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL WHERE " + codeList(codes) + " ORDER BY CODIGO";
}

PostingStatement AssemblyPosting::rowLocks(const std::vector<std::int32_t> &codes)
{
    if (codes.empty())
        return {};
    return {&query("Qry_TravarProdutos", {rowLockText(codes)}), {}};
}

std::string AssemblyPosting::missingTableMessage()
{
    return "A tabela MONTAGENS não existe neste banco de dados: os lançamentos são feitos sem a chave "
           "que torna segura a repetição de um lançamento interrompido. Para criá-la, execute "
        + upgradeScriptPath() + " com o nome do banco de dados.";
}

bool AssemblyPosting::hasPostingsTable()
{
    if (m_hasPostingsTable)
        return true;
    const DataPacket rows =
        select("SELECT COUNT(*) AS N FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'MONTAGENS'");
    m_hasPostingsTable = !rows.rows.empty() && !rows.rows[0].empty() && rows.rows[0][0].toInt64() > 0;
    if (!m_hasPostingsTable)
        tellPostingsTableMissing();
    return m_hasPostingsTable;
}

bool AssemblyPosting::postingsTableMayExist()
{
    if (!m_postingsTableMissing)
        return true;
    if (!hasPostingsTable())
        return false;
    m_postingsTableMissing = false;
    return true;
}

bool AssemblyPosting::isKey(const std::string &key)
{
    if (key.size() != 32)
        return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string AssemblyPosting::newKey()
{
    unsigned char bits[16];
    std::size_t got = 0;
    while (got < sizeof bits) {
        const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error("Não foi possível obter números aleatórios do sistema para a chave do lançamento");
        }
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string key;
    key.reserve(32);
    for (unsigned char b : bits) {
        key += digits[b >> 4];
        key += digits[b & 0xF];
    }
    return key;
}

namespace {

std::string shortageLines(std::string text, const std::vector<StockShortage> &shortages)
{
    for (const StockShortage &s : shortages)
        text += "\r" + std::to_string(s.code) + " " + s.name + ": estoque " + std::to_string(s.stock)
                + ", necessário " + std::to_string(s.needed);
    return text;
}

} // namespace

std::string AssemblyPosting::shortageMessage(const std::vector<StockShortage> &shortages)
{
    return shortageLines("Estoque insuficiente. Nenhuma entrada foi lançada.", shortages);
}

std::string AssemblyPosting::reversalShortageMessage(const std::vector<StockShortage> &shortages)
{
    return shortageLines("Estoque insuficiente para estornar. Nada foi estornado.", shortages);
}

std::string AssemblyPosting::cut(const std::string &text, std::size_t characters)
{
    return utf8Left(text, characters);
}

std::string AssemblyPosting::guardSelect(const PostingPlan &plan) const
{
    // Run after the stock updates, in their transaction: it reads the stock
    // under the row locks they took, so no other posting can slip in between.
    // An update of a product that is not there changes no row; the guard is
    // what tells, in the batch as directly.
    std::string text;
    if (!plan.guard.empty())
        text = std::string("SELECT CAST('") + kShortReason
            + "' AS VARCHAR(10)) AS MOTIVO, CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR FROM PRODUTOS "
              "WHERE ESTOQUE_ATUAL < 0 AND " + codeList(codesOf(plan.guard));
    for (const std::int32_t code : plan.mustExist) {
        if (!text.empty())
            text += "\r\nUNION ALL\r\n";
        text += std::string("SELECT CAST('") + kMissingReason + "' AS VARCHAR(10)) AS MOTIVO, CAST("
            + std::to_string(code)
            + " AS INTEGER) AS CODIGO, CAST(NULL AS INTEGER) AS ESTOQUE_ATUAL, CAST(NULL AS VARCHAR(30)) AS NOME, "
              "CAST(NULL AS VARCHAR(30)) AS FABRICANTE, CAST(NULL AS VARCHAR(30)) AS TIPO, "
              "CAST(NULL AS VARCHAR(3)) AS COR FROM RDB$DATABASE "
              "WHERE NOT EXISTS (SELECT 1 FROM PRODUTOS WHERE CODIGO = " + std::to_string(code) + ")";
    }
    return text;
}

std::vector<StockShortage> AssemblyPosting::shortagesFromRows(const DataPacket &rows,
                                                              const std::vector<StockTake> &guard) const
{
    std::unordered_map<std::int64_t, std::size_t> after;
    for (std::size_t i = 0; i < rows.rows.size(); ++i)
        if (rows.rows[i].size() >= 3 && rows.rows[i][0].toString() == kShortReason && !rows.rows[i][1].isEmptyOrNull())
            after[rows.rows[i][1].toInt64()] = i;
    std::vector<StockShortage> shortages;
    for (const StockTake &take : guard) {
        const auto it = after.find(take.code);
        if (it == after.end())
            continue;
        shortages.push_back({take.code, describe(rows, it->second, 3, take.description),
                             rows.rows[it->second][2].toInt64() + take.net, take.needed});
    }
    return shortages;
}

void AssemblyPosting::checkBeforeStatementByStatement(const PostingPlan &plan)
{
    if (!plan.key.empty() && isKey(plan.key)) {
        const DataPacket found = select("SELECT COUNT(*) AS N FROM MONTAGENS WHERE CHAVE = '" + plan.key + "'");
        if (!found.rows.empty() && found.rows[0][0].toInt64() > 0)
            throw AlreadyPostedSignal{};
    }
    std::vector<std::int32_t> codes = codesOf(plan.guard);
    codes.insert(codes.end(), plan.mustExist.begin(), plan.mustExist.end());
    if (codes.empty())
        return;
    // No transaction holds the statements together on this route, so the
    // products are judged as found before the first of them.
    const DataPacket products = select("SELECT CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR, QTDADE_CHEGADA, "
                                       "ULTIMA_CHEGADA FROM PRODUTOS WHERE " + codeList(codes));
    std::unordered_map<std::int64_t, std::size_t> found;
    for (std::size_t i = 0; i < products.rows.size(); ++i)
        if (products.rows[i].size() >= 2 && !products.rows[i][0].isEmptyOrNull())
            found[products.rows[i][0].toInt64()] = i;
    std::vector<std::int32_t> missing;
    for (const std::int32_t code : plan.mustExist)
        if (!found.contains(code))
            missing.push_back(code);
    if (!missing.empty())
        throw MissingBeforehand{std::move(missing)};
    std::vector<StockShortage> shortages;
    for (const StockTake &take : plan.guard) {
        const auto it = found.find(take.code);
        if (it == found.end() || products.rows[it->second][1].isEmptyOrNull())
            continue;
        const std::int64_t before = products.rows[it->second][1].toInt64();
        if (before - take.net < 0)
            shortages.push_back({take.code, describe(products, it->second, 2, take.description), before, take.needed});
    }
    if (!shortages.empty())
        throw ShortBeforehand{std::move(shortages)};
    if (plan.keyRowOneByOne) {
        const PostingStatement keyRow = plan.keyRowOneByOne(products);
        assign(keyRow);
        m_transaction.replaceHeldBackStatement(keyRow.query->InlineParams(keyRow.query->statementText()));
    }
}

void AssemblyPosting::tellPostingsTableMissing()
{
    if (m_toldTableMissing)
        return;
    m_toldTableMissing = true;
    if (onPostingsTableMissing)
        onPostingsTableMissing(missingTableMessage());
}

void AssemblyPosting::assign(const PostingStatement &statement)
{
    TKavuIBQuery &q = *statement.query;
    q.close();
    Params &params = q.params();
    for (std::size_t i = 0; i < statement.values.size() && i < params.size(); ++i) {
        params[i].setDataType(statement.values[i].type);
        params[i].setValue(statement.values[i].value);
    }
}

void AssemblyPosting::execute(const PostingStatement &statement)
{
    assign(statement);
    statement.query->ExecSQL();
}

PostingResult AssemblyPosting::run(const PostingPlan &plan)
{
    // A try that met another posting at a row was rolled back whole, and the
    // key keeps a repeat from writing twice: it runs again, its stock guard
    // with it, before the operator hears of the conflict. Through the
    // gateway the gateway repeats the batch itself, and what comes back here
    // is no FbError, so nothing is repeated twice over.
    return ConflictRepeat::run([&] { return runOnce(plan); }, [this] { ++m_repeats; });
}

PostingResult AssemblyPosting::runOnce(const PostingPlan &plan)
{
    TransactionBinding binding(plan, m_transaction);
    const bool keyed = !plan.key.empty() && plan.keyRow.query;

    const auto abandon = [this] {
        try {
            if (m_database.gatewayMode() || m_transaction.active())
                m_transaction.Rollback();
        } catch (...) {
            // The rollback fails only when the attachment is gone: drop it,
            // so that the next action attaches afresh instead of failing on
            // a dead connection. The original error is the one to report.
            try {
                m_database.setConnected(false);
            } catch (...) {
                // Swallowed: the attachment is already unusable.
            }
        }
    };

    m_transaction.setActive(false);
    m_transaction.StartTransaction();
    m_transaction.setGuard(plan.ownGuard.empty() ? guardSelect(plan) : plan.ownGuard);
    m_transaction.setWholeOnly(plan.wholeOnly);
    m_transaction.beforeStatementByStatement = [this, &plan] { checkBeforeStatementByStatement(plan); };
    struct ForgetHook {
        TKavuIBTransaction &t;
        ~ForgetHook() { t.beforeStatementByStatement = nullptr; }
    } forgetHook{m_transaction};

    PostingResult result;
    try {
        if (keyed) {
            execute(plan.keyRow);
            m_transaction.holdBackLastStatement();
        }
        if (plan.rowLocks.query) {
            execute(plan.rowLocks);
            m_transaction.batchOnlyLastStatement();
        }
        for (const PostingStatement &s : plan.statements)
            execute(s);
        m_transaction.Commit();
    } catch (const GuardRefusal &refusal) {
        abandon();
        if (!plan.ownGuard.empty()) {
            result.outcome = PostingResult::Outcome::Refused;
            result.guardRows = refusal.rows();
            return result;
        }
        for (const auto &row : refusal.rows().rows)
            if (row.size() >= 2 && row[0].toString() == kMissingReason)
                result.missing.push_back(row[1].toInt32());
        if (!result.missing.empty()) {
            result.outcome = PostingResult::Outcome::ProductMissing;
            return result;
        }
        result.outcome = PostingResult::Outcome::StockShort;
        result.shortages = shortagesFromRows(refusal.rows(), plan.guard);
    } catch (const MissingBeforehand &missing) {
        abandon();
        result.outcome = PostingResult::Outcome::ProductMissing;
        result.missing = missing.codes;
    } catch (const BatchRouteMissingError &) {
        abandon();
        result.outcome = PostingResult::Outcome::NoBatchRoute;
    } catch (const ShortBeforehand &short_) {
        abandon();
        result.outcome = PostingResult::Outcome::StockShort;
        result.shortages = short_.shortages;
    } catch (const AlreadyPostedSignal &) {
        abandon();
        result.outcome = PostingResult::Outcome::AlreadyPosted;
    } catch (const std::exception &e) {
        abandon();
        const std::string message = e.what();
        if (keyed && message.find(kKeyConstraint) != std::string::npos) {
            result.outcome = PostingResult::Outcome::AlreadyPosted;
            return result;
        }
        if (keyed && namesMissingPostingsTable(message)) {
            // Nothing of a keyed posting runs without its first statement,
            // the key row (or, one by one, the key lookup before it).
            m_postingsTableMissing = true;
            tellPostingsTableMissing();
            result.outcome = PostingResult::Outcome::NoPostingsTable;
            return result;
        }
        if (const std::string column = missingPostingsColumn(message); keyed && !column.empty())
            throw Error("As tabelas de lançamentos deste banco de dados são de uma versão anterior (falta a coluna "
                        + column + "). Nada foi gravado. Para atualizá-las, execute " + upgradeScriptPath()
                        + " com o nome do banco de dados.");
        // A server shutting down may still take the rollback after it has
        // refused the statement, and then take nothing more: the dead
        // attachment goes now, so that the next action attaches afresh.
        if (const auto *fb = dynamic_cast<const FbError *>(&e))
            m_database.dropLostConnection(*fb);
        throw;
    }
    return result;
}

// --- PostingKey ----------------------------------------------------------------

PostingKey::~PostingKey()
{
    if (m_list)
        m_list->removeObserver(this);
}

const std::string &PostingKey::keyFor(DataSet &list, const std::string &header)
{
    if (m_list != &list) {
        if (m_list)
            m_list->removeObserver(this);
        m_list = &list;
        m_list->addObserver(this);
        m_key.clear();
    }
    if (header != m_header) {
        m_header = header;
        m_key.clear();
    }
    if (m_key.empty()) {
        m_key = AssemblyPosting::newKey();
        m_fingerprint = fingerprint();
        m_rowCount = m_list->viewRowCount();
    }
    return m_key;
}

std::string PostingKey::fingerprint() const
{
    std::string text;
    const int rows = m_list->viewRowCount();
    text += std::to_string(rows) + "\n";
    for (int r = 0; r < rows; ++r) {
        for (std::size_t f = 0; f < m_list->fieldCount(); ++f) {
            text += m_list->viewValue(r, static_cast<int>(f)).toString();
            text += '\t';
        }
        text += '\n';
    }
    return text;
}

void PostingKey::listMayHaveChanged()
{
    // A redisplay that changes nothing keeps the key: only a real change of
    // the lines makes the next posting a new one.
    if (m_key.empty())
        return;
    if (fingerprint() != m_fingerprint)
        m_key.clear();
}

void PostingKey::dataSetChanged()
{
    listMayHaveChanged();
}

void PostingKey::rowChanged(int)
{
    listMayHaveChanged();
}

void PostingKey::currentChanged()
{
    // A deleted line is told as a move of the current row; a move alone
    // (the posting's own walk) keeps the number of lines.
    if (!m_key.empty() && m_list->viewRowCount() != m_rowCount)
        m_key.clear();
}

} // namespace zabros
