#pragma once

#include "platform/DataSet.h"
#include "platform/Error.h"

#include <memory>
#include <string>

namespace zabros {

class HttpClient;

/// The gateway refused a statement (its error page), or answered a SELECT
/// with something that is not a data packet. The message is the server's.
class GatewayError : public Error
{
public:
    using Error::Error;
    std::string className() const override { return "GatewayError"; }
};

/// An in-memory dataset that can run one statement at the HTTP SQL gateway:
/// it carries the gateway address, credentials and proxy settings and loads
/// the answer's data packet into itself. Base of TKavuIBQuery.
class TQuorAppDataSet : public DataSet
{
public:
    explicit TQuorAppDataSet(std::string name = {});
    ~TQuorAppDataSet() override;

    std::string URL;
    std::string WebServer = "vevuvizuzadazu.dll";
    std::string AltWebServer = "zivazarizaduz.exe";
    std::string DataBaseName;
    std::string User;
    std::string Password;
    bool Compressed = false;
    std::string ProxyHost;
    int ProxyPort = 0;
    std::string ProxyUser;
    std::string ProxyPass;
    bool UseProxy = false;

    /// Sends one statement and loads a SELECT's answer. A gateway error page,
    /// or an answer that cannot be loaded, raises an Error carrying the
    /// server's message; so do HTTP and inflate failures.
    void Execute(const std::string &statementText, bool showWait);
    void ApplyProxy();
    /// The statement text with every parameter value written in.
    std::string InlineParams(const std::string &statementText) const;
    static std::string ExtractServerMessage(const std::string &page);
    /// The gateway's SELECT test, shared with the gateway server: the text,
    /// blanks and control characters trimmed, begins with "select " in any
    /// letter case.
    static bool IsSelectStatement(const std::string &q);

    HttpClient &httpClient() { return *m_http; }

private:
    std::unique_ptr<HttpClient> m_http;
};

} // namespace zabros
