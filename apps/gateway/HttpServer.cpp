#include "HttpSession.h"

#include "platform/Error.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <linux/filter.h>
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

using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

namespace {

// Forward-secret suites only (ECDHE, DHE); TLS 1.3's own suites all are.
constexpr const char *kCipherList = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                                    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:"
                                    "DHE-RSA-CHACHA20-POLY1305";

} // namespace

class HttpServer::Impl : public SessionHost
{
public:
    Impl(Settings settings, Handler handler, RefusalNote refusal)
        : SessionHost(std::move(settings), std::move(handler), std::move(refusal)),
          acceptStrand(net::make_strand(ioc)), acceptor(acceptStrand), acceptRetry(acceptStrand),
          stopTimer(ioc), work(net::make_work_guard(ioc))
    {
        if (!s.certificate.empty())
            makeTls();
    }
    ~Impl()
    {
        closing = true;
        work.reset();
        ioc.stop();
    }

    void makeTls()
    {
        tls.emplace(net::ssl::context::tls_server);
        SSL_CTX *ctx = tls->native_handle();
        tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                         net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                         net::ssl::context::no_tlsv1_1 | net::ssl::context::no_compression |
                         net::ssl::context::single_dh_use);
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        // No session tickets: a ticket key made once would serve for the life
        // of the process, and whoever got it could read every recorded
        // session it resumed. TLS 1.2 resumes from the server's own cache.
        SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
        SSL_CTX_set_num_tickets(ctx, 0);
        if (SSL_CTX_set_cipher_list(ctx, kCipherList) != 1)
            throw Error("No forward-secret TLS suite available");
        SSL_CTX_set_dh_auto(ctx, 1);
        error_code ec;
        tls->use_certificate_chain_file(s.certificate, ec);
        if (!ec)
            tls->use_private_key_file(s.privateKey, net::ssl::context::pem, ec);
        if (ec || SSL_CTX_check_private_key(ctx) != 1)
            throw Error("Cannot load the certificate or the private key");
    }

    void accept();
    void startSession(tcp::socket socket);
    void add(SessionBase *session, std::weak_ptr<SessionBase> weak)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        sessions.emplace(session, std::move(weak));
    }
    void remove(SessionBase *session) override
    {
        bool last = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            sessions.erase(session);
            last = sessions.empty() && draining && !closing;
        }
        if (last)
            finish();
    }
    /// Every connection is gone after the drain: run() may return.
    void finish()
    {
        net::post(ioc, [this] {
            work.reset();
            stopTimer.cancel();
        });
    }
    std::vector<std::shared_ptr<SessionBase>> liveSessions()
    {
        std::vector<std::shared_ptr<SessionBase>> out;
        const std::lock_guard<std::mutex> lock(mutex);
        for (auto &[p, weak] : sessions)
            if (auto s = weak.lock())
                out.push_back(std::move(s));
        return out;
    }

    // Declared first, so that they outlive the connections that the I/O
    // context destroys with its pending work.
    mutable std::mutex mutex;
    std::unordered_map<SessionBase *, std::weak_ptr<SessionBase>> sessions;
    std::atomic<bool> closing{false};

    net::io_context ioc;
    std::optional<net::ssl::context> tls;
    net::strand<net::io_context::executor_type> acceptStrand;
    tcp::acceptor acceptor;
    net::steady_timer acceptRetry;
    net::steady_timer stopTimer;
    net::executor_work_guard<net::io_context::executor_type> work;
};

void HttpServer::Impl::accept()
{
    acceptor.async_accept(net::make_strand(ioc), [this](const error_code &ec, tcp::socket socket) {
        if (!acceptor.is_open() || ec == net::error::operation_aborted)
            return;
        if (ec) {
            // Out of descriptors or the like: try again shortly, not in a loop.
            acceptRetry.expires_after(std::chrono::milliseconds(50));
            acceptRetry.async_wait([this](const error_code &e) {
                if (!e)
                    accept();
            });
            return;
        }
        startSession(std::move(socket));
        accept();
    });
}

void HttpServer::Impl::startSession(tcp::socket socket)
{
    error_code ec;
    std::size_t open;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        open = sessions.size();
    }
    if (open >= s.maxConnections) {
        socket.close(ec);
        return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    std::string client = ec ? std::string("-") : peer.address().to_string();
    std::shared_ptr<SessionBase> session = makeSession(*this, std::move(socket), std::move(client), tls ? &*tls : nullptr);
    add(session.get(), session);
    session->start();
}

