#pragma once

#include "AssemblyPosting.h"

#include "dataaccess/TKavuIBTransaction.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zabros {

class TKavuIBDatabase;

/// One posting as the postings table (MONTAGENS) holds it.
struct PostedAssembly {
    std::string key; ///< CHAVE, 32 lower-case hex digits
    DateTime date;
    std::int32_t product = 0; ///< the entry product
    std::int32_t quantity = 0;
    std::string operatorName;
    std::int32_t lines = 0;
    bool reversed = false;
};

/// Undoes one posted assembly in one transaction: the entry product's stock
/// down by the posted quantity and its last arrival put back as the posting
/// found it, every component's stock up by its lines, an entry record and
/// one exit record per line for the movement (observation "ESTORNO DE
/// MONTAGEM", quantities negative, the reversal's own key), the reversal's
/// own row in MONTAGENS and the posting marked reversed. The statements take
/// the posted lines from MONTAGENS_ITENS themselves, so a reversal is one
/// request at the gateway, and its guard refuses, with nothing written, a
/// posting reversed already and any product the reversal would leave below
/// zero. The reversal's key is inserted first, so that a retry of a reversal
/// that was committed (its answer lost) finds its key and writes nothing
/// more. The database itself lets one reversal row name a posting (the
/// unique key UQ_MONTAGENS_ESTORNO_DE, and triggers that keep a posting's
/// key, its reversal row and its mark as written), so a posting is reversed
/// at most once whatever any login sends. Works in direct mode and through a gateway with the batch route; a
/// gateway without it is refused before anything is written, since one
/// request per statement cannot be undone half-way. It runs under the
/// database's own login, so the database's grants decide who may reverse.
class AssemblyReversal
{
public:
    enum class Outcome {
        Reversed,        ///< done now, or found already done under this key
        AlreadyReversed, ///< another reversal of the posting exists; nothing written
        StockShort,      ///< a product would end below zero (shortages()); nothing written
        NoBatchRoute,    ///< the gateway has no batch route; nothing sent
    };

    /// `database` must outlive the reversal.
    AssemblyReversal(TKavuIBDatabase &database, std::string operatorName);
    ~AssemblyReversal();
    AssemblyReversal(const AssemblyReversal &) = delete;
    AssemblyReversal &operator=(const AssemblyReversal &) = delete;

    /// Reverses `posting` under `reversalKey`. Failures of the database
    /// (a refused statement, a lost connection, a conflicting update, an
    /// answer of the gateway that confirms nothing) are thrown after the
    /// transaction has been rolled back.
    Outcome reverse(const PostedAssembly &posting, const std::string &reversalKey);
    /// The products the last refused reversal would have left below zero,
    /// with their stock before it and what it would take from them.
    const std::vector<StockShortage> &shortages() const { return m_shortages; }

    /// The key of the next reversal of `postingKey` from this process: the
    /// same key until forgetKey, so that repeating a reversal whose outcome
    /// was never heard cannot reverse twice.
    static std::string keyFor(const std::string &postingKey);
    /// The reversal of `postingKey` has a known outcome: the next one is new.
    static void forgetKey(const std::string &postingKey);

    /// The observation of the history records a reversal writes.
    static constexpr const char *kObservation = "ESTORNO DE MONTAGEM";
    /// The box of a reversal refused for a gateway without the batch route.
    static constexpr const char *kNoBatchRouteMessage =
        "Este WebServer não tem a rota de transação única (batch): por ele um estorno não pode ser feito "
        "inteiro de uma só vez, e nada foi estornado. Para estornar montagens, atualize o WebServer "
        "(zabros-gateway) para uma versão com essa rota.";

private:
    TKavuIBDatabase &m_database;
    std::string m_operatorName;
    TKavuIBTransaction Tr_Estorno;
    /// The posting machinery: one transaction, its guard, the key, the batch.
    AssemblyPosting m_posting;
    std::vector<StockShortage> m_shortages;
};

} // namespace zabros
