#include "HttpSession.h"

#include "platform/Error.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <openssl/ssl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_map>


namespace zabros {

namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

namespace {

/// How long a connection closed by the server after an error keeps reading
/// (and dropping) what the client still sends, so that the answer is not
/// lost to a reset.
constexpr auto kLinger = std::chrono::seconds(2);
/// ...and at most this many bytes.
constexpr std::size_t kLingerBytes = 1 << 20;
/// The 503 written to a request cut by the stop gets this long.
constexpr auto kLastWords = std::chrono::seconds(1);
/// What a 503 for a full queue tells the client to wait before it tries again.
constexpr const char *kRetryAfter = "1";

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view v)
{
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    return v;
}

const char *reasonOf(int status)
{
    const std::string_view r = http::obsolete_reason(static_cast<http::status>(status));
    return r.empty() ? "Unknown" : r.data();
}

/// The outcome of checking the raw bytes of a request head.
struct HeadCheck {
    int status = 0; ///< 0: acceptable so far
    HttpRefusal cause = HttpRefusal::Malformed;
};

/// Checks what has arrived of a request head, whole or not: the line and
/// byte limits, obs-folding and stray CR or LF, which the parser would take.
HeadCheck checkHead(std::string_view head, bool complete)
{
    if (!complete && head.size() > HttpServer::kMaxHeaderBytes)
        return {431};
    std::size_t lines = 0;
    std::size_t at = 0;
    while (at < head.size()) {
        const std::size_t end = head.find("\r\n", at);
        const std::string_view line = head.substr(at, end == std::string_view::npos ? head.npos : end - at);
        if (line.size() > HttpServer::kMaxHeaderLine)
            return {lines == 0 ? 414 : 431};
        if (end == std::string_view::npos) {
            // The line still coming: a CR may wait for its LF, nothing else.
            const std::string_view sofar = line.empty() || line.back() != '\r' ? line : line.substr(0, line.size() - 1);
            if (sofar.find('\n') != sofar.npos || sofar.find('\r') != sofar.npos)
                return {400};
            break;
        }
        if (line.empty())
            break; // the end of the head
        if (line.find('\n') != line.npos || line.find('\r') != line.npos)
            return {400};
        if (lines > 0 && (line.front() == ' ' || line.front() == '\t'))
            return {400}; // obs-fold
        if (++lines > HttpServer::kMaxHeaderFields + 1)
            return {431};
        at = end + 2;
    }
    return {};
}

} // namespace

namespace {

/// A plain connection's descriptor, for the thread that made an answer to
/// send it straight away: one thread wake-up less on every request. -1 once
/// the connection is closed, so that a descriptor number used again by
/// another connection is never written to.
struct DirectSend {
    std::mutex mutex;
    int fd = -1;
};


class Exchange : public HttpExchange, public std::enable_shared_from_this<Exchange>
{
public:
    /// What the connection knew of the request when it was handed over.
    struct Framing {
        std::shared_ptr<DirectSend> direct; ///< null over TLS
        bool version11 = true;
        bool keepAlive = true;
        bool head = false;
        bool lastAllowed = false; ///< the connection's last request
        const std::atomic<bool> *draining = nullptr;
        HeldBytes held;
        std::size_t heldHere = 0; ///< of them, this request's body
    };

    Exchange(std::shared_ptr<SessionBase> session, net::any_io_executor executor, Framing framing)
        : m_session(std::move(session)), m_executor(std::move(executor)), m_framing(std::move(framing))
    {
    }
    ~Exchange() override { releaseHeld(); }

    bool answer(HttpAnswer answer) override
    {
        if (answer.notBefore > Clock::now()) {
            // A timer on the connection's thread, so that no worker waits.
            const auto until = answer.notBefore;
            answer.notBefore = {};
            auto timer = std::make_shared<net::steady_timer>(m_executor, until);
            auto self = std::static_pointer_cast<Exchange>(shared_from_this());
            timer->async_wait([self, timer, answer = std::move(answer)](const error_code &) mutable {
                self->answer(std::move(answer));
            });
            return true;
        }
        std::shared_ptr<SessionBase> session;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            session = std::move(m_session);
        }
        if (!session)
            return false;
        deliver(std::move(session), std::move(answer));
        return true;
    }

