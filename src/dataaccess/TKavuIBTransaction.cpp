#include "TKavuIBTransaction.h"

#include "FbError.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "TKavuIBDatabase.h"
#include "TKavuIBQuery.h"
#include "TQuorAppDataSet.h"

namespace zabros {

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
    m_statements.push_back(std::move(statement));
}

void TKavuIBTransaction::holdBackLastStatement()
{
    if (!m_statements.empty())
        m_heldBack = static_cast<std::ptrdiff_t>(m_statements.size()) - 1;
}

void TKavuIBTransaction::dropCollected()
{
    m_collecting = false;
    m_statements.clear();
    m_heldBack = -1;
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

    const BatchAnswer answer = m_sender->ExecuteBatch(m_statements, m_guard, showWait);
    switch (answer.outcome) {
    case BatchAnswer::Outcome::Committed:
        return;
    case BatchAnswer::Outcome::GuardRefused:
        throw GuardRefusal(answer.guardRows);
    case BatchAnswer::Outcome::RouteMissing:
        break;
    }

    // A gateway without the batch route: one request per statement, each
    // committed on its own, as before there was a route for the whole.
    m_wentOneByOne = true;
    if (beforeStatementByStatement)
        beforeStatementByStatement();
    for (std::size_t i = 0; i < m_statements.size(); ++i)
        if (static_cast<std::ptrdiff_t>(i) != m_heldBack)
            m_sender->ExecuteInlined(m_statements[i], showWait);
    if (m_heldBack >= 0)
        m_sender->ExecuteInlined(m_statements[static_cast<std::size_t>(m_heldBack)], showWait);
}

} // namespace zabros
