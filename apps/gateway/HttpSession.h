#pragma once

// The connections of HttpServer: framing, timeouts, the hand-over of each
// request to the handler and the writing of its answer. Internal to the
// server (HttpServer.cpp and HttpSession.cpp).

#include "BodyBudget.h"
#include "HttpServer.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace zabros {

namespace net = boost::asio;
using tcp = net::ip::tcp;

class SessionBase : public std::enable_shared_from_this<SessionBase>
{
public:
    virtual ~SessionBase() = default;
    /// Reads the first request (after the TLS handshake, over TLS).
    virtual void start() = 0;
    virtual void onAnswer(HttpAnswer answer) = 0;
    /// The answer's bytes, of which `sent` went out already from the thread
    /// that made it.
    virtual void onSent(std::string wire, std::size_t sent, bool close) = 0;
    virtual void onStop() = 0;
    /// The stop's last moment: a request still being handled is answered
    /// 503 unless its work is committing.
    virtual void onLastCall() = 0;
    /// No answer: the connection is closed.
    virtual void onDrop() = 0;
};

/// The bytes of request bodies held; shared by the server and its
/// exchanges, which may outlive it in a worker's queue.
using HeldBytes = std::shared_ptr<BodyBudget>;

/// What the connections share with the server that accepted them.
struct SessionHost {
    SessionHost(HttpServer::Settings settings, HttpServer::Handler handler, HttpServer::RefusalNote refusal)
        : held(std::make_shared<BodyBudget>(settings.maxQueuedBytes, settings.maxArrivingBytesPerAddress)),
          s(std::move(settings)), handler(std::move(handler)), refusal(std::move(refusal))
    {
    }
    virtual ~SessionHost() = default;
    SessionHost(const SessionHost &) = delete;
    SessionHost &operator=(const SessionHost &) = delete;

    /// A connection has ended (called from its destructor).
    virtual void remove(SessionBase *session) = 0;

    std::atomic<bool> draining{false};
    std::atomic<bool> stopping{false};
    HeldBytes held;
    HttpServer::Settings s;
    HttpServer::Handler handler;
    HttpServer::RefusalNote refusal;
    std::function<void()> requestStart;
};

/// A connection for an accepted socket, not started yet; over TLS when `tls` is set.
std::shared_ptr<SessionBase> makeSession(SessionHost &host, tcp::socket socket, std::string client,
                                         net::ssl::context *tls);

} // namespace zabros
