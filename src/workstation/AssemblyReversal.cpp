#include "AssemblyReversal.h"

#include "dataaccess/TKavuIBDatabase.h"
#include "platform/Error.h"

#include <sys/random.h>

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
    "(DATA, CODPRO, DESCRICAO, QUANT, CUSTO_SAIDA, USUARIO, PRO_ENTRADA, QUANT_ENTRADA, CHAVE_MONTAGEM)",
    " VALUES",
    "(:XDATA, :XCODPRO, :XDESCRICAO, :XQUANT, :XCUSTO_SAIDA, :XUSUARIO, :XPRO_ENTRADA, :XQUANT_ENTRADA,",
    ":XCHAVE_MONTAGEM)",
};

// Run last, inside the reversal's transaction and after its row locks: one
// row per reason to undo everything. More than one reversal row of the
// posting means one was committed before this one took the lock.
const std::vector<std::string> kGuardaEstorno = {
    "SELECT CAST('ESTORNADA' AS VARCHAR(10)) AS MOTIVO FROM RDB$DATABASE",
    "WHERE (SELECT COUNT(*) FROM MONTAGENS WHERE ESTORNO_DE = :XESTORNO_DE) > 1",
    "UNION ALL",
    "SELECT CAST('ESTOQUE' AS VARCHAR(10)) FROM PRODUTOS",
    "WHERE CODIGO = :XCODPRO AND (ESTOQUE_ATUAL IS NULL OR ESTOQUE_ATUAL < 0)",
};

/// 128 random bits as 32 lower-case hex digits.
std::string newKey()
{
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0)
            throw Error("No random source for the reversal key");
        filled += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string key;
    key.reserve(32);
    for (unsigned char b : bytes) {
        key += digits[b >> 4];
        key += digits[b & 0x0F];
    }
    return key;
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

/// The unique index of the postings table names the key it refused.
bool isDuplicateKey(const std::exception &e)
{
    return std::string(e.what()).find("UQ_MONTAGENS_CHAVE") != std::string::npos;
}

} // namespace

struct AssemblyReversal::Line {
    std::int32_t product = 0;
    std::int32_t quantity = 0;
    std::string name;
};

AssemblyReversal::AssemblyReversal(TKavuIBDatabase &database, std::string operatorName)
    : m_database(database), m_operatorName(std::move(operatorName)),
      Qry_ItensEstorno("Qry_ItensEstorno"), Qry_IncluirEstorno("Qry_IncluirEstorno"),
      Qry_MarcarEstornada("Qry_MarcarEstornada"), Qry_EstornoEntrada("Qry_EstornoEntrada"),
      Qry_IncluirEstornoEntrada("Qry_IncluirEstornoEntrada"), Qry_EstornoSaida("Qry_EstornoSaida"),
      Qry_IncluirEstornoSaida("Qry_IncluirEstornoSaida"), Qry_GuardaEstorno("Qry_GuardaEstorno")
{
    bind();
}

AssemblyReversal::~AssemblyReversal()
{
    try {
        if (Tr_Estorno.active())
            Tr_Estorno.Rollback();
    } catch (...) {
        // Swallowed: a destructor must not throw, and the database drops
        // an unfinished transaction with the attachment anyway.
    }
}

void AssemblyReversal::bind()
{
    Tr_ItensEstorno.setObjectName("Tr_ItensEstorno");
    Tr_ItensEstorno.setDefaultDatabase(&m_database);
    Tr_Estorno.setObjectName("Tr_Estorno");
    Tr_Estorno.setDefaultDatabase(&m_database);

    Qry_ItensEstorno.setDatabase(&m_database);
    Qry_ItensEstorno.setTransaction(&Tr_ItensEstorno);
    Qry_ItensEstorno.setSQL(kItensEstorno);

    const struct {
        TKavuIBQuery *query;
        const std::vector<std::string> *lines;
    } writing[] = {
        {&Qry_IncluirEstorno, &kIncluirEstorno},
        {&Qry_MarcarEstornada, &kMarcarEstornada},
        {&Qry_EstornoEntrada, &kEstornoEntrada},
        {&Qry_IncluirEstornoEntrada, &kIncluirEstornoEntrada},
        {&Qry_EstornoSaida, &kEstornoSaida},
        {&Qry_IncluirEstornoSaida, &kIncluirEstornoSaida},
        {&Qry_GuardaEstorno, &kGuardaEstorno},
    };
    for (const auto &w : writing) {
        w.query->setDatabase(&m_database);
        w.query->setTransaction(&Tr_Estorno);
        w.query->setSQL(*w.lines);
    }
}