    bool claimForCommit() override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_session)
            return false;
        m_committing = true;
        return true;
    }

    bool answered() const override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return !m_session;
    }

    /// At the end of a stop, or past the answer deadline, for a request
    /// whose work still runs: 503, the work undone (by the stop, or by its
    /// claim for the commit failing), unless that work is committing, whose
    /// outcome only its handler can tell. `noted` is called right before
    /// the answer goes, so that the log and the metrics have it by the time
    /// the client does. False when nothing was sent.
    template <class Noted>
    bool refuseUnlessCommitting(bool retryLater, const Noted &noted)
    {
        std::shared_ptr<SessionBase> session;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_committing)
                return false;
            session = std::move(m_session);
        }
        if (!session)
            return false;
        noted();
        HttpAnswer a;
        a.status = 503;
        a.body = "Service Unavailable";
        a.close = true;
        if (retryLater)
            a.headers.emplace_back("Retry-After", kRetryAfter);
        deliver(std::move(session), std::move(a));
        return true;
    }

    void deliver(std::shared_ptr<SessionBase> session, HttpAnswer answer)
    {
        releaseHeld();
        if (answer.drop) {
            net::post(m_executor, [session] { session->onDrop(); });
            return;
        }
        if (!m_framing.direct) {
            net::post(m_executor, [session, answer = std::move(answer)]() mutable { session->onAnswer(std::move(answer)); });
            return;
        }
        const bool close = answer.close || m_framing.draining->load() || !m_framing.keepAlive || m_framing.lastAllowed;
        std::string wire = serialize(std::move(answer), m_framing.version11, close, m_framing.head);
        std::size_t sent = 0;
        {
            const std::lock_guard<std::mutex> lock(m_framing.direct->mutex);
            if (m_framing.direct->fd >= 0) {
                const ssize_t n = ::send(m_framing.direct->fd, wire.data(), wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    sent = static_cast<std::size_t>(n);
            }
        }
        net::post(m_executor, [session, wire = std::move(wire), sent, close]() mutable {
            session->onSent(std::move(wire), sent, close);
        });
    }

    void markGone() { m_clientGone = true; }

    void releaseHeld()
    {
        const std::size_t bytes = m_framing.heldHere;
        m_framing.heldHere = 0;
        if (bytes > 0 && m_framing.held)
            m_framing.held->release(bytes);
    }

    static std::string serialize(HttpAnswer a, bool version11, bool close, bool head)
    {
        http::response<http::string_body> res(static_cast<http::status>(a.status), version11 ? 11 : 10);
        res.set(http::field::server, "zabros-gateway");
        res.set(http::field::content_type, a.contentType);
        for (const auto &[name, value] : a.headers)
            res.set(name, value);
        res.body() = std::move(a.body);
        res.keep_alive(!close);
        res.prepare_payload();
        if (close && !version11)
            res.set(http::field::connection, "close");
        std::ostringstream out;
        out << res.base();
        std::string wire = out.str();
        if (!head)
            wire += res.body(); // HEAD: the length stays that of the body not sent
        return wire;
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<SessionBase> m_session; ///< until answered
    bool m_committing = false;
    net::any_io_executor m_executor;
    Framing m_framing;
};

} // namespace

namespace {

template <class Stream>
class Session : public SessionBase
{
public:
    static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

    Session(SessionHost &server, Stream stream, std::string client)
        : m_server(server), m_stream(std::move(stream)), m_timer(m_stream.get_executor()),
          m_buffer(HttpServer::kMaxHeaderBytes + 65536), m_client(std::move(client))
    {
        if constexpr (!kTls) {
            m_direct = std::make_shared<DirectSend>();
            m_direct->fd = lowest().native_handle();
        }
    }
    ~Session() override
    {
        unreserve();
        m_server.remove(this);
    }

    void start() override
    {
        if constexpr (kTls) {
            m_state = State::Handshake;
            arm(Clock::now() + m_server.s.ioTimeout);
            m_stream.async_handshake(net::ssl::stream_base::server, [self = self()](const error_code &ec) {
                if (ec)
                    return self->closeNow();
                self->waitRequest();
            });
        } else {
            waitRequest();
        }
    }

    void onAnswer(HttpAnswer answer) override
    {
        if (m_state != State::Handling)
            return;
        endExchange();
        write(std::move(answer));
    }

