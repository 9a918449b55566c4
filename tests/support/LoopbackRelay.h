#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zabros::test {

/// A TCP relay on 127.0.0.1 in front of a server on another loopback port:
/// the long link between a workstation and its gateway, or a proxy that
/// drops connections. It passes the bytes on as they come, each chunk
/// `roundTrip`/2 late in either direction and each new connection one whole
/// `roundTrip` late (its handshake), and counts what it sees.
class LoopbackRelay
{
public:
    explicit LoopbackRelay(int upstreamPort, std::chrono::microseconds roundTrip = {});
    ~LoopbackRelay();
    LoopbackRelay(const LoopbackRelay &) = delete;
    LoopbackRelay &operator=(const LoopbackRelay &) = delete;

    bool listening() const { return m_port > 0; }
    int port() const { return m_port; }
    /// "http://127.0.0.1:PORT" (https when `secure`).
    std::string url(bool secure = false) const;

    /// Connections accepted from clients so far.
    int accepted() const;
    /// Connections the server side has closed so far.
    int closedByServer() const;
    /// Waits until the server side has closed `n` connections in all
    /// (false if it has not after half a minute).
    bool waitForClosedByServer(int n) const;
    /// Connections open right now.
    int open() const;
    /// Waits until exactly `n` connections are open (false if not after
    /// half a minute).
    bool waitForOpen(int n) const;

    /// Closes every open connection at once, both ways: a proxy or a NAT
    /// that dropped them while idle. The relay keeps accepting new ones.
    void dropAll();
    /// The next answer the server starts (its first bytes after the client
    /// spoke; with `request` given, after a client's bytes that hold it)
    /// gets `passOn` bytes through to the client (counted from the end of its
    /// HTTP head with `afterHead`), then the connection is cut on both sides:
    /// the server has done its work, the client never hears the end of it.
    void loseNextAnswer(std::size_t passOn = 0, bool afterHead = false, std::string request = {});
    /// Answers lost that way so far.
    int answersLost() const;
    /// From now on the bytes that come, either way and on every connection,
    /// are swallowed, and the connections stay open: a server, or a link,
    /// gone silent.
    void freeze();

private:
    struct Connection;
    void acceptLoop();
    void serve(const std::shared_ptr<Connection> &c);
    void pump(const std::shared_ptr<Connection> &c, bool towardsServer);
    void finished();

    int m_upstreamPort;
    std::chrono::microseconds m_roundTrip;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_acceptor;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    int m_accepted = 0;
    int m_closedByServer = 0;
    int m_answersLost = 0;
    bool m_frozen = false;
    bool m_loseNext = false;
    std::size_t m_passOn = 0;
    bool m_passOnAfterHead = false;
    std::string m_loseAfterRequest;
    std::list<std::shared_ptr<Connection>> m_connections;
    std::list<std::thread> m_threads;
};

} // namespace zabros::test
