#pragma once

#include <httplib.h>

#include <chrono>

namespace zabros {

/// An HTTP server whose I/O timeout bounds the whole of each request and the
/// whole of each answer, not each single read or write: a client that sends
/// its request (or reads the answer) a byte at a time loses its worker once
/// the timeout has passed, so a handful of such clients cannot take every
/// worker for as long as they like. Plain HTTP; the routes and the other
/// settings are httplib::Server's.
class DeadlineHttpServer : public httplib::Server
{
public:
    explicit DeadlineHttpServer(std::chrono::milliseconds ioTimeout);

    /// After binding: lets the kernel queue this many connections not yet
    /// accepted. httplib's own five drop the rest of a burst of new
    /// connections, which their clients then retry only a second later.
    bool setBacklog(int connections);

private:
    bool process_and_close_socket(socket_t sock) override;
    /// Waits for the first byte of the next request, at most the keep-alive
    /// time; false when none came or the server is stopping.
    bool waitForRequest(socket_t sock) const;

    std::chrono::milliseconds m_ioTimeout;
};

} // namespace zabros
