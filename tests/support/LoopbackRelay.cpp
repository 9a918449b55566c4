/*
 * Relays TCP between clients and a server on another loopback port, adding delay and, on request,
 * cuts, lost answers or silence. acceptLoop() gives each client a Connection and a thread in
 * serve(), which connects upstream and runs a pump() for each direction; each pump reads, while a
 * writer thread of its own sends the chunks when they are due. m_mutex guards the counters,
 * switches and connections. Cuts are made with shutdown() alone: serve() closes a connection's
 * sockets once both pumps have ended.
 */
#include "LoopbackRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>

namespace zabros::test {

namespace {

using Clock = std::chrono::steady_clock;

bool sendAll(int fd, const char *data, std::size_t size)
{
    std::size_t sent = 0;
    while (sent < size) {
        // send() may take only part of the data. MSG_NOSIGNAL turns a vanished peer into an error
        // instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Small chunks leave at once, so the delay measured is the relay's own and not Nagle's.
void noDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

/// What one direction has read and not yet written: chunks, each due at
/// its own time, then perhaps the end.
struct Chunk {
    Clock::time_point due;
    std::string data;
    // End closes only the writing side, so the other direction can finish; Cut shuts both sockets
    // both ways.
    enum class Then { More, End, Cut } then = Then::More;
};

} // namespace

struct LoopbackRelay::Connection {
    int client = -1;
    // Stays -1 until serve() has made the socket; dropAll() may come before that.
    int server = -1;
    bool clientSpoke = false; ///< since the server last answered
    bool loseAnswer = false;  ///< the answer to what the client said is to be lost
    bool dropped = false;     ///< cut by the relay, not by either side
};

LoopbackRelay::LoopbackRelay(int upstreamPort, std::chrono::microseconds roundTrip)
    : m_upstreamPort(upstreamPort), m_roundTrip(roundTrip)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure m_port stays 0, so listening() is false and no acceptor thread exists.
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_listener, 64) != 0)
        return;
    socklen_t len = sizeof addr;
    ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

LoopbackRelay::~LoopbackRelay()
{
    {
        std::lock_guard lock(m_mutex);
        // Set before the acceptor is woken, so a client accepted at this moment is closed by
        // acceptLoop() and not added to the list.
        m_stopping = true;
    }
    ::shutdown(m_listener, SHUT_RDWR);
    if (m_acceptor.joinable())
        m_acceptor.join();
    ::close(m_listener);
    // With the acceptor joined no connection can be added any more, so this reaches all that
    // remain.
    dropAll();
    std::list<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        // Joined outside the lock, because serve() needs m_mutex to finish and would otherwise
        // deadlock with this thread.
        threads.swap(m_threads);
    }
    for (std::thread &t : threads)
        t.join();
}

std::string LoopbackRelay::url(bool secure) const
{
    return std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

int LoopbackRelay::accepted() const
{
    std::lock_guard lock(m_mutex);
    return m_accepted;
}

int LoopbackRelay::closedByServer() const
{
    std::lock_guard lock(m_mutex);
    return m_closedByServer;
}

bool LoopbackRelay::waitForClosedByServer(int n) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_closedByServer >= n; });
}

int LoopbackRelay::open() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_connections.size());
}

bool LoopbackRelay::waitForOpen(int n) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30),
                              [&] { return static_cast<int>(m_connections.size()) == n; });
}

int LoopbackRelay::answersLost() const
{
    std::lock_guard lock(m_mutex);
    return m_answersLost;
}

void LoopbackRelay::dropAll()
{
    std::lock_guard lock(m_mutex);
    for (const std::shared_ptr<Connection> &c : m_connections) {
        // Set before the shutdown, so the pumps treat the end they read as a cut and do not count
        // it as closed by the server.
        c->dropped = true;
        ::shutdown(c->client, SHUT_RDWR);
        if (c->server >= 0)
            ::shutdown(c->server, SHUT_RDWR);
    }
}

void LoopbackRelay::loseNextAnswer(std::size_t passOn, bool afterHead, std::string request)
{
    std::lock_guard lock(m_mutex);
    // Armed for one answer; a second call before it is used replaces the first.
    m_loseNext = true;
    m_loseAfterRequest = std::move(request);
    m_passOn = passOn;
    m_passOnAfterHead = afterHead;
}

void LoopbackRelay::freeze()
{
    std::lock_guard lock(m_mutex);
    m_frozen = true;
}

void LoopbackRelay::acceptLoop()
{
    while (true) {
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            return;
        noDelay(client);
        auto c = std::make_shared<Connection>();
        c->client = client;
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            ::close(client);
            return;
        }
        ++m_accepted;
        m_connections.push_back(c);
        // The handle stays in the list after serve() returns, until the destructor joins it.
        m_threads.emplace_back([this, c] { serve(c); });
        m_changed.notify_all();
    }
}

