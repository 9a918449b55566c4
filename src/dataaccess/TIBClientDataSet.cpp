#include "TIBClientDataSet.h"

#include "FbStatement.h"
#include "ReadyStatement.h"

namespace zabros {

TIBClientDataSet::TIBClientDataSet(std::string name) : DataSet(std::move(name)) {}

TIBClientDataSet::~TIBClientDataSet() = default;

void TIBClientDataSet::setCommandText(const std::string &text)
{
    m_commandText = text;
}

void TIBClientDataSet::Open()
{
    const detail::ReadyStatement ready = detail::readyStatement(
        m_database, m_transaction, m_statement, m_preparedGeneration, m_preparedFrom, m_commandText);
    setData(ready.statement.query(ready.transaction, params()));
}

} // namespace zabros
