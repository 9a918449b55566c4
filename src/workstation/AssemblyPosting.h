#pragma once

#include "platform/DataSet.h"
#include "platform/FieldType.h"
#include "platform/Variant.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zabros {

class TKavuIBDatabase;
class TKavuIBQuery;
class TKavuIBTransaction;

/// A parameter value of a posting statement, with the type it is assigned
/// as (which decides how the gateway mode writes it into the text).
struct PostingValue {
    FieldType type = FieldType::Unknown;
    Variant value;

    static PostingValue integer(std::int32_t v) { return {FieldType::Integer, Variant(v)}; }
    static PostingValue text(const std::string &v) { return {FieldType::String, Variant(v)}; }
    static PostingValue dateTime(DateTime v) { return {FieldType::DateTime, Variant(v)}; }
    static PostingValue floating(double v) { return {FieldType::Float, Variant(v)}; }
};

/// One statement of a posting: a query (its text and parameters; the
/// posting binds it to its own transaction for the run) and the values of
/// its parameters by position.
struct PostingStatement {
    TKavuIBQuery *query = nullptr;
    std::vector<PostingValue> values;
};

/// A product whose stock a posting lowers: `needed` is what the posting
/// takes from it in all, `net` what its stock goes down by once whatever the
/// posting also adds to it is counted (they differ only for a product that
/// both enters and leaves).
struct StockTake {
    std::int32_t code = 0;
    std::string description; ///< as the operator knows the product

    std::int64_t needed = 0;
    std::int64_t net = 0;
};

/// A product whose stock the posting would have driven below zero.
struct StockShortage {
    std::int32_t code = 0;
    std::string name;
    std::int64_t stock = 0;  ///< found before the posting
    std::int64_t needed = 0; ///< what the posting takes from it in all
};

/// Everything one posting writes, in the order it is written.
struct PostingPlan {
    /// The posting's key (32 lower-case hex digits) and the statement that
    /// inserts its MONTAGENS row; both empty/null for a database without the
    /// postings table. The row goes first, so that a posting already made
    /// stops at its unique key before anything else is written.
    std::string key;
    PostingStatement keyRow;
    /// Run right after the key row, before anything else changes a product:
    /// it takes the rows of PRODUTOS the posting changes, in code order
    /// (AssemblyPosting::rowLocks). Two postings that share products then
    /// never each hold a row the other waits for, a ring the engine breaks
    /// only after its deadlock timeout. Null query: none.
    PostingStatement rowLocks;
    std::vector<PostingStatement> statements;
    /// The stock guard: none of these may end below zero.
    std::vector<StockTake> guard;
    /// Products whose stock update must find their row (the entry product):
    /// one that is not in PRODUTOS when the posting runs rolls it back.
    std::vector<std::int32_t> mustExist;
    /// A guard of the caller's own instead of the stock guard: a SELECT run
    /// in the transaction after every statement that returns a row for each
    /// reason not to commit. Its rows come back with Outcome::Refused.
    std::string ownGuard;
    /// Sound only as one transaction: against a gateway without the batch
    /// route nothing is sent (Outcome::NoBatchRoute) instead of going
    /// statement by statement.
    bool wholeOnly = false;
    /// On the statement-by-statement road, where the key row goes last, the
    /// key row to send instead of keyRow, made from the products as the
    /// checks before the first statement found them (columns CODIGO,
    /// ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR, QTDADE_CHEGADA,
    /// ULTIMA_CHEGADA): a key row that reads what the posting changes must
    /// read it before the posting's statements have run.
    std::function<PostingStatement(const DataPacket &products)> keyRowOneByOne;
};

struct PostingResult {
    enum class Outcome {
        Posted,        ///< committed now
        AlreadyPosted, ///< the key was there: a posting made before; nothing written now
        StockShort,    ///< the guard refused: rolled back, nothing written
        Refused,       ///< the plan's own guard refused: rolled back, nothing written
        ProductMissing, ///< a product of mustExist is not in PRODUTOS: nothing written
        NoBatchRoute,  ///< wholeOnly, and the gateway has no batch route: nothing sent
        NoPostingsTable, ///< keyed, and the database has no postings table: nothing written
    };
    Outcome outcome = Outcome::Posted;
    std::vector<StockShortage> shortages;
    std::vector<std::int32_t> missing; ///< the products not found (ProductMissing)
    DataPacket guardRows; ///< what the plan's own guard found (Refused)
};

