#include "AssemblyReversal.h"

#include "platform/Field.h"

#include "dataaccess/TKavuIBDatabase.h"
#include "platform/Error.h"

#include <map>
#include <mutex>
#include <vector>

namespace zabros {

namespace {

// The posted lines, with the bare product name the exit records carry
// (the lines keep the longer description the grid showed).
const std::vector<std::string> kItensEstorno = {
    "SELECT I.CODPRO, I.QUANT, I.DESCRICAO, P.NOME",
    "FROM MONTAGENS_ITENS I",
    "LEFT JOIN PRODUTOS P ON P.CODIGO = I.CODPRO",
    "WHERE I.CHAVE = :XCHAVE",
    "ORDER BY I.SEQ",
};

const std::vector<std::string> kIncluirEstorno = {
    "INSERT INTO MONTAGENS",
    "(CHAVE, DATA, CODPRO, QUANT, USUARIO, LINHAS, ESTORNO_DE)",
    " VALUES",
    "(:XCHAVE, CURRENT_TIMESTAMP, :XCODPRO, :XQUANT, :XUSUARIO, :XLINHAS, :XESTORNO_DE)",
};

// Unconditional, so that it always takes the posting's row lock: a second
// reversal running at the same moment waits here and then fails on the
// conflict instead of passing the guard beside the first.
const std::vector<std::string> kMarcarEstornada = {
    "UPDATE MONTAGENS",
    "SET ESTORNADA_EM = CURRENT_TIMESTAMP,",
    "ESTORNADA_POR = :XUSUARIO",
    "WHERE CHAVE = :XCHAVE",
};

const std::vector<std::string> kEstornoEntrada = {
    "UPDATE PRODUTOS ",
    "SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - :XQUANT",
    "WHERE CODIGO = :XCODPRO",
};

const std::vector<std::string> kIncluirEstornoEntrada = {
    "INSERT INTO ENTRADAS",
    "(DATA, CODPRO, OBS, QUANT, USUARIO, CHAVE_MONTAGEM)",
    " VALUES",
    "(:XDATA, :XCODPRO, :XOBS, :XQUANT, :XUSUARIO, :XCHAVE_MONTAGEM)",
};

const std::vector<std::string> kEstornoSaida = {
    "UPDATE PRODUTOS ",
    "SET ESTOQUE_ATUAL = ESTOQUE_ATUAL + :XQUANT",
    "WHERE CODIGO = :XCODPRO",
};

const std::vector<std::string> kIncluirEstornoSaida = {
    "INSERT INTO ZABROS",
    "(DATA, CODPRO, DESCRICAO, QUANT, CUSTO_SAIDA, USUARIO, PRO_ENTRADA, QUANT_ENTRADA, CHAVE_MONTAGEM, OBS)",
    " VALUES",
    "(:XDATA, :XCODPRO, :XDESCRICAO, :XQUANT, :XCUSTO_SAIDA, :XUSUARIO, :XPRO_ENTRADA, :XQUANT_ENTRADA,",
    ":XCHAVE_MONTAGEM, :XOBS)",
};

// Before the transaction: the reversal's own key (a reversal committed
// before under it is done), whether the posting has been reversed and the
// entry product's stock. The transaction's guard checks the same again.
const std::vector<std::string> kSituacaoEstorno = {
    "SELECT (SELECT COUNT(*) FROM MONTAGENS WHERE CHAVE = :XCHAVE) AS FEITO,",
    "M.ESTORNADA_EM, P.ESTOQUE_ATUAL",
    "FROM MONTAGENS M",
    "LEFT JOIN PRODUTOS P ON P.CODIGO = M.CODPRO",
    "WHERE M.CHAVE = :XESTORNO_DE",
};

/// Run last, inside the reversal's transaction and after its row locks: one
/// row per reason to undo everything. More than one reversal row of the
/// posting means another was committed before this one took the lock. Only
/// a key of hex digits is ever written into the text.
std::string guardSelect(const PostedAssembly &posting)
{
    return "SELECT CAST('ESTORNADA' AS VARCHAR(10)) AS MOTIVO FROM RDB$DATABASE\r\n"
           "WHERE (SELECT COUNT(*) FROM MONTAGENS WHERE ESTORNO_DE = '"
        + posting.key
        + "') > 1\r\n"
          "UNION ALL\r\n"
          "SELECT CAST('ESTOQUE' AS VARCHAR(10)) FROM PRODUTOS\r\n"
          "WHERE CODIGO = "
        + std::to_string(posting.product) + " AND (ESTOQUE_ATUAL IS NULL OR ESTOQUE_ATUAL < 0)";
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

struct AssemblyReversal::Line {
    std::int32_t product = 0;
    std::int32_t quantity = 0;
    std::string name;
};

AssemblyReversal::AssemblyReversal(TKavuIBDatabase &database, std::string operatorName)
    : m_database(database), m_operatorName(std::move(operatorName)), Qry_ItensEstorno("Qry_ItensEstorno"),
      Qry_SituacaoEstorno("Qry_SituacaoEstorno"), m_posting(database, Tr_Estorno)
{
    Tr_ItensEstorno.setObjectName("Tr_ItensEstorno");
    Tr_ItensEstorno.setDefaultDatabase(&m_database);
    Tr_Estorno.setObjectName("Tr_Estorno");
    Tr_Estorno.setDefaultDatabase(&m_database);
    for (auto [query, lines] : {std::pair{&Qry_ItensEstorno, &kItensEstorno},
                                std::pair{&Qry_SituacaoEstorno, &kSituacaoEstorno}}) {
        query->setDatabase(&m_database);
        query->setTransaction(&Tr_ItensEstorno);
        query->setSQL(*lines);
    }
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

void AssemblyReversal::read(TKavuIBQuery &query)
{
    Tr_ItensEstorno.setActive(false);
    Tr_ItensEstorno.setActive(true);
    query.Open();
}

AssemblyReversal::Outcome AssemblyReversal::reverse(const PostedAssembly &posting,
                                                    const std::string &reversalKey)
{
    using V = PostingValue;
    if (!AssemblyPosting::isKey(posting.key) || !AssemblyPosting::isKey(reversalKey))
        throw Error("Chave de montagem inválida: " + posting.key);

    Qry_SituacaoEstorno.close();
    Qry_SituacaoEstorno.params()[0].setAsString(reversalKey);
    Qry_SituacaoEstorno.params()[1].setAsString(posting.key);
    read(Qry_SituacaoEstorno);
    if (Qry_SituacaoEstorno.isEmpty())
        throw Error("Montagem não encontrada: " + posting.key);
    const bool done = Qry_SituacaoEstorno.fieldByName("FEITO").asInteger() > 0;
    const bool reversed = !Qry_SituacaoEstorno.fieldByName("ESTORNADA_EM").isNull();
    const Field &stockField = Qry_SituacaoEstorno.fieldByName("ESTOQUE_ATUAL");
    const bool noStock = stockField.isNull();
    const std::int64_t stock = noStock ? 0 : stockField.asInteger();
    Qry_SituacaoEstorno.close();
    if (done)
        return Outcome::Reversed;
    if (reversed)
        return Outcome::AlreadyReversed;

    // The posted lines never change, so they are read before the
    // transaction: at the gateway a reading cannot wait for the commit.
    Qry_ItensEstorno.close();
    Qry_ItensEstorno.params()[0].setAsString(posting.key);
    read(Qry_ItensEstorno);
    std::vector<Line> lines;
    for (Qry_ItensEstorno.first(); !Qry_ItensEstorno.eof(); Qry_ItensEstorno.next()) {
        Line line;
        line.product = Qry_ItensEstorno.fieldByName("CODPRO").asInteger();
        line.quantity = Qry_ItensEstorno.fieldByName("QUANT").asInteger();
        // A product removed since keeps the name its line was posted with.
        line.name = Qry_ItensEstorno.fieldByName("NOME").isNull()
            ? Qry_ItensEstorno.fieldByName("DESCRICAO").asString().substr(0, 30)
            : Qry_ItensEstorno.fieldByName("NOME").asString();
        lines.push_back(std::move(line));
    }
    Qry_ItensEstorno.close();

    // An entry product that was also one of its own components gets back
    // what its lines took.
    std::int64_t entryNet = posting.quantity;
    for (const Line &line : lines)
        if (line.product == posting.product)
            entryNet -= line.quantity;
    if (noStock || stock < entryNet)
        return Outcome::EntryStockShort;

    const DateTime today = DateTime::today();
    const V user = V::text(m_operatorName);
    const V key = V::text(reversalKey);
    PostingPlan plan;
    plan.key = reversalKey;
    plan.keyRow = {&m_posting.query("Qry_IncluirEstorno", kIncluirEstorno),
                   {key, V::integer(posting.product), V::integer(posting.quantity), user,
                    V::integer(static_cast<std::int32_t>(lines.size())), V::text(posting.key)}};
    plan.statements.push_back(
        {&m_posting.query("Qry_MarcarEstornada", kMarcarEstornada), {user, V::text(posting.key)}});
    plan.statements.push_back({&m_posting.query("Qry_EstornoEntrada", kEstornoEntrada),
                               {V::integer(posting.quantity), V::integer(posting.product)}});
    plan.statements.push_back({&m_posting.query("Qry_IncluirEstornoEntrada", kIncluirEstornoEntrada),
                               {V::dateTime(today), V::integer(posting.product), V::text(kObservation),
                                V::integer(-posting.quantity), user, key}});
    TKavuIBQuery &stockBack = m_posting.query("Qry_EstornoSaida", kEstornoSaida);
    TKavuIBQuery &exitRecord = m_posting.query("Qry_IncluirEstornoSaida", kIncluirEstornoSaida);
    for (const Line &line : lines) {
        plan.statements.push_back({&stockBack, {V::integer(line.quantity), V::integer(line.product)}});
        plan.statements.push_back({&exitRecord,
                                   {V::dateTime(today), V::integer(line.product), V::text(line.name),
                                    V::integer(-line.quantity), V::floating(0), user,
                                    V::integer(posting.product), V::integer(-posting.quantity), key,
                                    V::text(kObservation)}});
    }
    plan.ownGuard = guardSelect(posting);

    const PostingResult result = m_posting.run(plan);
    switch (result.outcome) {
    case PostingResult::Outcome::Posted:
    case PostingResult::Outcome::AlreadyPosted:
        return Outcome::Reversed;
    case PostingResult::Outcome::StockShort:
        return Outcome::EntryStockShort;
    case PostingResult::Outcome::Refused:
        break;
    }
    for (const auto &row : result.guardRows.rows)
        if (row.size() > 0 && row[0].toString() == "ESTORNADA")
            return Outcome::AlreadyReversed;
    return Outcome::EntryStockShort;
}

} // namespace zabros
