#include "TIBQuery.h"

#include "FbError.h"
#include "FbStatement.h"
#include "ReadyStatement.h"
#include "TIBDatabase.h"

namespace zabros {

TIBQuery::TIBQuery() = default;

TIBQuery::~TIBQuery() = default;

void TIBQuery::setSQL(const std::string &text)
{
    m_sql = text;
}

void TIBQuery::ExecSQL()
{
    m_executed = nullptr;
    m_rowsAffected.reset();
    try {
        const detail::ReadyStatement ready = detail::readyStatement(
            m_database, m_transaction, m_statement, m_preparedGeneration, m_preparedFrom, m_sql);
        ready.statement.execute(ready.transaction, m_params);
        m_executed = &ready.statement;
    } catch (const FbError &e) {
        // A statement that finds its connection gone must not leave the
        // dead attachment to the next one.
        if (m_database)
            m_database->dropLostConnection(e);
        throw;
    }
}

std::int64_t TIBQuery::rowsAffected() const
{
    // Asking the server costs a round trip, so only a caller that wants the
    // count pays for it.
    if (!m_rowsAffected)
        m_rowsAffected = m_executed && m_executed == m_statement.get() ? m_executed->rowsAffected() : 0;
    return *m_rowsAffected;
}

} // namespace zabros