    void onSent(std::string wire, std::size_t sent, bool close) override
    {
        if (m_state != State::Handling)
            return;
        endExchange();
        ++m_served;
        m_keepAlive = true;
        m_head = false;
        if (sent >= wire.size())
            return close ? lingeringClose() : waitRequest();
        // The rest, as any answer goes.
        m_state = State::Writing;
        arm(Clock::now() + m_server.s.ioTimeout);
        auto bytes = std::make_shared<std::string>(std::move(wire));
        net::async_write(m_stream, net::buffer(bytes->data() + sent, bytes->size() - sent),
                         [self = self(), bytes, close](const error_code &ec, std::size_t) {
                             if (ec)
                                 return self->closeNow();
                             if (close)
                                 return self->lingeringClose();
                             self->waitRequest();
                         });
    }

    void onStop() override
    {
        net::dispatch(m_stream.get_executor(), [self = self()] { self->stopNow(); });
    }

    void onLastCall() override
    {
        net::dispatch(m_stream.get_executor(), [self = self()] {
            if (self->m_state == State::Handling)
                self->refuseInFlight(HttpRefusal::Unavailable);
        });
    }

    void onDrop() override
    {
        if (m_state != State::Handling)
            return;
        endExchange();
        closeNow();
    }

private:
    enum class State { Handshake, Idle, Reading, Handling, Writing, Closing, Closed };

    std::shared_ptr<Session> self() { return std::static_pointer_cast<Session>(shared_from_this()); }

    /// 503 to the request being handled, noted as `cause` (the stop's end,
    /// or the answer deadline, which tells the client to come back).
    void refuseInFlight(HttpRefusal cause)
    {
        if (!m_exchange)
            return;
        static_cast<Exchange &>(*m_exchange).refuseUnlessCommitting(cause == HttpRefusal::Overdue, [&] {
            if (m_server.refusal)
                m_server.refusal(m_client, cause, 503);
        });
    }
    tcp::socket &lowest() { return beast::get_lowest_layer(m_stream); }

    void arm(Clock::time_point deadline)
    {
        const unsigned generation = ++m_timerGeneration;
        m_timer.expires_at(deadline);
        m_timer.async_wait([self = self(), generation](const error_code &ec) {
            if (!ec && generation == self->m_timerGeneration)
                self->onTimeout();
        });
    }
    void disarm()
    {
        ++m_timerGeneration;
        m_timer.cancel();
    }

    void onTimeout()
    {
        switch (m_state) {
        case State::Handling:
            // The handler is past the answer deadline: the client hears
            // 503 now, whatever its work does.
            return refuseInFlight(HttpRefusal::Overdue);
        case State::Reading:
            m_timedOut = true;
            if constexpr (!kTls) {
                error_code ec;
                lowest().cancel(ec); // the read ends, and 408 goes out
                return;
            }
            [[fallthrough]];
        default:
            closeNow();
        }
    }

    void stopNow()
    {
        m_stopRequested = true;
        switch (m_state) {
        case State::Idle:
        case State::Handshake:
            closeNow();
            break;
        case State::Reading: {
            error_code ec;
            lowest().cancel(ec); // the read ends, and 503 goes out
            break;
        }
        default:
            break; // the handler answers; a write under way finishes
        }
    }

    void closeNow()
    {
        if (m_state == State::Closed)
            return;
        m_state = State::Closed;
        disarm();
        if (m_direct) {
            const std::lock_guard<std::mutex> lock(m_direct->mutex);
            m_direct->fd = -1;
        }
        error_code ec;
        lowest().shutdown(tcp::socket::shutdown_both, ec);
        lowest().close(ec);
        m_exchange.reset();
        unreserve();
    }

    /// What this connection's body being read counts in the held bytes.
    void unreserve()
    {
        if (m_receiving)
            m_server.held->abandoned(m_client, m_reserved);
        m_reserved = 0;
        m_receiving = false;
    }

    /// What has arrived of the body so far counts in the held bytes; false
    /// when it would take them past the limit or past this address's share.
    bool holdArrived()
    {
        if (!m_receiving)
            return true;
        const std::size_t sofar = m_parser->get().body().size();
        if (sofar <= m_reserved)
            return true;
        if (!m_server.held->arriving(m_client, sofar - m_reserved))
            return false;
        m_reserved = sofar;
        return true;
    }

    /// After an answer with "Connection: close" where the client may still be
    /// sending: half-close, drop what comes for a moment, then close.
    void lingeringClose()
    {
        m_state = State::Closing;
        error_code ec;
        lowest().shutdown(tcp::socket::shutdown_send, ec);
        arm(Clock::now() + kLinger);
        m_scratch.resize(4096);
        dropInput();
    }
    void dropInput()
    {
        lowest().async_read_some(net::buffer(m_scratch), [self = self()](const error_code &ec, std::size_t n) {
            self->m_lingered += n;
            if (ec || self->m_lingered > kLingerBytes)
                return self->closeNow();
            self->dropInput();
        });
    }

