#pragma once

// Raw sockets for the gateway's tests: what no well-behaved client sends,
// read back byte for byte, and the server process's own memory.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace zabros::test {

/// A plain TCP connection to 127.0.0.1:port.
class RawSocket
{
public:
    /// From `from` (another loopback address, "127.0.0.66", for a client
    /// the gateway tells apart by its address) when given.
    explicit RawSocket(int port, const char *from = nullptr)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (from) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &source.sin_addr);
            ::bind(m_fd, reinterpret_cast<sockaddr *>(&source), sizeof source);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        const int one = 1;
        if (m_fd >= 0)
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawSocket(const RawSocket &) = delete;
    RawSocket &operator=(const RawSocket &) = delete;

    bool connected() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    /// False once the server has closed its side (or reset the connection).
    bool send(const std::string &bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    /// Reads until the server closes or `wait` passes without a byte; true
    /// when it closed (end of file or reset).
    bool readUntilClosed(std::chrono::milliseconds wait)
    {
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0)
                return false;
            char buf[65536];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n > 0) {
                m_received.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            return true;
        }
    }

    /// Reads until `count` whole answers have come (or the connection
    /// closed, or `wait` passed without a byte).
    void readAnswers(std::size_t count, std::chrono::milliseconds wait);

    const std::string &received() const { return m_received; }

private:
    int m_fd = -1;
    std::string m_received;
};

/// One HTTP answer cut from the bytes a connection received.
struct RawAnswer {
    int status = 0;
    std::string head;
    std::string body;
    bool closes() const
    {
        return head.find("\r\nConnection: close") != std::string::npos ||
               head.find("\r\nconnection: close") != std::string::npos;
    }
};

/// The answers in the bytes, in order (bodies by Content-Length).
inline std::vector<RawAnswer> answersIn(const std::string &bytes)
{
    std::vector<RawAnswer> out;
    std::size_t at = 0;
    while (at < bytes.size() && bytes.compare(at, 7, "HTTP/1.") == 0) {
        const std::size_t end = bytes.find("\r\n\r\n", at);
        if (end == std::string::npos)
            break;
        RawAnswer a;
        a.head = bytes.substr(at, end + 4 - at);
        a.status = std::atoi(a.head.substr(9, 3).c_str());
        std::size_t length = 0;
        for (const char *name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
            const std::size_t cl = a.head.find(name);
            if (cl != std::string::npos)
                length = std::strtoul(a.head.c_str() + cl + std::char_traits<char>::length(name), nullptr, 10);
        }
        at = end + 4;
        if (a.status == 100) {
            continue; // an interim answer
        }
        a.body = bytes.substr(at, length);
        at += length;
        out.push_back(std::move(a));
    }
    return out;
}

inline void RawSocket::readAnswers(std::size_t count, std::chrono::milliseconds wait)
{
    while (answersIn(m_received).size() < count) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0)
            return;
        char buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        m_received.append(buf, static_cast<std::size_t>(n));
    }
}

/// A request as a test writes it: request line, Host, the given header
/// lines (each ending in CRLF), the blank line, the body.
inline std::string rawRequest(const std::string &method, const std::string &path, const std::string &headers,
                              const std::string &body = {})
{
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
}

/// A gauge of the gateway's /metrics on `port` (read from 127.0.0.1), -1
/// when there is none.
inline long gaugeOf(int port, const std::string &name)
{
    RawSocket raw(port);
    if (!raw.send(rawRequest("GET", "/metrics", "Connection: close\r\n")))
        return -1;
    raw.readUntilClosed(std::chrono::seconds(10));
    const std::string &text = raw.received();
    const std::size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + name.size() + 2);
}

/// Waits (30 s at most) until the gauge satisfies `reached`, as the
/// requests the test sent get where it wants them; false if it never did.
template <class Reached>
bool gaugeReaches(int port, const std::string &name, Reached reached)
{
    for (int i = 0; i < 3000; ++i) {
        if (reached(gaugeOf(port, name)))
            return true;
        ::usleep(10000);
    }
    return false;
}

/// Resident memory of a process in KiB, from its /proc status.
inline long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

/// Descriptors a process holds open (sockets, files), from its /proc entry.
inline int openDescriptors(pid_t pid)
{
    int n = 0;
    if (DIR *d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent *e = ::readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        ::closedir(d);
    }
    return n;
}

} // namespace zabros::test
