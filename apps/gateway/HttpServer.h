#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zabros {

/// What a handler answers to one request.
struct HttpAnswer {
    int status = 200;
    std::string contentType = "text/plain; charset=UTF-8";
    std::string body;
    /// Extra header fields (name, value).
    std::vector<std::pair<std::string, std::string>> headers;
    /// Close the connection after this answer.
    bool close = false;
    /// Send nothing and close the connection: the client has gone, and a
    /// part of an answer (or an empty one) would read as a whole.
    bool drop = false;
    /// Not sent before this time (the connection's thread waits, no other).
    std::chrono::steady_clock::time_point notBefore{};
};

/// One request read whole, waiting for its answer. Handed to the handler on
/// an I/O thread; answer() may be called from any thread, once.
class HttpExchange
{
public:
    virtual ~HttpExchange() = default;

    std::string method;
    /// The request target's path (the query, if any, cut off).
    std::string path;
    std::string body;
    /// The address of the connection's peer ("127.0.0.1").
    std::string peer;
    /// The client the log names: the peer, unless the handler finds that a
    /// proxy it trusts names another.
    std::string client;
    /// The X-Forwarded-For header, its lines joined by ", "; empty without.
    std::string forwardedFor;
    std::chrono::steady_clock::time_point received;

    /// False when the request was answered already (503 at the end of a
    /// stop): this answer is dropped.
    virtual bool answer(HttpAnswer answer) = 0;
    /// Called right before committing work that the answer will report.
    /// False when the server has answered the request already (503 at the
    /// end of a stop, the work still running): the work must be undone.
    /// Once it has returned true the answer is the handler's alone.
    virtual bool claimForCommit() = 0;
    /// Answered already (by answer(), or by the server: see
    /// Settings::answerDeadline): whatever is still to run for it is not.
    virtual bool answered() const = 0;
    /// Set once the client has closed its side while the answer was being
    /// made: whatever runs for it may be cancelled.
    const std::atomic<bool> &clientGone() const { return m_clientGone; }

protected:
    std::atomic<bool> m_clientGone{false};
};

/// Why the server refused a request before any handler saw it.
enum class HttpRefusal {
    Malformed,    ///< 400, 411, 431, 505: framing or header limits
    BodyTooLarge, ///< 413
    TimedOut,     ///< the request was not whole within the I/O timeout
    Unsupported,  ///< 415, 417, 501
    Unavailable,  ///< 503: cut by the stop
    Busy,         ///< 503: the bodies held by requests not yet answered are at their limit
    Overdue,      ///< 503: the handler had not answered within the answer deadline
};

/// An HTTP/1.1 server for untrusted networks, on Boost.Beast and asio:
/// - every connection is served by asynchronous I/O, so slow, idle or
///   silent clients hold no thread; the handler's work goes elsewhere;
/// - strict framing: one valid Content-Length or chunked (HTTP/1.1 only),
///   never both; 411 for a POST without either; a body on GET, HEAD or
///   OPTIONS refused; obs-folding refused; any error answered and the
///   connection closed before another byte of it is read as a request;
/// - bounded reads: header line length, header count and header bytes;
///   the body limit counts the decoded bytes of chunked bodies too;
/// - the bodies held are bounded by what has arrived of them, in total and
///   for the bodies arriving from one address (BodyBudget);
/// - the whole request, and the whole answer, within the I/O timeout;
/// - every request handed to the handler is answered: by the handler, or
///   503 at the answer deadline;
/// - optional TLS 1.2+ with forward-secret suites only, no session tickets;
/// - drain(): stop accepting, finish what is open with "Connection: close",
///   then stop.
class HttpServer
{
public:
    struct Settings {
        std::string listen = "127.0.0.1";
        int port = 0;
        std::size_t maxBodyBytes = 1024 * 1024;
        std::chrono::milliseconds ioTimeout{30000};
        std::chrono::milliseconds keepAlive{5000};
        std::size_t maxConnections = 10000;
        /// Bytes of bodies held by requests read and not yet answered, and of
        /// those being read what has arrived (BodyBudget); a request that
        /// finds them at the limit gets 503 before its body is read, one
        /// whose body would take them past it 503 as it arrives. 0: no limit.
        std::size_t maxQueuedBytes = 0;
        /// Of them, bytes of bodies arriving from one client address at
        /// once; 0: no share of its own.
        std::size_t maxArrivingBytesPerAddress = 0;
        /// A request the handler has not answered this long after it was
        /// handed over gets 503 with Retry-After from the server itself,
        /// unless its work is committing (see claimForCommit()); the
        /// handler's answer then goes nowhere. 0: no deadline.
        std::chrono::milliseconds answerDeadline{0};
        int ioThreads = 2;
        /// PEM files; both empty for plain HTTP.
        std::string certificate;
        std::string privateKey;
    };
    static constexpr std::size_t kMaxHeaderLine = 8190;
    static constexpr std::size_t kMaxHeaderFields = 100;
    static constexpr std::size_t kMaxHeaderBytes = 32768;
    static constexpr int kMaxRequestsPerConnection = 1000;

    using Handler = std::function<void(std::shared_ptr<HttpExchange>)>;
    /// Called (on an I/O thread) for each request refused by the server itself.
    using RefusalNote = std::function<void(const std::string &client, HttpRefusal cause, int status)>;

    HttpServer(Settings settings, Handler handler, RefusalNote refusal);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    /// Called on an I/O thread as the first bytes of a request arrive, before
    /// it is read whole, so that the handler's side can make ready for it.
    /// Set before run().
    void onRequestStart(std::function<void()> note);

    /// Binds and listens; raises Error. Returns the bound port.
    int bind();
    /// Serves on the I/O threads until the drain has ended (or stop()).
    void run();
    /// Stops accepting; connections still open get their answers with
    /// "Connection: close" and are closed when idle. Safe from any thread.
    void drain();
    /// Answers 503 on every connection with a request not yet handed to the
    /// handler, closes the idle ones, and ends run() once the rest are done
    /// or `wait` has passed; requests still being handled then are answered
    /// 503 (unless their work is committing: see claimForCommit()) and
    /// run() ends a moment later. Safe from any thread.
    void stop(std::chrono::milliseconds wait);
    bool draining() const;
    /// Connections open now.
    std::size_t connections() const;
    /// Bytes of request bodies held now (see Settings::maxQueuedBytes).
    std::size_t queuedBytes() const;

    class Impl; ///< the I/O context, the acceptor and the connections

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace zabros
