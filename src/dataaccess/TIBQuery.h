#pragma once

#include "platform/Params.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zabros {

class FbStatement;
class TIBDatabase;
class TIBTransaction;

/// The client library's query: executes one statement with typed parameters
/// by position. The prepared statement is kept while the text and the
/// database's attachment stay the same.
class TIBQuery
{
public:
    TIBQuery();
    ~TIBQuery();

    void setDatabase(TIBDatabase *db) { m_database = db; }
    void setTransaction(TIBTransaction *t) { m_transaction = t; }
    TIBDatabase *database() const { return m_database; }
    TIBTransaction *transaction() const { return m_transaction; }
    void setSQL(const std::string &text);
    const std::string &sql() const { return m_sql; }
    Params &params() { return m_params; }

    /// Connects the database and starts the transaction when needed, then
    /// executes. Neither commits nor ends the transaction.
    void ExecSQL();
    void close() {}
    /// Rows changed by the last ExecSQL.
    std::int64_t rowsAffected() const;

private:
    TIBDatabase *m_database = nullptr;
    TIBTransaction *m_transaction = nullptr;
    std::string m_sql;
    Params m_params;
    std::unique_ptr<FbStatement> m_statement;
    std::uint64_t m_preparedGeneration = 0;
    std::string m_preparedFrom;
    FbStatement *m_executed = nullptr;
    mutable std::optional<std::int64_t> m_rowsAffected;
};

} // namespace zabros