    void waitRequest()
    {
        m_state = State::Idle;
        m_timedOut = false;
        if (m_stopRequested || m_server.stopping)
            return closeNow();
        if (m_buffer.size() > 0)
            return startRequest(); // the next request came with the last one
        m_buffer.shrink_to_fit(); // idle connections cost no buffer
        arm(Clock::now() + (m_served == 0 ? m_server.s.ioTimeout : m_server.s.keepAlive));
        // A new connection mostly comes with its request: read it at once.
        // Otherwise wait for it with no buffer: idle connections are cheap.
        // (No TCP_DEFER_ACCEPT: the connections it holds back could not be
        // taken before the listening socket closes on SIGTERM.)
        error_code ec;
        if (kTls || (m_served == 0 && lowest().available(ec) > 0)) {
            readSome([self = self()] { self->startRequest(); });
        } else {
            lowest().async_wait(tcp::socket::wait_read, [self = self()](const error_code &ec) {
                if (ec || self->m_state != State::Idle)
                    return self->closeNow();
                self->startRequest();
            });
        }
    }

    /// Reads what is there into the buffer, then `next`; a read that fails
    /// ends the exchange as its state says.
    template <class Next>
    void readSome(Next next)
    {
        const std::size_t room = m_buffer.max_size() - m_buffer.size();
        if (room == 0)
            return refuse(431, HttpRefusal::Malformed);
        // As much as is there, from a small start: a slow client's few bytes
        // take a small buffer.
        error_code ec;
        const std::size_t there = kTls ? 4096 : lowest().available(ec);
        const std::size_t size = std::min<std::size_t>(room, std::clamp<std::size_t>(there, 512, 4096));
        m_stream.async_read_some(m_buffer.prepare(size),
                                 [self = self(), next](const error_code &ec, std::size_t n) {
                                     self->m_buffer.commit(n);
                                     if (ec)
                                         return self->readFailed(ec, false);
                                     next();
                                 });
    }

    void readFailed(const error_code &ec, bool inBody)
    {
        if (m_state == State::Closed)
            return;
        if (m_state != State::Reading)
            return closeNow();
        const bool started = inBody || m_buffer.size() > 0;
        if (m_stopRequested)
            return started ? refuse(503, HttpRefusal::Unavailable) : closeNow();
        if (m_timedOut)
            return refuse(408, HttpRefusal::TimedOut);
        if (ec == http::error::body_limit)
            return refuse(413, HttpRefusal::BodyTooLarge);
        const bool framing = ec.category() == http::make_error_code(http::error::bad_chunk).category();
        if (framing && ec != http::error::partial_message)
            return refuse(400, HttpRefusal::Malformed);
        closeNow(); // the client went away
    }

    void startRequest()
    {
        if (m_server.requestStart)
            m_server.requestStart();
        m_state = State::Reading;
        m_version11 = true;
        arm(Clock::now() + m_server.s.ioTimeout);
        readHead();
    }

    void readHead()
    {
        // Empty lines before a request line are allowed and skipped.
        for (;;) {
            const auto data = m_buffer.cdata();
            const std::string_view v(static_cast<const char *>(data.data()), data.size());
            if (v.rfind("\r\n", 0) == 0)
                m_buffer.consume(2);
            else
                break;
        }
        const auto data = m_buffer.cdata();
        const std::string_view v(static_cast<const char *>(data.data()), data.size());
        const std::size_t end = v.find("\r\n\r\n");
        const bool complete = end != std::string_view::npos;
        const std::string_view head = complete ? v.substr(0, end + 4) : v;
        const HeadCheck check = checkHead(head, complete);
        if (check.status != 0)
            return refuse(check.status, check.cause);
        if (!complete) {
            if (v.size() >= HttpServer::kMaxHeaderBytes)
                return refuse(431, HttpRefusal::Malformed);
            return readSome([self = self()] { self->readHead(); });
        }
        if (head.size() > HttpServer::kMaxHeaderBytes)
            return refuse(431, HttpRefusal::Malformed);
        parseHead(head);
    }

