/*
 * Reads a form body into two maps and names the kind of a statement for the log. parse fills both
 * maps in one pass: field and value read the one that keeps the first value of a name, values
 * reads the one that keeps them all in order. A body that fails part way gives no request.
 */
#include "GatewayRequest.h"

#include "FormBody.h"
#include "StatementKind.h"

#include "platform/Error.h"

namespace zabros {

std::optional<GatewayRequest> GatewayRequest::parse(const std::string &body)
{
    GatewayRequest request;
    try {
        for (auto &[name, value] : decodeFormBody(body)) {
            // A NUL would end the text where the client library reads it:
            // the statement run would not be the one sent.
            if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
                return std::nullopt;
            // This copy must come before the emplace, which may move name and value away.
            request.m_repeated[name].push_back(value);
            request.m_fields.emplace(std::move(name), std::move(value)); // the first of a name counts
        }
    } catch (const Error &) {
        return std::nullopt;
    }
    return request;
}

// The pointer leads into the request's own map, so it must not outlive the request.
const std::string *GatewayRequest::field(const std::string &name) const
{
    const auto it = m_fields.find(name);
    return it == m_fields.end() ? nullptr : &it->second;
}

const std::vector<std::string> &GatewayRequest::values(const std::string &name) const
{
    // Static, so that the reference returned for an absent name stays valid.
    static const std::vector<std::string> none;
    const auto it = m_repeated.find(name);
    return it == m_repeated.end() ? none : it->second;
}

std::string GatewayRequest::value(const std::string &name) const
{
    const std::string *v = field(name);
    return v ? *v : std::string();
}

std::string GatewayRequest::kindOf(const std::string &q)
{
    if (wire::isSelectStatement(q))
        return "select";
    std::size_t b = 0;
    while (b < q.size() && static_cast<unsigned char>(q[b]) <= 32)
        ++b;
    std::string word;
    // Eight letters are enough to tell the six-letter words from longer ones: "updates" is read
    // whole and ends as "other".
    while (b < q.size() && word.size() < 8) {
        char c = q[b++];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c < 'a' || c > 'z')
            break;
        word += c;
    }
    if (word == "update" || word == "insert" || word == "delete")
        return word;
    return "other";
}

} // namespace zabros