HttpServer::HttpServer(Settings settings, Handler handler, RefusalNote refusal)
    : m_impl(std::make_unique<Impl>(std::move(settings), std::move(handler), std::move(refusal)))
{
}

HttpServer::~HttpServer() = default;

void HttpServer::onRequestStart(std::function<void()> note)
{
    m_impl->requestStart = std::move(note);
}

int HttpServer::bind()
{
    Impl &d = *m_impl;
    error_code ec;
    const net::ip::address address = net::ip::make_address(d.s.listen, ec);
    if (ec)
        throw Error("Cannot listen on " + d.s.listen + ": not an IP address");
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(d.s.port));
    d.acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        d.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        d.acceptor.bind(endpoint, ec);
    // Every request of the module comes on a connection of its own, so many
    // clients make bursts of new connections: a long queue.
    if (!ec)
        d.acceptor.listen(SOMAXCONN, ec);
    if (ec)
        throw Error("Cannot listen on " + d.s.listen + ":" + std::to_string(d.s.port) + ": " + ec.message());
    return d.acceptor.local_endpoint().port();
}

void HttpServer::run()
{
    Impl &d = *m_impl;
    net::post(d.acceptStrand, [&d] { d.accept(); });
    std::vector<std::thread> threads;
    for (int i = 1; i < d.s.ioThreads; ++i)
        threads.emplace_back([&d] { d.ioc.run(); });
    d.ioc.run();
    for (std::thread &t : threads)
        t.join();
}

namespace {

/// Makes the listening socket drop new connection attempts (a bare SYN)
/// and nothing else: handshakes under way still complete, and their
/// connections can be taken before the socket closes. A dropped client
/// tries again a second later and finds the port closed (refused), which a
/// load balancer takes as "go elsewhere"; a connection reset after it was
/// made would be a request cut instead.
void refuseNewConnections(int fd)
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),          // the TCP header's flags
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x12),       // SYN and ACK
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x02, 0, 1), // SYN alone?
        BPF_STMT(BPF_RET | BPF_K, 0),                    // dropped
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),           // anything else kept
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

/// How long handshakes already under way get to complete.
constexpr auto kHandshakesUnderWay = std::chrono::milliseconds(100);
/// How long the 503s of the stop's last moment get to be sent.
constexpr auto kLastAnswersSent = std::chrono::milliseconds(100);

} // namespace

void HttpServer::drain()
{
    Impl &d = *m_impl;
    if (d.draining.exchange(true))
        return;
    net::post(d.acceptStrand, [&d] {
        refuseNewConnections(d.acceptor.native_handle());
        // Accepting goes on meanwhile.
        d.acceptRetry.cancel();
        auto last = std::make_shared<net::steady_timer>(d.acceptStrand, kHandshakesUnderWay);
        last->async_wait([&d, last](const error_code &) {
            // Take every connection the kernel has accepted before closing:
            // closing would reset them with their requests unanswered.
            error_code ec;
            d.acceptor.non_blocking(true, ec);
            for (;;) {
                tcp::socket socket(net::make_strand(d.ioc));
                d.acceptor.accept(socket, ec);
                if (ec)
                    break;
                d.startSession(std::move(socket));
            }
            d.acceptor.close(ec);
            d.acceptRetry.cancel();
            bool none;
            {
                const std::lock_guard<std::mutex> lock(d.mutex);
                none = d.sessions.empty();
            }
            if (none)
                d.finish();
        });
    });
}

void HttpServer::stop(std::chrono::milliseconds wait)
{
    Impl &d = *m_impl;
    drain();
    if (d.stopping.exchange(true))
        return;
    for (const auto &session : d.liveSessions())
        session->onStop();
    net::post(d.ioc, [&d, wait] {
        d.stopTimer.expires_after(wait);
        d.stopTimer.async_wait([&d](const error_code &ec) {
            if (ec)
                return;
            // Requests whose work is still running get their 503 now, and
            // a moment to send it, rather than a connection cut at the exit.
            for (const auto &session : d.liveSessions())
                session->onLastCall();
            d.stopTimer.expires_after(kLastAnswersSent);
            d.stopTimer.async_wait([&d](const error_code &e) {
                if (!e)
                    d.ioc.stop();
            });
        });
    });
}

bool HttpServer::draining() const
{
    return m_impl->draining;
}

std::size_t HttpServer::queuedBytes() const
{
    return m_impl->held->held();
}

std::size_t HttpServer::connections() const
{
    const std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->sessions.size();
}

} // namespace zabros