/// Runs a posting (an assembly, or a reversal of one) as one transaction of
/// the database, in direct and in gateway mode alike: its statements, then
/// the stock guard under the row locks the stock updates took, then one
/// commit. In gateway mode the transaction sends everything as one batch,
/// one request in all: the key row goes first, so that a posting already
/// made stops at the unique key with nothing written. Against a gateway
/// without the batch route the statements go one by one as before, with the
/// key and the stock checked first and the key row written last, so that a
/// lost final answer is still harmless. Failures other than the outcomes
/// above (a refused statement, a lost connection, a conflict that outlasts
/// its repeats, a gateway answer that confirms nothing) are raised after the
/// transaction has been rolled back.
class AssemblyPosting
{
public:
    /// Works through `database` in `transaction` (both the caller's, which
    /// outlive this object).
    AssemblyPosting(TKavuIBDatabase &database, TKavuIBTransaction &transaction);
    ~AssemblyPosting();
    AssemblyPosting(const AssemblyPosting &) = delete;
    AssemblyPosting &operator=(const AssemblyPosting &) = delete;

    /// Runs the plan; a try that fails on an update conflict or a deadlock
    /// is repeated whole (ConflictRepeat) before the failure is raised.
    PostingResult run(const PostingPlan &plan);
    /// The repeats `run` has made after a conflict, for the life of this object.
    int repeatsMade() const { return m_repeats; }

    /// Whether the database has the postings table (MONTAGENS). Looked up
    /// until found; the first time it is missing, `onPostingsTableMissing`
    /// is told (once for the life of this object).
    bool hasPostingsTable();
    /// Whether a posting should be keyed: true, with no request of its own,
    /// until a keyed posting has found the postings table missing
    /// (Outcome::NoPostingsTable); from then on the table is looked up
    /// (hasPostingsTable) for each posting, so an upgrade is seen at once.
    bool postingsTableMayExist();
    std::function<void(const std::string &message)> onPostingsTableMissing;

    /// A SELECT run on its own in a fresh transaction; its rows.
    DataPacket select(const std::string &sql);

    /// A query owned by this object, bound to the database, with `lines` as
    /// its text: one per `name`, made at first use, so a statement is
    /// prepared once however often it runs.
    TKavuIBQuery &query(const std::string &name, const std::vector<std::string> &lines);

    /// The statement that takes the rows of PRODUTOS of `codes` (any order,
    /// repeats allowed) in code order, changing nothing.
    static std::string rowLockText(std::vector<std::int32_t> codes);
    /// rowLockText as a statement of a plan.
    PostingStatement rowLocks(const std::vector<std::int32_t> &codes);

    /// 128 bits from the system's random source, as 32 lower-case hex digits.
    static std::string newKey();
    /// Whether `key` has the shape `newKey` gives (32 lower-case hex digits),
    /// the only keys ever written into a statement's text.
    static bool isKey(const std::string &key);
    /// The box the operator sees when the guard refuses a posting.
    static std::string shortageMessage(const std::vector<StockShortage> &shortages);
    /// The same box for a reversal.
    static std::string reversalShortageMessage(const std::vector<StockShortage> &shortages);
    /// `text` cut to at most `characters` characters (UTF-8, never inside one).
    static std::string cut(const std::string &text, std::size_t characters);
    /// The text of the missing-table record of the error log.
    static std::string missingTableMessage();

private:
    PostingResult runOnce(const PostingPlan &plan);
    void assign(const PostingStatement &statement);
    void execute(const PostingStatement &statement);
    std::string guardSelect(const PostingPlan &plan) const;
    std::vector<StockShortage> shortagesFromRows(const DataPacket &rows,
                                                 const std::vector<StockTake> &guard) const;
    /// The checks that a gateway without the batch route leaves to the
    /// module before its first statement: the key, the products, the stock.
    void checkBeforeStatementByStatement(const PostingPlan &plan);
    void tellPostingsTableMissing();

    TKavuIBDatabase &m_database;
    TKavuIBTransaction &m_transaction;
    std::unique_ptr<TKavuIBTransaction> m_lookupTransaction;
    std::map<std::string, std::unique_ptr<TKavuIBQuery>> m_queries;
    bool m_hasPostingsTable = false;
    bool m_postingsTableMissing = false;
    bool m_toldTableMissing = false;
    int m_repeats = 0;
};

/// The key of the list on the screen: made when the list is first posted,
/// kept for every retry of that same list, and made anew once the list (a
/// line added, deleted or edited) or its entry product, quantity or date
/// changes, or once a posting under it has been made.
class PostingKey : private DataSetObserver
{
public:
    PostingKey() = default;
    ~PostingKey() override;
    PostingKey(const PostingKey &) = delete;
    PostingKey &operator=(const PostingKey &) = delete;

    /// The key for posting `list` now, with `header` (whatever else the
    /// posting writes that is not in the list).
    const std::string &keyFor(DataSet &list, const std::string &header);
    /// A posting under the current key is in the database.
    void spend() { m_key.clear(); }

private:
    void dataSetChanged() override;
    void rowChanged(int row) override;
    void currentChanged() override;
    std::string fingerprint() const;
    void listMayHaveChanged();

    DataSet *m_list = nullptr;
    std::string m_key;
    std::string m_header;
    std::string m_fingerprint;
    int m_rowCount = 0;
};

} // namespace zabros
