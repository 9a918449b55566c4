#pragma once

#include "platform/Error.h"

#include <memory>
#include <string>
#include <vector>

namespace zabros {

/// An HTTP status outside 200 to 299, or a failure to reach the server.
class HttpError : public Error
{
public:
    HttpError(const std::string &message, int status, std::string answer = {}, bool requestWentOut = true)
        : Error(message), m_status(status), m_answer(std::move(answer)), m_requestWentOut(requestWentOut) {}
    std::string className() const override { return "HttpError"; }
    /// The HTTP status, or 0 when no answer arrived.
    int status() const { return m_status; }
    /// The body that came with a status outside 200 to 299 (some routes
    /// answer a refusal with data, e.g. the rows a batch's guard found).
    const std::string &answer() const { return m_answer; }
    /// Whether the request was on its way to the server: false when no
    /// connection (or no TLS session) to the server or its proxy was made.
    bool requestWentOut() const { return m_requestWentOut; }

private:
    int m_status;
    std::string m_answer;
    bool m_requestWentOut;
};

struct HttpProxy {
    std::string host;
    int port = 0;
    bool basicAuthentication = false;
    /// UTF-8; sent in Windows-1252, the host's 8-bit code page.
    std::string user;
    std::string password;
};

namespace detail {
class CurlEasy;
class CurlShare;
}

/// The kept-alive connections, TLS sessions and name lookups of the clients
/// given it (one per window, so that all its queries speak over one
/// connection). Used from one thread; every client holds it while it lives.
class HttpConnectionShare
{
public:
    HttpConnectionShare();
    ~HttpConnectionShare();
    HttpConnectionShare(const HttpConnectionShare &) = delete;
    HttpConnectionShare &operator=(const HttpConnectionShare &) = delete;

    /// The libcurl share handle (CURLSH *).
    void *handle() const;

private:
    std::unique_ptr<detail::CurlShare> m_share;
};

/// A blocking HTTP client over libcurl: POST, redirects not followed, https
/// with certificate verification, an optional proxy with basic
/// authentication. By default every request is announced as HTTP/1.0 on a
/// new connection; with keep-alive, HTTP/1.1 on a connection kept for the
/// next request (and a TLS session kept for the next connection).
/// One libcurl handle serves every request of the object (reset before each):
/// setting a handle up costs more than the request on a fast network.
class HttpClient
{
public:
    /// Whether sending a request twice does no harm: a read, or a posting
    /// that its key refuses the second time.
    enum class Repeat { Unsafe, Safe };

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    const HttpProxy &proxy() const { return m_proxy; }
    void setProxy(const HttpProxy &p) { m_proxy = p; }

    /// Keep-alive through `share` (a share of the client's own when null);
    /// off again with setKeepAlive(false).
    void setKeepAlive(bool on, std::shared_ptr<HttpConnectionShare> share = {});
    bool keepAlive() const { return m_keepAlive; }
    /// A file of certificates to trust for https beside the system's store;
    /// empty for the system's store alone (or the file ZABROS_CA_FILE names).
    void setCAFile(std::string path) { m_caFile = std::move(path); }
    const std::string &caFile() const { return m_caFile; }

    /// Posts the form body (already encoded) as application/x-www-form-urlencoded
    /// and returns the answer body's bytes. Raises HttpError. With keep-alive
    /// a Safe request goes on the kept connection, and is sent again on a
    /// fresh one when that turns out dead before any answer came; an Unsafe
    /// one goes on a new connection (kept afterwards) and is never sent twice.
    std::string post(const std::string &url, const std::string &body, Repeat repeat = Repeat::Unsafe);

private:
    HttpProxy m_proxy;
    bool m_keepAlive = false;
    std::string m_caFile;
    // Declared before the handle: a share outlives every handle attached to it.
    std::shared_ptr<HttpConnectionShare> m_share;
    std::unique_ptr<detail::CurlEasy> m_easy;
};

} // namespace zabros
