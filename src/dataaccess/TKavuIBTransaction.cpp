#include "TKavuIBTransaction.h"

#include "FbError.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "FormBody.h"
#include "TKavuIBDatabase.h"
#include "TKavuIBQuery.h"
#include "TQuorAppDataSet.h"

#include <algorithm>
#include <cctype>

namespace zabros {

namespace {

/// Firebird 3 takes statement texts up to 64 KB; a block stays well under.
constexpr std::size_t kBlockBudget = 48 * 1024;
/// The engine gives one request (a block) at most 256 contexts, and an
/// UPDATE or INSERT of a block takes two (checked on Firebird 3).
constexpr std::size_t kBlockStatements = 100;

std::string withoutTrailingSemicolon(std::string text)
{
    while (!text.empty() && (text.back() == ';' || static_cast<unsigned char>(text.back()) <= 32))
        text.pop_back();
    return text;
}

/// INSERT, UPDATE and DELETE (and MERGE) are what a block may hold as they
/// stand; anything else (DDL, EXECUTE PROCEDURE, a block of its own) keeps a
/// field of its own.
bool joinable(const std::string &statement)
{
    std::size_t b = 0;
    while (b < statement.size() && static_cast<unsigned char>(statement[b]) <= 32)
        ++b;
    std::string word;
    while (b < statement.size() && std::isalpha(static_cast<unsigned char>(statement[b])))
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(statement[b++])));
    return word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "MERGE";
}

/// The batch as the gateway runs it fastest: runs of statements joined into
/// EXECUTE BLOCKs, each compiled once by the engine instead of one prepare
/// per statement, in the same order and with the same first failure. The
/// statement at `alone` (the key row) keeps a field of its own.
std::vector<std::string> joinIntoBlocks(const std::vector<std::string> &statements, std::ptrdiff_t alone)
{
    static const std::string opening = "EXECUTE BLOCK AS BEGIN\n";
    static const std::string closing = "END";
    std::vector<std::string> joined;
    std::vector<std::string> run;
    std::size_t runBytes = 0;
    const auto flush = [&] {
        if (run.size() == 1) {
            joined.push_back(std::move(run.front()));
        } else if (!run.empty()) {
            std::string block = opening;
            for (const std::string &s : run)
                block += s + ";\n";
            joined.push_back(block + closing);
        }
        run.clear();
        runBytes = 0;
    };
    for (std::size_t i = 0; i < statements.size(); ++i) {
        if (static_cast<std::ptrdiff_t>(i) == alone || !joinable(statements[i])) {
            flush();
            joined.push_back(statements[i]);
            continue;
        }
        std::string s = withoutTrailingSemicolon(statements[i]);
        if (runBytes + s.size() + 2 + opening.size() + closing.size() > kBlockBudget
            || run.size() >= kBlockStatements)
            flush();
        runBytes += s.size() + 2;
        run.push_back(std::move(s));
    }
    flush();
    return joined;
}

} // namespace

TKavuIBTransaction::TKavuIBTransaction() = default;

TKavuIBTransaction::~TKavuIBTransaction() = default;

TKavuIBDatabase *TKavuIBTransaction::kavuDatabase() const
{
    return dynamic_cast<TKavuIBDatabase *>(defaultDatabase());
}

bool TKavuIBTransaction::gatewayMode() const
{
    TKavuIBDatabase *db = kavuDatabase();
    return db && db->gatewayMode();
}

bool TKavuIBTransaction::active() const
{
    return gatewayMode() ? false : TIBTransaction::active();
}

void TKavuIBTransaction::setActive(bool value)
{
    TKavuIBDatabase *db = kavuDatabase();
    if (!db) {
        TIBTransaction::setActive(value);
        return;
    }
    if (db->gatewayMode()) {
        // Nothing is ever started at the gateway, so this ends nothing but
        // statements collected and never committed.
        dropCollected();
        TIBTransaction::setActive(false);
        return;
    }
    if (!db->connected())
        db->setConnected(true);
    if (value && !TIBTransaction::active())
        StartTransaction();
    else
        TIBTransaction::setActive(value);
}

void TKavuIBTransaction::StartTransaction()
{
    m_guard.clear();
    m_wentOneByOne = false;
    m_wholeOnly = false;
    if (gatewayMode()) {
        dropCollected();
        m_collecting = true;
        return;
    }
    try {
        TIBTransaction::StartTransaction();
    } catch (const FbError &e) {
        TKavuIBDatabase *db = kavuDatabase();
        // A server restarted while the window sat idle leaves an attachment
        // that fails at its first use. Nothing has run in this transaction
        // yet, so attaching again and starting once more repeats nothing;
        // the base has already dropped the dead attachment.
        if (!e.connectionLost() || !db || db->connected())
            throw;
        db->setConnected(true);
        if (db->gatewayMode())
            throw; // the settings switched mode at the new connect: not this transaction's to redo
        TIBTransaction::StartTransaction();
    }
}