void LoopbackRelay::serve(const std::shared_ptr<Connection> &c)
{
    // The handshake of a real link: the client's first bytes wait in the
    // socket meanwhile.
    if (m_roundTrip.count() > 0)
        std::this_thread::sleep_for(m_roundTrip);
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(m_upstreamPort));
    const bool connected = ::connect(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    {
        std::lock_guard lock(m_mutex);
        c->server = server;
        // dropAll() ran while the server socket was not yet known here, so its shutdown is made up
        // for now.
        if (c->dropped)
            ::shutdown(server, SHUT_RDWR);
    }
    if (connected) {
        noDelay(server);
        std::thread towardsServer([this, c] { pump(c, true); });
        pump(c, false);
        // Both pumps must be done before the descriptors are closed, or one could go on using a
        // number the system has given to another socket.
        towardsServer.join();
    }
    std::lock_guard lock(m_mutex);
    ::close(c->client);
    ::close(server);
    c->client = c->server = -1;
    m_connections.remove(c);
    m_changed.notify_all();
}

void LoopbackRelay::pump(const std::shared_ptr<Connection> &c, bool towardsServer)
{
    int from, to;
    {
        std::lock_guard lock(m_mutex);
        from = towardsServer ? c->client : c->server;
        to = towardsServer ? c->server : c->client;
    }
    const auto halfTrip = m_roundTrip / 2;

    std::mutex queueMutex;
    std::condition_variable queued;
    std::deque<Chunk> queue;
    // Reading and writing are split so that the delay does not add up: with a 40 ms round trip,
    // chunks read at 0 and 1 ms leave at 20 and 21 ms.
    std::thread writer([&] {
        while (true) {
            Chunk chunk;
            {
                std::unique_lock lock(queueMutex);
                queued.wait(lock, [&] { return !queue.empty(); });
                chunk = std::move(queue.front());
                queue.pop_front();
            }
            std::this_thread::sleep_until(chunk.due);
            if (!chunk.data.empty() && !sendAll(to, chunk.data.data(), chunk.data.size()))
                chunk.then = Chunk::Then::Cut;
            if (chunk.then == Chunk::Then::End) {
                ::shutdown(to, SHUT_WR);
                // Counted once the client can see it: a waiter then finds
                // the connection closed from its own end too.
                std::lock_guard lock(m_mutex);
                // Counts only an end that came from the server and was not caused by dropAll() or
                // a lost answer.
                if (!towardsServer && !c->dropped) {
                    ++m_closedByServer;
                    m_changed.notify_all();
                }
                return;
            }
            if (chunk.then == Chunk::Then::Cut) {
                ::shutdown(to, SHUT_RDWR);
                ::shutdown(from, SHUT_RDWR);
                // The shutdown of the source also wakes the reader blocked in recv(), so pump()
                // can end.
                return;
            }
        }
    });
    const auto push = [&](Chunk chunk) {
        std::lock_guard lock(queueMutex);
        queue.push_back(std::move(chunk));
        queued.notify_one();
    };

    char buffer[65536];
    while (true) {
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        const Clock::time_point due = Clock::now() + halfTrip;
        if (n <= 0) {
            std::lock_guard lock(m_mutex);
            // m_mutex is taken before queueMutex here; the writer never holds both, so the two
            // cannot deadlock.
            push({due, {}, c->dropped ? Chunk::Then::Cut : Chunk::Then::End});
            break;
        }
        std::string data(buffer, static_cast<std::size_t>(n));
        bool cut = false;
        {
            std::lock_guard lock(m_mutex);
            // Data is dropped, but an end of stream is still passed on above.
            if (m_frozen)
                continue;
            if (towardsServer) {
                c->clientSpoke = true;
                // The request text is looked for in one read at a time.
                if (m_loseNext && (m_loseAfterRequest.empty() || data.find(m_loseAfterRequest) != std::string::npos)) {
                    m_loseNext = false;
                    c->loseAnswer = true;
                }
            } else if (c->clientSpoke) {
                // Only the first bytes after the client spoke count as the start of an answer;
                // later chunks of it pass untouched.
                c->clientSpoke = false;
                if (c->loseAnswer) {
                    c->loseAnswer = false;
                    ++m_answersLost;
                    c->dropped = true;
                    cut = true;
                    std::size_t keep = m_passOn;
                    if (m_passOnAfterHead) {
                        const std::size_t head = data.find("\r\n\r\n");
                        // With a 120-byte head the match is at 116, so 116 + 4 + m_passOn bytes
                        // pass: 130 for 10. Without a complete head in this chunk, the whole chunk
                        // passes before the cut.
                        keep += head == std::string::npos ? data.size() : head + 4;
                    }
                    if (data.size() > keep)
                        data.resize(keep);
                    m_changed.notify_all();
                }
            }
        }
        push({due, std::move(data), cut ? Chunk::Then::Cut : Chunk::Then::More});
        if (cut)
            break;
    }
    // The writer uses this function's locals. It ends on End or Cut, and each way out of the loop
    // queues one of them.
    writer.join();
}

} // namespace zabros::test
