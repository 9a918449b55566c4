#pragma once

#include "TQuorAppDataSet.h"

#include <memory>
#include <string>
#include <vector>

namespace zabros {

class TIBClientDataSet;
class TIBDatabase;
class TKavuIBDatabase;
class TIBQuery;
class TIBTransaction;

/// The one query component of the workstation: a statement with named
/// parameters, run directly through the client library or at the gateway,
/// by the mode of its database at each run; results are copied into the
/// query itself, an in-memory dataset.
class TKavuIBQuery : public TQuorAppDataSet
{
public:
    explicit TKavuIBQuery(std::string name = {});
    ~TKavuIBQuery() override;

    /// The statement's lines. Setting a different text rebuilds the
    /// parameter list from it (values are lost); the same text changes nothing.
    const std::vector<std::string> &SQL() const { return m_sql; }
    void setSQL(const std::vector<std::string> &lines);
    /// The lines, each followed by CR LF.
    const std::string &statementText() const { return m_text; }

    TIBDatabase *database() const { return m_database; }
    void setDatabase(TIBDatabase *db) { m_database = db; }
    TIBTransaction *transaction() const { return m_transaction; }
    void setTransaction(TIBTransaction *t) { m_transaction = t; }

    void Open();
    void ExecSQL();
    /// The gateway route: copies the settings from the database and Executes.
    void RemoteExecute();

private:
    bool gatewayRoute() const;

    std::vector<std::string> m_sql;
    std::string m_text;
    TIBDatabase *m_database = nullptr;
    TIBTransaction *m_transaction = nullptr;
    std::unique_ptr<TIBClientDataSet> m_clientDataSet;
    std::unique_ptr<TIBQuery> m_query;
};

/// Gives a gateway dataset the address, credentials and proxy of `db`'s
/// settings, as every gateway statement of a query gets them.
void copyGatewaySettings(const TKavuIBDatabase &db, TQuorAppDataSet &to);

} // namespace zabros