void TKavuIBTransaction::Commit()
{
    if (gatewayMode())
        commitAtGateway();
    else
        commitDirect();
}

void TKavuIBTransaction::Rollback()
{
    if (gatewayMode()) {
        dropCollected();
        return;
    }
    TIBTransaction::Rollback();
}

void TKavuIBTransaction::collect(std::string statement)
{
    // Refused now, while nothing of the transaction has gone out: on the
    // road statement by statement the ones before it would already be in.
    requireCp1252(statement);
    m_statements.push_back(std::move(statement));
}

void TKavuIBTransaction::holdBackLastStatement()
{
    if (!m_statements.empty())
        m_heldBack = static_cast<std::ptrdiff_t>(m_statements.size()) - 1;
}

void TKavuIBTransaction::replaceHeldBackStatement(std::string statement)
{
    requireCp1252(statement);
    if (m_heldBack >= 0 && static_cast<std::size_t>(m_heldBack) < m_statements.size())
        m_statements[static_cast<std::size_t>(m_heldBack)] = std::move(statement);
}

void TKavuIBTransaction::batchOnlyLastStatement()
{
    if (!m_statements.empty())
        m_batchOnly.push_back(m_statements.size() - 1);
}

void TKavuIBTransaction::dropCollected()
{
    m_collecting = false;
    m_statements.clear();
    m_heldBack = -1;
    m_batchOnly.clear();
}

void TKavuIBTransaction::commitDirect()
{
    if (!m_guard.empty() && handle()) {
        DataPacket rows;
        try {
            FbStatement guard(*defaultDatabase()->attachment());
            guard.prepare(*handle(), m_guard);
            rows = guard.query(*handle());
        } catch (const FbError &e) {
            defaultDatabase()->dropLostConnection(e);
            throw;
        }
        if (!rows.rows.empty()) {
            TIBTransaction::Rollback();
            throw GuardRefusal(std::move(rows));
        }
    }
    TIBTransaction::Commit();
}

void TKavuIBTransaction::commitAtGateway()
{
    if (!m_collecting)
        return;
    // Whatever the outcome, these statements are done with: a failed batch
    // was rolled back by the gateway, and a retry collects them afresh.
    struct DropAtEnd {
        TKavuIBTransaction &t;
        ~DropAtEnd() { t.dropCollected(); }
    } dropAtEnd{*this};
    if (m_statements.empty())
        return;

    TKavuIBDatabase &db = *kavuDatabase();
    if (!m_sender)
        m_sender = std::make_unique<TQuorAppDataSet>(objectName());
    copyGatewaySettings(db, *m_sender);
    const bool showWait = db.kavuMultiTierProps().ShowWait;

    // Asked once per window: a gateway that knows only /sql may answer any
    // other address with anything (a 500, an ordinary page, a redirect), and
    // only our route's own "OK 0" to a batch of nothing says it is there.
    const std::string address = m_sender->URL + "/" + m_sender->WebServer;
    std::optional<bool> hasRoute = db.batchRoute(address);
    if (!hasRoute) {
        const BatchRouteProbe probe = m_sender->ProbeBatchRoute(showWait);
        db.learnBatchRoute(address, probe.present, probe.answer);
        hasRoute = probe.present;
    }
    if (*hasRoute) {
        const BatchAnswer answer =
            m_sender->ExecuteBatch(joinIntoBlocks(m_statements, m_heldBack), m_guard, showWait);
        switch (answer.outcome) {
        case BatchAnswer::Outcome::Committed:
            return;
        case BatchAnswer::Outcome::GuardRefused:
            throw GuardRefusal(answer.guardRows);
        case BatchAnswer::Outcome::RouteMissing:
            break;
        }
    }
    if (m_wholeOnly)
        throw BatchRouteMissingError();

    // A gateway without the batch route: one request per statement to /sql,
    // each committed on its own, exactly the exchange of a gateway that
    // knows nothing else.
    m_wentOneByOne = true;
    if (beforeStatementByStatement)
        beforeStatementByStatement();
    for (std::size_t i = 0; i < m_statements.size(); ++i)
        if (static_cast<std::ptrdiff_t>(i) != m_heldBack
            && std::find(m_batchOnly.begin(), m_batchOnly.end(), i) == m_batchOnly.end())
            m_sender->ExecuteInlined(m_statements[i], showWait);
    if (m_heldBack >= 0)
        m_sender->ExecuteInlined(m_statements[static_cast<std::size_t>(m_heldBack)], showWait);
}

} // namespace zabros
