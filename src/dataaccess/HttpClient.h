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
    HttpError(const std::string &message, int status, std::string answer = {})
        : Error(message), m_status(status), m_answer(std::move(answer)) {}
    std::string className() const override { return "HttpError"; }
    /// The HTTP status, or 0 when no answer arrived.
    int status() const { return m_status; }
    /// The body that came with a status outside 200 to 299 (some routes
    /// answer a refusal with data, e.g. the rows a batch's guard found).
    const std::string &answer() const { return m_answer; }

private:
    int m_status;
    std::string m_answer;
};

struct HttpProxy {
    std::string host;
    int port = 0;
    bool basicAuthentication = false;
    std::string user;
    std::string password;
};

namespace detail {
class CurlEasy;
}

/// A blocking HTTP client over libcurl: POST announced as HTTP/1.0, a new
/// connection for every request, redirects not followed, https with
/// certificate verification, an optional proxy with basic authentication.
/// One libcurl handle serves every request of the object (reset before each):
/// setting a handle up costs more than the request on a fast network.
class HttpClient
{
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    const HttpProxy &proxy() const { return m_proxy; }
    void setProxy(const HttpProxy &p) { m_proxy = p; }

    /// Posts the form body (already encoded) as application/x-www-form-urlencoded
    /// and returns the answer body's bytes. Raises HttpError.
    std::string post(const std::string &url, const std::string &body);

private:
    HttpProxy m_proxy;
    std::unique_ptr<detail::CurlEasy> m_easy;
};

} // namespace zabros
