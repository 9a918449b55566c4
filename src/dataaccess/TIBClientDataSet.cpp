#include "TIBClientDataSet.h"

#include "FbError.h"
#include "FbStatement.h"
#include "ReadyStatement.h"
#include "TIBDatabase.h"

namespace zabros {

TIBClientDataSet::TIBClientDataSet(std::string name) : DataSet(std::move(name)) {}

TIBClientDataSet::~TIBClientDataSet() = default;

void TIBClientDataSet::setCommandText(const std::string &text)
{
    m_commandText = text;
}

void TIBClientDataSet::Open()
{
    try {
        const detail::ReadyStatement ready = detail::readyStatement(
            m_database, m_transaction, m_statement, m_preparedGeneration, m_preparedFrom, m_commandText);
        setData(ready.statement.query(ready.transaction, params()));
    } catch (const FbError &e) {
        // A statement that finds its connection gone must not leave the
        // dead attachment to the next one.
        if (m_database)
            m_database->dropLostConnection(e);
        throw;
    }
}

} // namespace zabros
