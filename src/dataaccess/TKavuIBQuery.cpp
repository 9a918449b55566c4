#include "TKavuIBQuery.h"

#include "ParamParser.h"
#include "TIBClientDataSet.h"
#include "TIBDatabase.h"
#include "TIBQuery.h"
#include "TIBTransaction.h"
#include "TKavuIBDatabase.h"
#include "TKavuIBTransaction.h"

namespace zabros {

namespace {

// The internal components get the query's parameters with their types,
// kinds and values; a statement run again keeps its list and only the
// values change.
void copyParams(const Params &from, Params &to)
{
    bool sameNames = from.size() == to.size();
    for (std::size_t i = 0; sameNames && i < from.size(); ++i)
        sameNames = from[i].name() == to[i].name();
    if (!sameNames) {
        to.clear();
        for (const Param &p : from)
            to.add(p);
        return;
    }
    for (std::size_t i = 0; i < from.size(); ++i) {
        to[i].setDataType(from[i].dataType());
        to[i].setKind(from[i].kind());
        to[i].setValue(from[i].value());
    }
}

} // namespace

TKavuIBQuery::TKavuIBQuery(std::string name)
    : TQuorAppDataSet(std::move(name)),
      m_clientDataSet(std::make_unique<TIBClientDataSet>()),
      m_query(std::make_unique<TIBQuery>())
{
    setReadOnly(true);
}

TKavuIBQuery::~TKavuIBQuery() = default;

void TKavuIBQuery::setSQL(const std::vector<std::string> &lines)
{
    if (lines == m_sql)
        return;
    m_sql = lines;
    m_text.clear();
    for (const std::string &line : m_sql) {
        m_text += line;
        m_text += "\r\n";
    }
    rebuildParams(m_text, params());
}

bool TKavuIBQuery::gatewayRoute() const
{
    if (!m_database)
        return true;
    auto *kavu = dynamic_cast<TKavuIBDatabase *>(m_database);
    return kavu && kavu->gatewayMode();
}

void TKavuIBQuery::Open()
{
    if (gatewayRoute()) {
        RemoteExecute();
        open();
        return;
    }

    if (!m_database->connected())
        m_database->setConnected(true);
    m_clientDataSet->close();
    m_clientDataSet->setDatabase(m_database);
    m_clientDataSet->setTransaction(m_transaction);
    m_clientDataSet->setCommandText(statementText());
    copyParams(params(), m_clientDataSet->params());
    m_clientDataSet->Open();
    setData(m_clientDataSet->data());
    if (m_transaction) {
        // Straight through the client library, whatever mode the component is in.
        m_transaction->TIBTransaction::Commit();
        m_transaction->TIBTransaction::setActive(false);
    }
    m_clientDataSet->close();
    open();
}

void TKavuIBQuery::ExecSQL()
{
    if (gatewayRoute()) {
        // Inside a gateway transaction the statement waits for its commit,
        // which sends the whole transaction at once. A SELECT run with
        // ExecSQL still goes now: nothing waits for its answer, but it must
        // not be taken for a change.
        auto *collecting = dynamic_cast<TKavuIBTransaction *>(m_transaction);
        if (collecting && collecting->collecting() && m_database) {
            std::string q = InlineParams(statementText());
            if (!IsSelectStatement(q)) {
                collecting->collect(std::move(q));
                return;
            }
        }
        RemoteExecute();
        return;
    }

    m_query->close();
    m_query->setDatabase(m_database);
    m_query->setTransaction(m_transaction);
    m_query->setSQL(statementText());
    copyParams(params(), m_query->params());
    m_query->ExecSQL();
}

void copyGatewaySettings(const TKavuIBDatabase &db, TQuorAppDataSet &to)
{
    const TKavuMultiTierProps &s = db.kavuMultiTierProps();
    to.URL = s.URL;
    to.DataBaseName = db.databaseName();
    to.WebServer = s.WebServer;
    to.AltWebServer = s.AltWebServer;
    to.User = db.paramValue("user_name");
    to.Password = db.paramValue("password");
    to.ProxyHost = s.ProxyHost;
    to.ProxyPass = s.ProxyPass;
    to.ProxyPort = s.ProxyPort;
    to.ProxyUser = s.ProxyUser;
    to.UseProxy = s.UseProxy;
    to.Compressed = s.Compressed;
    to.KeepAlive = s.KeepAlive;
    to.Connections = db.connectionShare();
    to.CAFile = s.CAFile;
}

void TKavuIBQuery::RemoteExecute()
{
    auto *db = dynamic_cast<TKavuIBDatabase *>(m_database);
    if (!db)
        raise("Database not assigned");
    copyGatewaySettings(*db, *this);
    Execute(statementText(), db->kavuMultiTierProps().ShowWait);
}

} // namespace zabros
