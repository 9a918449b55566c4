#include "TIBQuery.h"

#include "FbStatement.h"
#include "ReadyStatement.h"

namespace zabros {

TIBQuery::TIBQuery() = default;

TIBQuery::~TIBQuery() = default;

void TIBQuery::setSQL(const std::string &text)
{
    m_sql = text;
}

void TIBQuery::ExecSQL()
{
    const detail::ReadyStatement ready = detail::readyStatement(
        m_database, m_transaction, m_statement, m_preparedGeneration, m_sql);
    m_rowsAffected = 0;
    ready.statement.execute(ready.transaction, m_params);
    m_rowsAffected = ready.statement.rowsAffected();
}

} // namespace zabros