    void parseHead(std::string_view head)
    {
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(HttpServer::kMaxHeaderBytes + 4));
        m_parser->body_limit(m_server.s.maxBodyBytes);
        error_code ec;
        const std::size_t used = m_parser->put(net::buffer(head.data(), head.size()), ec);
        if (ec == http::error::body_limit)
            return refuse(413, HttpRefusal::BodyTooLarge);
        if (ec || !m_parser->is_header_done())
            return refuse(400, HttpRefusal::Malformed);
        m_buffer.consume(used);

        const auto &req = m_parser->get();
        if (req.version() != 11 && req.version() != 10)
            return refuse(505, HttpRefusal::Malformed);
        m_version11 = req.version() == 11;

        std::size_t hosts = 0;
        for (const auto &f : req)
            if (f.name() == http::field::host)
                ++hosts;
        if (hosts > 1 || (m_version11 && hosts == 0))
            return refuse(400, HttpRefusal::Malformed);

        const auto te = req.find(http::field::transfer_encoding);
        if (te != req.end() && (!m_version11 || !equalsNoCase(trimmed(te->value()), "chunked")))
            return refuse(400, HttpRefusal::Malformed);

        const bool chunked = m_parser->chunked();
        const auto length = m_parser->content_length();
        const bool hasBody = chunked || (length && *length > 0);
        const http::verb method = req.method();
        if (method == http::verb::unknown)
            return refuse(501, HttpRefusal::Malformed);
        if (hasBody && (method == http::verb::get || method == http::verb::head || method == http::verb::options))
            return refuse(400, HttpRefusal::Malformed);
        if (method == http::verb::post && !chunked && !length)
            return refuse(411, HttpRefusal::Malformed);
        if (req.find(http::field::content_encoding) != req.end())
            return refuse(415, HttpRefusal::Unsupported);

        // Bodies held are bounded by what has arrived of them: at the limit
        // a request is refused before its body is read, and a body that
        // would pass it as it arrives is refused then.
        if (m_server.s.maxQueuedBytes > 0 && hasBody) {
            if (!m_server.held->admits(m_client))
                return refuse(503, HttpRefusal::Busy);
            m_receiving = true;
            m_reserved = 0;
        }

        bool expectContinue = false;
        const auto expect = req.find(http::field::expect);
        if (expect != req.end()) {
            if (!m_version11 || !equalsNoCase(trimmed(expect->value()), "100-continue"))
                return refuse(417, HttpRefusal::Unsupported);
            expectContinue = true;
        }

