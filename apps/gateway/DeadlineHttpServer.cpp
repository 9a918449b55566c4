/*
 * Serves plain HTTP connections, holding each request and each answer to one deadline however many
 * reads or writes it takes. httplib hands an accepted socket to process_and_close_socket(), which
 * loops: wait for the first byte, start the request's clock, then let process_request() read and
 * answer through a DeadlineStream. The stream keeps one deadline, set by startRequest() and set
 * again when the answer begins; each socket wait goes through waitUntil(). startRequest()
 * therefore has to run before every process_request().
 */
#include "DeadlineHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zabros {

namespace {

using Clock = std::chrono::steady_clock;

/// Waits until the socket is ready for `events` or the deadline passes.
bool waitUntil(int fd, short events, Clock::time_point deadline)
{
    // The time left is worked out anew on each turn from the fixed deadline, so a signal that
    // interrupts poll() does not lengthen the wait.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast drops fractions, so less than a millisecond left already counts as passed. The
        // check comes before poll(), so past the deadline even a ready socket gives false.
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        // Capped at a minute so that the count fits poll()'s int. With 90 seconds left, the first
        // poll() times out after 60 and the loop polls again for the remaining 30.
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000 * 60)));
        // A hang-up or error counts as ready: the recv() or send() that follows then reports it.
        if (rc > 0)
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (rc < 0 && errno != EINTR)
            return false;
    }
}

void addressOf(const sockaddr_storage &addr, std::string &ip, int &port)
{
    // Large enough for both families, and zeroed so that another family gives an empty `ip`;
    // `port` then keeps the caller's value.
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto &a = reinterpret_cast<const sockaddr_in &>(addr);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto &a = reinterpret_cast<const sockaddr_in6 &>(addr);
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    }
    ip = text;
}

/// One connection's stream: reads are buffered, and every read and write
/// waits no later than the deadline of the request or answer in hand.
class DeadlineStream : public httplib::Stream
{
public:
    // The descriptor is only borrowed; process_and_close_socket() closes it.
    DeadlineStream(int fd, Clock::duration timeout) : m_fd(fd), m_timeout(timeout) {}

    /// A new request begins: reading it may take the whole timeout.
    void startRequest()
    {
        // Cleared so that the next answer on a kept-alive connection gets a fresh timeout, not
        // what was left of the previous one.
        m_writing = false;
        m_deadline = Clock::now() + m_timeout;
    }

    // Bytes already in the buffer count first, because poll() no longer sees them.
    bool is_readable() const override { return m_begin < m_end || waitUntil(m_fd, POLLIN, m_deadline); }

    bool is_writable() const override
    {
        startAnswer();
        return waitUntil(m_fd, POLLOUT, m_deadline);
    }

    ssize_t read(char *ptr, size_t size) override
    {
        if (m_begin == m_end) {
            if (!waitUntil(m_fd, POLLIN, m_deadline))
                return -1;
            ssize_t n;
            do {
                n = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
            } while (n < 0 && errno == EINTR);
            // Zero (the peer has closed) and errors go back as they are; the buffer stays empty.
            if (n <= 0)
                return n;
            m_begin = 0;
            m_end = static_cast<std::size_t>(n);
        }
        // May be less than asked for: with 4096 bytes buffered, reads of 3000 give 3000, then
        // 1096.
        const std::size_t count = std::min(size, m_end - m_begin);
        std::memcpy(ptr, m_buffer + m_begin, count);
        m_begin += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        startAnswer();
        if (!waitUntil(m_fd, POLLOUT, m_deadline))
            return -1;
        ssize_t n;
        do {
            // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise
            // SIGPIPE, which by default ends the process. The count returned may be less than
            // `size`.
            n = ::send(m_fd, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getpeername(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            addressOf(addr, ip, port);
    }

    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            addressOf(addr, ip, port);
    }

    socket_t socket() const override { return m_fd; }

private:
    /// The answer gets a timeout of its own, counted from its first byte.
    void startAnswer() const
    {
        // Only the first call moves the deadline. With a 30 second timeout, an answer begun at
        // second 12 must be done by second 42, whatever number of writes it takes.
        if (!m_writing) {
            m_writing = true;
            m_deadline = Clock::now() + m_timeout;
        }
    }

    int m_fd;
    Clock::duration m_timeout;
    // Mutable because is_writable() is const in httplib's interface, yet may be what starts the
    // answer.
    mutable Clock::time_point m_deadline;
    mutable bool m_writing = false;
    char m_buffer[4096];
    // Bytes from m_begin up to m_end are received but not yet handed out; equal means empty.
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

} // namespace

DeadlineHttpServer::DeadlineHttpServer(std::chrono::milliseconds ioTimeout) : m_ioTimeout(ioTimeout) {}

// False as long as there is no listening socket. The kernel may cap the number at its own limit.
bool DeadlineHttpServer::setBacklog(int connections)
{
    // Listening again on a listening socket only changes its queue (Linux).
    return svr_sock_ != INVALID_SOCKET && ::listen(svr_sock_, connections) == 0;
}

bool DeadlineHttpServer::waitForRequest(socket_t sock) const
{
    const Clock::time_point until = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    // In short steps, so that a stopping server does not wait for idle clients.
    while (svr_sock_ != INVALID_SOCKET) {
        const Clock::time_point step = std::min(until, Clock::now() + std::chrono::milliseconds(100));
        if (waitUntil(sock, POLLIN, step))
            return true;
        // A false from waitUntil() may just mean that the 100 ms step is over, so the keep-alive
        // limit is checked separately.
        if (Clock::now() >= until)
            return false;
    }
    return false;
}

bool DeadlineHttpServer::process_and_close_socket(socket_t sock)
{
    DeadlineStream stream(sock, m_ioTimeout);
    bool ok = true;
    // On the last permitted request `left == 1` tells process_request() to close the connection,
    // so the client does not expect another.
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        // No further request is a normal end: `ok` keeps the result of the last one, or true if
        // none ever came.
        if (!waitForRequest(sock))
            break;
        stream.startRequest();
        bool closed = false;
        ok = process_request(stream, left == 1, closed, nullptr);
        if (!ok || closed)
            break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

} // namespace zabros