std::string AssemblyReversal::keyFor(const std::string &postingKey)
{
    PendingKeys &keys = pendingKeys();
    std::lock_guard lock(keys.mutex);
    auto [it, inserted] = keys.byPosting.try_emplace(postingKey);
    if (inserted)
        it->second = newKey();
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
    // The posted lines never change, so they are read before the
    // transaction: at the gateway a reading cannot wait for the commit.
    Tr_ItensEstorno.setActive(false);
    Tr_ItensEstorno.setActive(true);
    Qry_ItensEstorno.close();
    Qry_ItensEstorno.params()[0].setAsString(posting.key);
    Qry_ItensEstorno.Open();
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
    if (Tr_ItensEstorno.active())
        Tr_ItensEstorno.Commit();

    const DateTime today = DateTime::today();
    Tr_Estorno.setActive(false);
    Tr_Estorno.StartTransaction();
    try {
        Qry_IncluirEstorno.close();
        Qry_IncluirEstorno.params()[0].setAsString(reversalKey);
        Qry_IncluirEstorno.params()[1].setAsInteger(posting.product);
        Qry_IncluirEstorno.params()[2].setAsInteger(posting.quantity);
        Qry_IncluirEstorno.params()[3].setAsString(m_operatorName);
        Qry_IncluirEstorno.params()[4].setAsInteger(static_cast<std::int32_t>(lines.size()));
        Qry_IncluirEstorno.params()[5].setAsString(posting.key);
        Qry_IncluirEstorno.ExecSQL();

        Qry_MarcarEstornada.close();
        Qry_MarcarEstornada.params()[0].setAsString(m_operatorName);
        Qry_MarcarEstornada.params()[1].setAsString(posting.key);
        Qry_MarcarEstornada.ExecSQL();

        Qry_EstornoEntrada.close();
        Qry_EstornoEntrada.params()[0].setAsInteger(posting.quantity);
        Qry_EstornoEntrada.params()[1].setAsInteger(posting.product);
        Qry_EstornoEntrada.ExecSQL();

        Qry_IncluirEstornoEntrada.close();
        Qry_IncluirEstornoEntrada.params()[0].setAsDateTime(today);
        Qry_IncluirEstornoEntrada.params()[1].setAsInteger(posting.product);
        Qry_IncluirEstornoEntrada.params()[2].setAsString(kObservation);
        Qry_IncluirEstornoEntrada.params()[3].setAsInteger(-posting.quantity);
        Qry_IncluirEstornoEntrada.params()[4].setAsString(m_operatorName);
        Qry_IncluirEstornoEntrada.params()[5].setAsString(reversalKey);
        Qry_IncluirEstornoEntrada.ExecSQL();

        for (const Line &line : lines) {
            Qry_EstornoSaida.close();
            Qry_EstornoSaida.params()[0].setAsInteger(line.quantity);
            Qry_EstornoSaida.params()[1].setAsInteger(line.product);
            Qry_EstornoSaida.ExecSQL();

            Qry_IncluirEstornoSaida.close();
            Qry_IncluirEstornoSaida.params()[0].setAsDateTime(today);
            Qry_IncluirEstornoSaida.params()[1].setAsInteger(line.product);
            Qry_IncluirEstornoSaida.params()[2].setAsString(line.name);
            Qry_IncluirEstornoSaida.params()[3].setAsInteger(-line.quantity);
            Qry_IncluirEstornoSaida.params()[4].setAsFloat(0);
            Qry_IncluirEstornoSaida.params()[5].setAsString(m_operatorName);
            Qry_IncluirEstornoSaida.params()[6].setAsInteger(posting.product);
            Qry_IncluirEstornoSaida.params()[7].setAsInteger(-posting.quantity);
            Qry_IncluirEstornoSaida.params()[8].setAsString(reversalKey);
            Qry_IncluirEstornoSaida.ExecSQL();
        }

        Qry_GuardaEstorno.close();
        Qry_GuardaEstorno.params()[0].setAsString(posting.key);
        Qry_GuardaEstorno.params()[1].setAsInteger(posting.product);
        Qry_GuardaEstorno.Open();
        bool reversed = false;
        bool short_ = false;
        for (Qry_GuardaEstorno.first(); !Qry_GuardaEstorno.eof(); Qry_GuardaEstorno.next()) {
            const std::string reason = Qry_GuardaEstorno.fieldByName("MOTIVO").asString();
            reversed = reversed || reason == "ESTORNADA";
            short_ = short_ || reason == "ESTOQUE";
        }
        Qry_GuardaEstorno.close();
        if (reversed || short_) {
            Tr_Estorno.Rollback();
            return reversed ? Outcome::AlreadyReversed : Outcome::EntryStockShort;
        }
        Tr_Estorno.Commit();
    } catch (const std::exception &e) {
        try {
            if (Tr_Estorno.active())
                Tr_Estorno.Rollback();
        } catch (...) {
            // The rollback fails only when the attachment is gone; the
            // original error is the one to report.
        }
        // The key is there: this very reversal was committed before and
        // its answer was lost. Nothing more to do.
        if (isDuplicateKey(e))
            return Outcome::Reversed;
        throw;
    }
    return Outcome::Reversed;
}

} // namespace zabros