        if (m_parser->is_done())
            return dispatch();
        if (expectContinue && m_buffer.size() == 0) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            net::async_write(m_stream, net::buffer(kContinue, sizeof kContinue - 1),
                             [self = self()](const error_code &e, std::size_t) {
                                 if (e)
                                     return self->closeNow();
                                 self->readBody();
                             });
            return;
        }
        readBody();
    }

    void readBody()
    {
        http::async_read_some(m_stream, m_buffer, *m_parser, [self = self()](const error_code &ec, std::size_t) {
            if (ec)
                return self->readFailed(ec, true);
            if (!self->holdArrived())
                return self->refuse(503, HttpRefusal::Busy);
            if (!self->m_parser->is_done())
                return self->readBody();
            self->dispatch();
        });
    }

    void dispatch()
    {
        disarm();
        auto &req = m_parser->get();
        Exchange::Framing framing;
        framing.direct = m_direct;
        framing.version11 = m_version11;
        framing.keepAlive = req.keep_alive();
        framing.head = req.method() == http::verb::head;
        framing.lastAllowed = m_served + 1 >= HttpServer::kMaxRequestsPerConnection;
        framing.draining = &m_server.draining;
        // What was counted as it arrived becomes the body's own size, held
        // until the answer.
        const std::size_t bodySize = req.body().size();
        if (m_receiving) {
            m_server.held->received(m_client, m_reserved, bodySize);
            framing.held = m_server.held;
            framing.heldHere = bodySize;
        }
        m_reserved = 0;
        m_receiving = false;
        auto ex = std::make_shared<Exchange>(shared_from_this(), m_stream.get_executor(), std::move(framing));
        ex->method = std::string(req.method_string());
        const std::string_view target = req.target();
        ex->path = std::string(target.substr(0, target.find('?')));
        ex->body = std::move(req.body());
        ex->peer = m_client;
        ex->client = m_client;
        for (const auto &f : req)
            if (equalsNoCase(f.name_string(), "X-Forwarded-For"))
                ex->forwardedFor += (ex->forwardedFor.empty() ? "" : ", ") + std::string(f.value());
        ex->received = Clock::now();
        m_head = req.method() == http::verb::head;
        m_keepAlive = req.keep_alive();
        m_parser.reset();
        m_state = State::Handling;
        m_exchange = ex;
        if (m_server.s.answerDeadline.count() > 0)
            arm(ex->received + m_server.s.answerDeadline);
        watchClient();
        m_server.handler(std::move(ex));
    }

    /// The answer is made: the exchange goes, and so does the watch on the
    /// client that watchClient() started.
    void endExchange()
    {
        m_exchange.reset();
        if (m_watching) {
            error_code ec;
            lowest().cancel(ec);
            m_watching = false;
        }
    }

    /// While the answer is made: a client that closes its side marks the
    /// exchange, so that its statement can be cancelled.
    void watchClient()
    {
        if (m_buffer.size() > 0)
            return; // more requests came: the client is there
        m_watching = true;
        lowest().async_wait(tcp::socket::wait_read, [self = self()](const error_code &ec) {
            self->m_watching = false;
            if (ec || self->m_state != State::Handling || !self->m_exchange)
                return;
            char c;
            const ssize_t n = ::recv(self->lowest().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                // Woken with nothing to read (a readiness left from the
                // request's own bytes): watch on, or a close after it goes
                // unseen and the work runs to its deadline.
                return self->watchClient();
            if (n == 0 || n < 0)
                static_cast<Exchange &>(*self->m_exchange).markGone();
        });
    }

    void refuse(int status, HttpRefusal cause)
    {
        unreserve();
        if (m_server.refusal)
            m_server.refusal(m_client, cause, status);
        m_parser.reset();
        HttpAnswer a;
        a.status = status;
        a.body = reasonOf(status);
        a.close = true;
        if (cause == HttpRefusal::Busy)
            a.headers.emplace_back("Retry-After", kRetryAfter);
        write(std::move(a));
    }

    void write(HttpAnswer a)
    {
        const bool close = a.close || m_server.draining || m_server.stopping || !m_keepAlive ||
                           ++m_served >= HttpServer::kMaxRequestsPerConnection;
        auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(a.status),
                                                                       m_version11 ? 11 : 10);
        res->set(http::field::server, "zabros-gateway");
        res->set(http::field::content_type, a.contentType);
        for (const auto &[name, value] : a.headers)
            res->set(name, value);
        res->body() = std::move(a.body);
        res->keep_alive(!close);
        res->prepare_payload();
        if (close && !m_version11)
            res->set(http::field::connection, "close");
        if (m_head)
            res->body().clear(); // the length stays that of the body not sent
        // A client that timed out, or a server that stops, may not wait for
        // a reader: the answer gets a moment only.
        const bool hurried = m_timedOut || m_stopRequested;
        m_state = State::Writing;
        arm(Clock::now() + (hurried ? std::chrono::duration_cast<std::chrono::milliseconds>(kLastWords)
                                    : m_server.s.ioTimeout));
        m_keepAlive = true;
        m_head = false;
        http::async_write(m_stream, *res, [self = self(), res, close](const error_code &ec, std::size_t) {
            if (ec)
                return self->closeNow();
            if (close)
                return self->lingeringClose();
            self->waitRequest();
        });
    }

    SessionHost &m_server;
    Stream m_stream;
    net::steady_timer m_timer;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::string m_client;
    std::shared_ptr<HttpExchange> m_exchange;
    std::vector<char> m_scratch;
    std::size_t m_lingered = 0;
    std::shared_ptr<DirectSend> m_direct;
    State m_state = State::Idle;
    unsigned m_timerGeneration = 0;
    int m_served = 0;
    bool m_version11 = true;
    bool m_keepAlive = true;
    bool m_head = false;
    bool m_timedOut = false;
    bool m_stopRequested = false;
    bool m_watching = false;
    /// A body is arriving; m_reserved of it counted in the held bytes.
    bool m_receiving = false;
    std::size_t m_reserved = 0;
};

} // namespace

std::shared_ptr<SessionBase> makeSession(SessionHost &host, tcp::socket socket, std::string client,
                                         net::ssl::context *tls)
{
    if (tls)
        return std::make_shared<Session<net::ssl::stream<tcp::socket>>>(
            host, net::ssl::stream<tcp::socket>(std::move(socket), *tls), std::move(client));
    return std::make_shared<Session<tcp::socket>>(host, std::move(socket), std::move(client));
}

} // namespace zabros
