#pragma once

#include "platform/DataPacket.h"
#include "platform/DataSet.h"
#include "platform/Error.h"

#include <memory>
#include <string>
#include <vector>

namespace zabros {

class HttpClient;
class HttpConnectionShare;

/// The gateway refused a statement (its error page), or answered a SELECT
/// with something that is not a data packet. The message is the server's.
class GatewayError : public Error
{
public:
    using Error::Error;
    std::string className() const override { return "GatewayError"; }
};

/// The gateway refused a batch before running any of it because its body
/// is larger than the gateway accepts; nothing was written.
class BatchTooLargeError : public Error
{
public:
    using Error::Error;
    std::string className() const override { return "BatchTooLargeError"; }
};

/// The gateway's answer to a batch was not one of the answers its route
/// documents (a plain page, another status, an empty body, a cut
/// connection): whether the batch was committed cannot be told.
class UnconfirmedBatchError : public Error
{
public:
    UnconfirmedBatchError(const std::string &reason, std::string answerStart)
        : Error("O WebServer não confirmou a gravação (" + reason + ")"), m_reason(reason),
          m_answerStart(std::move(answerStart)) {}
    std::string className() const override { return "UnconfirmedBatchError"; }
    /// What was wrong with the answer, for the operator's box.
    const std::string &reason() const { return m_reason; }
    /// The first bytes of the answer as printable text (bytes outside
    /// printable ASCII as \xNN), for the error log.
    const std::string &answerStart() const { return m_answerStart; }

private:
    std::string m_reason;
    std::string m_answerStart;
};

/// How a gateway answered a batch that it did not refuse with an error.
struct BatchAnswer {
    enum class Outcome {
        Committed,    ///< every statement ran, the guard found nothing, committed
        GuardRefused, ///< the guard found rows: rolled back; they are in guardRows
        RouteMissing, ///< the gateway has no batch route (404): nothing ran
    };
    Outcome outcome = Outcome::Committed;
    DataPacket guardRows;
};

/// What a gateway answered the question whether it has the batch route.
struct BatchRouteProbe {
    bool present = false;
    /// What it answered, for the log ("OK 0", "status HTTP 404", ...).
    std::string answer;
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
    /// HTTP/1.1 on a kept-alive connection: the one of `Connections` when
    /// set (its database's), otherwise one of this dataset's own.
    bool KeepAlive = false;
    std::shared_ptr<HttpConnectionShare> Connections;
    /// A file of certificates to trust for https beside the system's store.
    std::string CAFile;

    /// Sends one statement and loads a SELECT's answer. A gateway error page,
    /// or an answer that cannot be loaded, raises an Error carrying the
    /// server's message; so do HTTP and inflate failures.
    void Execute(const std::string &statementText, bool showWait);
    /// Execute for a statement whose parameter values are already written in.
    void ExecuteInlined(const std::string &q, bool showWait);
    /// Sends statements (values written in) to the gateway's batch route, to
    /// run in one transaction in this order, then `guard` (a SELECT, or empty
    /// for none) in the same transaction. Committed only on the route's
    /// "OK n"; 404 is a gateway without the route and 409 the guard's rows.
    /// The first refused statement (or a failed commit) raises GatewayError
    /// with the server's message and a body over the gateway's limit
    /// BatchTooLargeError (in both the gateway has rolled back); any other
    /// answer, and a connection cut before the answer, UnconfirmedBatchError.
    BatchAnswer ExecuteBatch(const std::vector<std::string> &statements, const std::string &guard,
                             bool showWait);
    /// Asks the gateway whether it has the batch route with a batch of no
    /// statement, which changes nothing and which only a gateway with the
    /// route answers with its own "OK 0". Any other answer (another status, a
    /// page, a redirect, a connection cut once the request was on its way)
    /// means it has none. Raises the HttpError when nothing answered (no
    /// connection, a proxy's refusal, 502 to 504): nothing is learned then.
    BatchRouteProbe ProbeBatchRoute(bool showWait);
    void ApplyProxy();
    /// The statement text with every parameter value written in.
    std::string InlineParams(const std::string &statementText) const;
    /// The message of a gateway error page, its character references
    /// (&amp; &lt; &gt; &quot; &apos; and numeric ones) decoded.
    static std::string ExtractServerMessage(const std::string &page);
    /// The gateway's SELECT test, shared with the gateway server: the text,
    /// blanks and control characters trimmed, begins with "select " in any
    /// letter case.
    static bool IsSelectStatement(const std::string &q);
    /// Whether a batch is a posting its key protects: its first statement
    /// inserts the MONTAGENS row with the key, so that sent a second time
    /// the whole batch stops at the key's unique constraint.
    static bool IsKeyedPosting(const std::vector<std::string> &statements);

    HttpClient &httpClient() { return *m_http; }

private:
    void applyConnection();

    std::unique_ptr<HttpClient> m_http;
};

} // namespace zabros
