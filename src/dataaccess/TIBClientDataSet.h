#pragma once

#include "platform/DataSet.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zabros {

class FbStatement;
class TIBDatabase;
class TIBTransaction;

/// The client library's client dataset: runs a SELECT with typed parameters
/// and holds every fetched row in memory. The prepared statement is kept
/// while the command text and the database's attachment stay the same.
class TIBClientDataSet : public DataSet
{
public:
    explicit TIBClientDataSet(std::string name = {});
    ~TIBClientDataSet() override;

    void setDatabase(TIBDatabase *db) { m_database = db; }
    void setTransaction(TIBTransaction *t) { m_transaction = t; }
    TIBDatabase *database() const { return m_database; }
    TIBTransaction *transaction() const { return m_transaction; }
    void setCommandText(const std::string &text);
    const std::string &commandText() const { return m_commandText; }

    /// Connects the database and starts the transaction when needed, prepares
    /// (once), binds params(), fetches every row and opens on them.
    void Open();

private:
    TIBDatabase *m_database = nullptr;
    TIBTransaction *m_transaction = nullptr;
    std::string m_commandText;
    std::unique_ptr<FbStatement> m_statement;
    std::uint64_t m_preparedGeneration = 0;
    std::string m_preparedFrom;
};

} // namespace zabros
