#include "AssemblyReversal.h"

#include "ProductText.h"

#include "dataaccess/TKavuIBDatabase.h"
#include "platform/Error.h"

#include <map>
#include <mutex>
#include <vector>

namespace zabros {

namespace {

const std::vector<std::string> kIncluirEstorno = {
    "INSERT INTO MONTAGENS",
    "(CHAVE, DATA, CODPRO, QUANT, USUARIO, LINHAS, ESTORNO_DE)",
    " VALUES",
    "(:XCHAVE, CURRENT_TIMESTAMP, :XCODPRO, :XQUANT, :XUSUARIO, :XLINHAS, :XESTORNO_DE)",
};

// Unconditional, so that it always takes the posting's row lock: where the
// database lacks the unique key on ESTORNO_DE (its reversal row's insert,
// first, is where a second reversal waits otherwise), a second reversal
// running at the same moment waits here and then fails on the conflict
// instead of passing the guard beside the first.
const std::vector<std::string> kMarcarEstornada = {
    "UPDATE MONTAGENS",
    "SET ESTORNADA_EM = CURRENT_TIMESTAMP,",
    "ESTORNADA_POR = :XUSUARIO",
    "WHERE CHAVE = :XCHAVE",
};

// The rows of PRODUTOS the reversal changes (the entry product and every
// component of the posted lines), taken in code order before any of them
// changes, as a posting takes its own: the sorted source drives the join.
const std::vector<std::string> kTravarProdutos = {
    "MERGE INTO PRODUTOS P",
    "USING (SELECT CODPRO FROM (SELECT I.CODPRO FROM MONTAGENS_ITENS I WHERE I.CHAVE = :XCHAVE",
    "UNION SELECT CAST(:XCODPRO AS INTEGER) FROM RDB$DATABASE) ORDER BY 1) S",
    "ON P.CODIGO = S.CODPRO",
    "WHEN MATCHED THEN UPDATE SET ESTOQUE_ATUAL = P.ESTOQUE_ATUAL",
};

const std::vector<std::string> kEstornoEntrada = {
    "UPDATE PRODUTOS ",
    "SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - :XQUANT",
    "WHERE CODIGO = :XCODPRO",
};

// The last arrival as the posting found it, unless an arrival has been
// written since (the columns no longer show what the posting wrote): that
// one stays. A posting made before the columns were kept has no arrival
// date stored and leaves them as they are.
const std::vector<std::string> kRestauraChegada = {
    "UPDATE PRODUTOS P",
    "SET QTDADE_CHEGADA = (SELECT M.QTDADE_CHEGADA_ANTES FROM MONTAGENS M WHERE M.CHAVE = :XCHAVE_QTDADE),",
    "ULTIMA_CHEGADA = (SELECT M.ULTIMA_CHEGADA_ANTES FROM MONTAGENS M WHERE M.CHAVE = :XCHAVE_DATA)",
    "WHERE P.CODIGO = :XCODPRO",
    "AND EXISTS (SELECT 1 FROM MONTAGENS M WHERE M.CHAVE = :XCHAVE_LANCADA AND M.ULTIMA_CHEGADA IS NOT NULL",
    "AND P.QTDADE_CHEGADA IS NOT DISTINCT FROM M.QUANT AND P.ULTIMA_CHEGADA IS NOT DISTINCT FROM M.ULTIMA_CHEGADA)",
};

const std::vector<std::string> kIncluirEstornoEntrada = {
    "INSERT INTO ENTRADAS",
    "(DATA, CODPRO, OBS, QUANT, USUARIO, CHAVE_MONTAGEM)",
    " VALUES",
    "(:XDATA, :XCODPRO, :XOBS, :XQUANT, :XUSUARIO, :XCHAVE_MONTAGEM)",
};

// Every component back by what its lines took, straight from the posted
// lines: the reversal reads nothing before its one request.
const std::vector<std::string> kEstornoSaidas = {
    "MERGE INTO PRODUTOS P",
    "USING (SELECT I.CODPRO, SUM(I.QUANT) AS QUANT FROM MONTAGENS_ITENS I",
    "WHERE I.CHAVE = :XCHAVE GROUP BY I.CODPRO) S",
    "ON P.CODIGO = S.CODPRO",
    "WHEN MATCHED THEN UPDATE SET ESTOQUE_ATUAL = P.ESTOQUE_ATUAL + S.QUANT",
};

// One exit record per posted line, in line order, with the bare name its
// exit record carried (the product's name, or the start of the line's
// description, for a line posted before the name was kept).
const std::vector<std::string> kIncluirEstornoSaidas = {
    "INSERT INTO ZABROS",
    "(DATA, CODPRO, DESCRICAO, QUANT, CUSTO_SAIDA, USUARIO, PRO_ENTRADA, QUANT_ENTRADA, CHAVE_MONTAGEM, OBS)",
    "SELECT CAST(:XDATA AS TIMESTAMP), I.CODPRO,",
    "COALESCE(I.NOME, P.NOME, SUBSTRING(I.DESCRICAO FROM 1 FOR 30), ''),",
    "-I.QUANT, 0, CAST(:XUSUARIO AS VARCHAR(31)), CAST(:XPRO_ENTRADA AS INTEGER),",
    "CAST(:XQUANT_ENTRADA AS INTEGER), CAST(:XCHAVE_MONTAGEM AS CHAR(32)), CAST(:XOBS AS VARCHAR(60))",
    "FROM MONTAGENS_ITENS I",
    "LEFT JOIN PRODUTOS P ON P.CODIGO = I.CODPRO",
    "WHERE I.CHAVE = :XCHAVE",
    "ORDER BY I.SEQ",
};

/// The unique key that lets one reversal row name a posting.
constexpr const char *kOneReversalConstraint = "UQ_MONTAGENS_ESTORNO_DE";
constexpr const char *kReversedReason = "ESTORNADA";
constexpr const char *kMissingReason = "AUSENTE";
constexpr const char *kShortReason = "ESTOQUE";

/// Run last, inside the reversal's transaction and after its row locks: one
/// row per reason to undo everything. More than one reversal row of the
/// posting means another was committed before this one took the lock; a
/// product the reversal lowers (the entry product, and the components of
/// negative lines, all counted together) that ends below zero is short,
/// with its stock before and what the reversal takes from it. Only a key
/// of hex digits is ever written into the text.
std::string guardSelect(const PostedAssembly &posting)
{
    const std::string key = "'" + posting.key + "'";
    const std::string none = "CAST(NULL AS INTEGER) AS CODIGO, CAST(NULL AS BIGINT) AS ANTES, "
                             "CAST(NULL AS BIGINT) AS NECESSARIO, CAST(NULL AS VARCHAR(30)) AS NOME, "
                             "CAST(NULL AS VARCHAR(30)) AS FABRICANTE, CAST(NULL AS VARCHAR(30)) AS TIPO, "
                             "CAST(NULL AS VARCHAR(3)) AS COR";
    return std::string("SELECT CAST('") + kReversedReason + "' AS VARCHAR(10)) AS MOTIVO, " + none
        + " FROM RDB$DATABASE\r\n"
          "WHERE (SELECT COUNT(*) FROM MONTAGENS WHERE ESTORNO_DE = " + key + ") > 1\r\n"
          "UNION ALL\r\n"
          "SELECT CAST('" + kMissingReason + "' AS VARCHAR(10)), " + none
        + " FROM RDB$DATABASE\r\n"
          "WHERE NOT EXISTS (SELECT 1 FROM MONTAGENS WHERE CHAVE = " + key + " AND ESTORNO_DE IS NULL)\r\n"
          "UNION ALL\r\n"
          "SELECT CAST('" + kShortReason + "' AS VARCHAR(10)), P.CODIGO, P.ESTOQUE_ATUAL - D.DELTA, -D.DELTA,\r\n"
          "P.NOME, P.FABRICANTE, P.TIPO, P.COR\r\n"
          "FROM (SELECT X.CODPRO, SUM(X.QUANT) AS DELTA FROM (\r\n"
          "SELECT I.CODPRO, CAST(I.QUANT AS BIGINT) AS QUANT FROM MONTAGENS_ITENS I WHERE I.CHAVE = " + key + "\r\n"
          "UNION ALL SELECT CAST(" + std::to_string(posting.product) + " AS INTEGER), CAST("
        + std::to_string(-static_cast<std::int64_t>(posting.quantity))
        + " AS BIGINT) FROM RDB$DATABASE) X GROUP BY X.CODPRO) D\r\n"
          "JOIN PRODUTOS P ON P.CODIGO = D.CODPRO\r\n"
          "WHERE D.DELTA < 0 AND (P.ESTOQUE_ATUAL IS NULL OR P.ESTOQUE_ATUAL < 0)";
}


struct PendingKeys {
    std::mutex mutex;
    std::map<std::string, std::string> byPosting;
};

PendingKeys &pendingKeys()
{
    static PendingKeys keys;
    return keys;
}

} // namespace

AssemblyReversal::AssemblyReversal(TKavuIBDatabase &database, std::string operatorName)
    : m_database(database), m_operatorName(std::move(operatorName)), m_posting(database, Tr_Estorno)
{
    Tr_Estorno.setObjectName("Tr_Estorno");
    Tr_Estorno.setDefaultDatabase(&m_database);
}

AssemblyReversal::~AssemblyReversal() = default;

std::string AssemblyReversal::keyFor(const std::string &postingKey)
{
    PendingKeys &keys = pendingKeys();
    std::lock_guard lock(keys.mutex);
    auto [it, inserted] = keys.byPosting.try_emplace(postingKey);
    if (inserted)
        it->second = AssemblyPosting::newKey();
    return it->second;
}

void AssemblyReversal::forgetKey(const std::string &postingKey)
{
    PendingKeys &keys = pendingKeys();
    std::lock_guard lock(keys.mutex);
    keys.byPosting.erase(postingKey);
}

AssemblyReversal::Outcome AssemblyReversal::reverse(const PostedAssembly &posting,
                                                    const std::string &reversalKey)
{
    using V = PostingValue;
    if (!AssemblyPosting::isKey(posting.key) || !AssemblyPosting::isKey(reversalKey))
        throw Error("Chave de montagem inválida: " + posting.key);
    m_shortages.clear();

    const DateTime today = DateTime::today();
    const V user = V::text(AssemblyPosting::cut(m_operatorName, 31));
    const V key = V::text(reversalKey);
    const V posted = V::text(posting.key);
    PostingPlan plan;
    plan.key = reversalKey;
    plan.keyRow = {&m_posting.query("Qry_IncluirEstorno", kIncluirEstorno),
                   {key, V::integer(posting.product), V::integer(posting.quantity), user, V::integer(posting.lines),
                    posted}};
    plan.rowLocks = {&m_posting.query("Qry_TravarEstorno", kTravarProdutos), {posted, V::integer(posting.product)}};
    plan.statements.push_back({&m_posting.query("Qry_MarcarEstornada", kMarcarEstornada), {user, posted}});
    plan.statements.push_back({&m_posting.query("Qry_EstornoEntrada", kEstornoEntrada),
                               {V::integer(posting.quantity), V::integer(posting.product)}});
    plan.statements.push_back({&m_posting.query("Qry_RestauraChegada", kRestauraChegada),
                               {posted, posted, V::integer(posting.product), posted}});
    plan.statements.push_back({&m_posting.query("Qry_IncluirEstornoEntrada", kIncluirEstornoEntrada),
                               {V::dateTime(today), V::integer(posting.product), V::text(kObservation),
                                V::integer(-posting.quantity), user, key}});
    plan.statements.push_back({&m_posting.query("Qry_EstornoSaidas", kEstornoSaidas), {posted}});
    plan.statements.push_back({&m_posting.query("Qry_IncluirEstornoSaidas", kIncluirEstornoSaidas),
                               {V::dateTime(today), user, V::integer(posting.product),
                                V::integer(-posting.quantity), key, V::text(kObservation), posted}});
    plan.ownGuard = guardSelect(posting);
    // One request per statement could stop half-way and cannot be undone.
    plan.wholeOnly = true;

    PostingResult result;
    try {
        result = m_posting.run(plan);
    } catch (const std::exception &e) {
        // The database's own rule: one reversal row per posting. Met by a
        // reversal committed meanwhile, or by this very reversal when a
        // retry after a lost answer meets its own row there first.
        if (std::string(e.what()).find(kOneReversalConstraint) == std::string::npos)
            throw;
        const DataPacket found =
            m_posting.select("SELECT CHAVE FROM MONTAGENS WHERE ESTORNO_DE = '" + posting.key + "'");
        const bool ours = !found.rows.empty() && !found.rows[0].empty() && found.rows[0][0].toString() == reversalKey;
        return ours ? Outcome::Reversed : Outcome::AlreadyReversed;
    }
    switch (result.outcome) {
    case PostingResult::Outcome::Posted:
    case PostingResult::Outcome::AlreadyPosted:
        return Outcome::Reversed;
    case PostingResult::Outcome::NoBatchRoute:
        return Outcome::NoBatchRoute;
    case PostingResult::Outcome::Refused:
        break;
    case PostingResult::Outcome::StockShort:
    case PostingResult::Outcome::ProductMissing:
    case PostingResult::Outcome::NoPostingsTable:
        // Not asked for by this plan: its own guard is the only one.
        throw Error("Estorno recusado sem motivo conhecido: " + posting.key);
    }
    bool missing = false;
    for (const auto &row : result.guardRows.rows) {
        const std::string reason = row.empty() ? std::string() : row[0].toString();
        if (reason == kReversedReason)
            return Outcome::AlreadyReversed;
        if (reason == kMissingReason)
            missing = true;
        else if (reason == kShortReason && row.size() >= 8)
            m_shortages.push_back({row[1].toInt32(), productText(row, 4), row[2].isEmptyOrNull() ? 0 : row[2].toInt64(),
                                   row[3].toInt64()});
    }
    if (missing)
        throw Error("Montagem não encontrada: " + posting.key);
    return Outcome::StockShort;
}

} // namespace zabros
