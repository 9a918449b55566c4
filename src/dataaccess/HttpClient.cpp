#include "HttpClient.h"

#include "platform/CodePage.h"

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace zabros {

namespace detail {

/// Owns one libcurl easy handle.
class CurlEasy
{
public:
    CurlEasy() : m_handle(curl_easy_init()) {}
    ~CurlEasy()
    {
        if (m_handle)
            curl_easy_cleanup(m_handle);
    }
    CurlEasy(CurlEasy &&other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
    CurlEasy &operator=(CurlEasy &&other) noexcept
    {
        if (this != &other) {
            if (m_handle)
                curl_easy_cleanup(m_handle);
            m_handle = other.m_handle;
            other.m_handle = nullptr;
        }
        return *this;
    }
    CurlEasy(const CurlEasy &) = delete;
    CurlEasy &operator=(const CurlEasy &) = delete;

    CURL *get() const { return m_handle; }

private:
    CURL *m_handle;
};

/// Owns a libcurl header list.
class CurlHeaderList
{
public:
    CurlHeaderList() = default;
    ~CurlHeaderList()
    {
        if (m_list)
            curl_slist_free_all(m_list);
    }
    CurlHeaderList(CurlHeaderList &&other) noexcept : m_list(other.m_list) { other.m_list = nullptr; }
    CurlHeaderList &operator=(CurlHeaderList &&other) noexcept
    {
        if (this != &other) {
            if (m_list)
                curl_slist_free_all(m_list);
            m_list = other.m_list;
            other.m_list = nullptr;
        }
        return *this;
    }
    CurlHeaderList(const CurlHeaderList &) = delete;
    CurlHeaderList &operator=(const CurlHeaderList &) = delete;

    void append(const char *header)
    {
        curl_slist *grown = curl_slist_append(m_list, header);
        if (!grown)
            throw HttpError("Out of memory building the request headers", 0, {}, false);
        m_list = grown;
    }
    curl_slist *get() const { return m_list; }

private:
    curl_slist *m_list = nullptr;
};

/// Owns one libcurl share handle.
class CurlShare
{
public:
    CurlShare() : m_handle(curl_share_init()) {}
    ~CurlShare()
    {
        if (m_handle)
            curl_share_cleanup(m_handle);
    }
    CurlShare(CurlShare &&other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
    CurlShare &operator=(CurlShare &&other) noexcept
    {
        if (this != &other) {
            if (m_handle)
                curl_share_cleanup(m_handle);
            m_handle = other.m_handle;
            other.m_handle = nullptr;
        }
        return *this;
    }
    CurlShare(const CurlShare &) = delete;
    CurlShare &operator=(const CurlShare &) = delete;

    CURLSH *get() const { return m_handle; }

private:
    CURLSH *m_handle;
};

} // namespace detail

namespace {

/// Keeps memory bounded whatever the server sends.
constexpr std::size_t kMaxAnswerBytes = std::size_t(1) << 30;

struct Exchange {
    std::string body;
    std::string statusLine;
    bool tooLarge = false;
    /// Whether libcurl may send the request a second time (Repeat::Safe).
    bool repeatable = false;
    int sendings = 0;
    bool refusedToRepeat = false;
};

// Called by libcurl right before a request goes out on a connection: a
// second call within one transfer is libcurl sending it again after a
// kept-alive connection died without an answer. Must not throw.
int beforeSending(void *user, char *, char *, int, int) noexcept
{
    auto *x = static_cast<Exchange *>(user);
    if (++x->sendings > 1 && !x->repeatable) {
        x->refusedToRepeat = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

// Called from inside libcurl: must not throw.
size_t writeBody(char *data, size_t size, size_t count, void *user) noexcept
{
    auto *x = static_cast<Exchange *>(user);
    const size_t n = size * count;
    if (x->body.size() + n > kMaxAnswerBytes) {
        x->tooLarge = true;
        return 0;
    }
    try {
        x->body.append(data, n);
    } catch (...) {
        return 0; // libcurl reports the write failure
    }
    return n;
}

size_t readHeader(char *data, size_t size, size_t count, void *user) noexcept
{
    auto *x = static_cast<Exchange *>(user);
    const size_t n = size * count;
    try {
        std::string line(data, n);
        // A proxy's CONNECT answer comes first; the last status line is the server's.
        if (line.rfind("HTTP/", 0) == 0) {
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.pop_back();
            x->statusLine = line;
        }
    } catch (...) {
        return 0;
    }
    return n;
}

std::string readWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

template <typename T>
void setOption(CURL *curl, CURLoption option, T value)
{
    const CURLcode rc = curl_easy_setopt(curl, option, value);
    if (rc != CURLE_OK)
        throw HttpError(std::string("HTTP client setup failed: ") + curl_easy_strerror(rc), 0, {}, false);
}

} // namespace

HttpConnectionShare::HttpConnectionShare()
{
    initCurlOnce();
    m_share = std::make_unique<detail::CurlShare>();
    CURLSH *share = m_share->get();
    if (!share)
        throw HttpError("HTTP client could not be created", 0, {}, false);
    for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
        if (curl_share_setopt(share, CURLSHOPT_SHARE, data) != CURLSHE_OK)
            throw HttpError("HTTP client setup failed: the connection share", 0, {}, false);
}

HttpConnectionShare::~HttpConnectionShare() = default;

void *HttpConnectionShare::handle() const
{
    return m_share->get();
}

HttpClient::HttpClient()
{
    initCurlOnce();
}

HttpClient::~HttpClient() = default;

void HttpClient::setKeepAlive(bool on, std::shared_ptr<HttpConnectionShare> share)
{
    m_keepAlive = on;
    if (!on)
        return;
    if (share && share != m_share) {
        // The handle lets go of the old share first: a share still in use
        // cannot be released.
        if (m_easy && m_easy->get())
            curl_easy_setopt(m_easy->get(), CURLOPT_SHARE, static_cast<CURLSH *>(nullptr));
        m_share = std::move(share);
    } else if (!m_share) {
        m_share = std::make_shared<HttpConnectionShare>();
    }
}

std::string HttpClient::post(const std::string &url, const std::string &body, Repeat repeat)
{
    if (!m_easy || !m_easy->get())
        m_easy = std::make_unique<detail::CurlEasy>();
    if (!m_easy->get())
        throw HttpError("HTTP client could not be created", 0, {}, false);
    CURL *curl = m_easy->get();
    // Nothing of the last request (options, connection, cookies) carries over.
    curl_easy_reset(curl);

    Exchange exchange;
    exchange.repeatable = repeat == Repeat::Safe;
    char errorText[CURL_ERROR_SIZE] = {};

    detail::CurlHeaderList headers;
    headers.append("Content-Type: application/x-www-form-urlencoded");
    if (m_keepAlive) {
        // A large body goes at once, as over HTTP/1.0, instead of waiting a
        // round trip (or a second) for "100 Continue".
        headers.append("Expect:");
    }

    setOption(curl, CURLOPT_ERRORBUFFER, errorText);
    setOption(curl, CURLOPT_NOSIGNAL, 1L);
    setOption(curl, CURLOPT_URL, url.c_str());
    setOption(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    if (m_keepAlive) {
        setOption(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        setOption(curl, CURLOPT_SHARE, static_cast<CURLSH *>(m_share->handle()));
        setOption(curl, CURLOPT_PREREQFUNCTION, beforeSending);
        setOption(curl, CURLOPT_PREREQDATA, static_cast<void *>(&exchange));
        // A kept connection may be closing by the time a request reaches the
        // other end (a proxy that closes after every answer, a server's idle
        // limit): a change that may not go twice goes on a new connection,
        // which is kept for the requests after it.
        if (repeat == Repeat::Unsafe)
            setOption(curl, CURLOPT_FRESH_CONNECT, 1L);
    } else {
        setOption(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
        setOption(curl, CURLOPT_SHARE, static_cast<CURLSH *>(nullptr));
        setOption(curl, CURLOPT_FORBID_REUSE, 1L);
        setOption(curl, CURLOPT_FRESH_CONNECT, 1L);
    }
    setOption(curl, CURLOPT_FOLLOWLOCATION, 0L);
    setOption(curl, CURLOPT_POST, 1L);
    setOption(curl, CURLOPT_POSTFIELDS, body.data());
    setOption(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    setOption(curl, CURLOPT_HTTPHEADER, headers.get());
    setOption(curl, CURLOPT_WRITEFUNCTION, writeBody);
    setOption(curl, CURLOPT_WRITEDATA, static_cast<void *>(&exchange));
    setOption(curl, CURLOPT_HEADERFUNCTION, readHeader);
    setOption(curl, CURLOPT_HEADERDATA, static_cast<void *>(&exchange));
    if (!m_caFile.empty()) {
        char *systemDirectory = nullptr;
        char *systemBundle = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CAPATH, &systemDirectory);
        curl_easy_getinfo(curl, CURLINFO_CAINFO, &systemBundle);
        if (systemDirectory && *systemDirectory) {
            // The system's certificate directory stays in use beside the file.
            setOption(curl, CURLOPT_CAINFO, m_caFile.c_str());
        } else {
            // Only a bundle: the file joins it, or it would take its place.
            std::string trusted = readWholeFile(systemBundle ? systemBundle : "") + "\n" + readWholeFile(m_caFile);
            curl_blob blob{trusted.data(), trusted.size(), CURL_BLOB_COPY};
            setOption(curl, CURLOPT_CAINFO_BLOB, &blob);
        }
    } else if (const char *caFile = std::getenv("ZABROS_CA_FILE"); caFile && *caFile)
        setOption(curl, CURLOPT_CAINFO, caFile);

    if (!m_proxy.host.empty()) {
        setOption(curl, CURLOPT_PROXY, m_proxy.host.c_str());
        setOption(curl, CURLOPT_PROXYPORT, static_cast<long>(m_proxy.port));
        setOption(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        if (m_proxy.basicAuthentication) {
            // The proxy gets the login in the host's 8-bit code page, as the
            // host's own requests send it; a character outside it could only
            // arrive as another one.
            const std::optional<std::string> user = utf8ToCp1252Exact(m_proxy.user);
            const std::optional<std::string> password = utf8ToCp1252Exact(m_proxy.password);
            if (!user || !password)
                throw HttpError("O usuário ou a senha do proxy (ProxyUsuario, ProxySenha) tem um caractere fora do "
                                "Windows-1252; nada foi enviado.",
                                0, {}, false);
            setOption(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            setOption(curl, CURLOPT_PROXYUSERNAME, user->c_str());
            setOption(curl, CURLOPT_PROXYPASSWORD, password->c_str());
        }
    } else {
        // An empty proxy also keeps libcurl from taking one from the environment:
        // the settings file alone decides.
        setOption(curl, CURLOPT_PROXY, "");
    }

    const CURLcode rc = curl_easy_perform(curl);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Past the connection and its TLS handshake the request was on its way.
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    const bool wentOut = pretransfer > 0 || status != 0;
    if (rc != CURLE_OK) {
        if (exchange.refusedToRepeat)
            throw HttpError("A conexão com o WebServer caiu antes da resposta. O comando não foi repetido, "
                            "pois o servidor pode tê-lo executado.",
                            0);
        if (exchange.tooLarge)
            throw HttpError("Resposta do servidor excede " + std::to_string(kMaxAnswerBytes) + " bytes",
                            static_cast<int>(status));
        long connectStatus = 0;
        curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
        // The error text names the host at most: addresses here carry no credentials.
        std::string message = errorText[0] ? std::string(errorText) : curl_easy_strerror(rc);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
            message.pop_back();
        if (connectStatus != 0 && (connectStatus < 200 || connectStatus > 299)) {
            const std::string line = exchange.statusLine.empty() ? message : exchange.statusLine;
            throw HttpError(line, static_cast<int>(connectStatus), {}, false);
        }
        throw HttpError(message, static_cast<int>(status), {}, wentOut);
    }

    if (status < 200 || status > 299) {
        std::string line = exchange.statusLine;
        if (line.empty())
            line = "HTTP status " + std::to_string(status);
        throw HttpError(line, static_cast<int>(status), std::move(exchange.body));
    }
    return std::move(exchange.body);
}

} // namespace zabros
