#pragma once

#include "AssemblyPosting.h"

#include "dataaccess/TKavuIBQuery.h"
#include "dataaccess/TKavuIBTransaction.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <string>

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
/// down by the posted quantity, every component's stock up by its line, an
/// entry record and one exit record per line for the movement (observation
/// "ESTORNO DE MONTAGEM", quantities negative, the reversal's own key), the
/// reversal's own row in MONTAGENS and the posting marked reversed. The
/// reversal's key is inserted first, so that a retry of a reversal that was
/// committed (its answer lost) finds its key and writes nothing more.
/// Works in both modes; it runs under the database's own login, so the
/// database's grants decide who may reverse.
class AssemblyReversal
{
public:
    enum class Outcome {
        Reversed,        ///< done now, or found already done under this key
        AlreadyReversed, ///< another reversal of the posting exists; nothing written
        EntryStockShort, ///< the entry product's stock would end below zero; nothing written
    };

    /// `database` must outlive the reversal.
    AssemblyReversal(TKavuIBDatabase &database, std::string operatorName);
    ~AssemblyReversal();
    AssemblyReversal(const AssemblyReversal &) = delete;
    AssemblyReversal &operator=(const AssemblyReversal &) = delete;

    /// Reverses `posting` under `reversalKey`. Failures of the database
    /// (a refused statement, a lost connection, a conflicting update) are
    /// thrown after the transaction has been rolled back.
    Outcome reverse(const PostedAssembly &posting, const std::string &reversalKey);

    /// The key of the next reversal of `postingKey` from this process: the
    /// same key until forgetKey, so that repeating a reversal whose outcome
    /// was never heard cannot reverse twice.
    static std::string keyFor(const std::string &postingKey);
    /// The reversal of `postingKey` has a known outcome: the next one is new.
    static void forgetKey(const std::string &postingKey);

    /// The observation of the history records a reversal writes.
    static constexpr const char *kObservation = "ESTORNO DE MONTAGEM";

private:
    struct Line;
    void read(TKavuIBQuery &query);

    TKavuIBDatabase &m_database;
    std::string m_operatorName;
    TKavuIBTransaction Tr_ItensEstorno;
    TKavuIBTransaction Tr_Estorno;
    TKavuIBQuery Qry_ItensEstorno;
    TKavuIBQuery Qry_SituacaoEstorno;
    /// The posting machinery: one transaction, its guard, the key, the batch.
    AssemblyPosting m_posting;
};

} // namespace zabros
