#include "TQuorAppDataSet.h"

#include "HttpClient.h"
#include "TextRoutines.h"

#include "platform/CodePage.h"
#include "platform/CompactDataPacket.h"
#include "platform/RegionalFormats.h"
#include "platform/WaitIndicator.h"
#include "platform/XmlDataPacket.h"
#include "wire/Answers.h"
#include "wire/Blanks.h"
#include "wire/RequestWriter.h"
#include "wire/Routes.h"
#include "wire/StatementKind.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

namespace zabros {

namespace {

using wire::blankOrControl;
using wire::trimControls;

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string twoDigits(int v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string fourDigits(int v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", v);
    return buf;
}

std::string sqlLiteral(const Param &param)
{
    const Variant &v = param.value();
    // A value that is not there is NULL, whatever the type: an empty number
    // would leave a hole in the text ("VALUES (1, , 2)"), an empty text would
    // store '' where direct mode stores NULL.
    if (v.isEmptyOrNull())
        return "NULL";
    switch (param.dataType()) {
    case FieldType::Smallint:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::Largeint:
    case FieldType::Bytes:
    case FieldType::VarBytes:
        return v.toString();
    case FieldType::Float:
    case FieldType::Currency:
        return FloatToSQL(v.toDouble());
    case FieldType::Date:
    case FieldType::DateTime:
    case FieldType::TimeStamp: {
        // Month first whatever the regional order, and always with '/':
        // Firebird reads a dotted date day first.
        const DateTime::Parts p = v.toDateTime().parts();
        const std::string sep = "/";
        return quotedSqlText(twoDigits(p.month) + sep + twoDigits(p.day) + sep + fourDigits(p.year));
    }
    case FieldType::Time:
        return quotedSqlText(RegionalFormats::current().formatTime(v.toDateTime()));
    default:
        return quotedSqlText(v.toString());
    }
}

/// A piece of the statement being inlined: either a stretch of the original
/// text (still open to markers) or a literal already written in (never searched).
struct Piece {
    bool original;
    std::size_t begin; ///< into the original text, for original pieces
    std::size_t end;
    std::string literal;
};

bool matchesAt(const std::string &text, std::size_t pos, const std::string &lowerWord)
{
    for (std::size_t k = 0; k < lowerWord.size(); ++k)
        if (lowerAscii(text[pos + k]) != lowerWord[k])
            return false;
    return true;
}

/// The wait window for a request's length, when asked for and the host has one.
std::unique_ptr<WaitIndicator::Shown> showWaitWindow(bool showWait)
{
    if (showWait) {
        if (WaitIndicator *indicator = waitIndicator())
            return indicator->show();
    }
    return nullptr;
}

} // namespace

TQuorAppDataSet::TQuorAppDataSet(std::string name)
    : DataSet(std::move(name)), m_http(std::make_unique<HttpClient>())
{
}

TQuorAppDataSet::~TQuorAppDataSet() = default;

std::string TQuorAppDataSet::InlineParams(const std::string &statementText) const
{
    // Line breaks become blanks and "=:" gets a blank before its marker, but
    // only outside quoted literals, quoted identifiers and comments: inside
    // them they are data (or nothing), as they are in direct mode, and
    // markers inside them are no markers. The line break that ends a "--"
    // comment stays one: as a blank it would make the comment swallow the
    // rest of the statement.
    std::string text;
    text.reserve(statementText.size() + 8);
    std::vector<Piece> pieces;
    const auto verbatim = [&](std::string kept) {
        text += kept;
        pieces.push_back({false, 0, 0, std::move(kept)});
    };
    char quote = 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i < statementText.size(); ++i) {
        const char c = statementText[i];
        const char next = i + 1 < statementText.size() ? statementText[i + 1] : '\0';
        if (!quote && c == '-' && next == '-') {
            std::size_t end = i;
            while (end < statementText.size() && statementText[end] != '\r' && statementText[end] != '\n')
                ++end;
            verbatim(statementText.substr(i, end - i) + (end < statementText.size() ? "\n" : ""));
            i = end;
            continue;
        }
        if (!quote && c == '/' && next == '*') {
            const std::size_t close = statementText.find("*/", i + 2);
            const std::size_t end = close == std::string::npos ? statementText.size() : close + 2;
            verbatim(statementText.substr(i, end - i));
            i = end - 1;
            continue;
        }
        if (quote) {
            if (c == quote) {
                if (i + 1 < statementText.size() && statementText[i + 1] == quote) {
                    ++i; // a doubled quote stays inside
                    continue;
                }
                quote = 0;
                verbatim(statementText.substr(from, i + 1 - from));
                from = i + 1;
            }
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            from = i;
            continue;
        }
        const std::size_t begin = text.size();
        if (c == '\r' || c == '\n')
            text += ' ';
        else if (c == '=' && i + 1 < statementText.size() && statementText[i + 1] == ':')
            text += "= ";
        else
            text += c;
        if (!pieces.empty() && pieces.back().original)
            pieces.back().end = text.size();
        else
            pieces.push_back({true, begin, text.size(), {}});
    }
    if (quote) // an unterminated literal: the rest is left as it stands
        verbatim(statementText.substr(from));
    if (pieces.empty())
        pieces.push_back({true, 0, 0, {}});

    const DelimiterSet &delimiters = inlineDelimiters();
    auto delimiter = [&](char c) { return delimiters.test(static_cast<unsigned char>(c)); };

    for (const Param &param : params()) {
        const std::string literal = sqlLiteral(param);
        std::string word = ":" + param.name();
        for (char &c : word)
            c = lowerAscii(c);

        std::vector<Piece> next;
        for (const Piece &piece : pieces) {
            if (!piece.original) {
                next.push_back(piece);
                continue;
            }
            // The replace-all of ReplaceWholeWord, limited to this stretch of
            // the original text: boundaries are judged on the original text,
            // except that the rest after a replaced marker starts afresh.
            std::size_t cursor = piece.begin;
            bool freshStart = false;
            std::size_t search = cursor;
            while (search + word.size() <= piece.end) {
                if (!matchesAt(text, search, word)) {
                    ++search;
                    continue;
                }
                const std::size_t after = search + word.size();
                const bool leftClear = (freshStart && search == cursor) || search == 0 ||
                                       delimiter(text[search - 1]);
                const bool rightClear = after == text.size() || delimiter(text[after]);
                if (!leftClear || !rightClear) {
                    ++search;
                    continue;
                }
                if (search > cursor)
                    next.push_back({true, cursor, search, {}});
                next.push_back({false, 0, 0, literal});
                cursor = after;
                search = after;
                freshStart = true;
            }
            if (cursor < piece.end || piece.begin == piece.end)
                next.push_back({true, cursor, piece.end, {}});
        }
        pieces = std::move(next);
    }

    std::string result;
    for (const Piece &piece : pieces) {
        if (piece.original)
            result.append(text, piece.begin, piece.end - piece.begin);
        else
            result += piece.literal;
    }
    return result;
}

void TQuorAppDataSet::ApplyProxy()
{
    HttpProxy proxy;
    if (UseProxy) {
        proxy.host = ProxyHost;
        proxy.port = ProxyPort;
        if (!ProxyUser.empty()) {
            proxy.basicAuthentication = true;
            proxy.user = ProxyUser;
            proxy.password = ProxyPass;
        }
    }
    m_http->setProxy(proxy);
}

std::string TQuorAppDataSet::ExtractServerMessage(const std::string &page)
{
    return wire::extractServerMessage(page);
}

bool TQuorAppDataSet::IsKeyedPosting(const std::vector<std::string> &statements)
{
    if (statements.empty())
        return false;
    std::string first = trimControls(statements.front());
    // The key row may also open a block of joined statements: its failure
    // then fails the whole block, and the batch with it.
    static const std::string block = "execute block as begin";
    if (first.size() > block.size()) {
        std::size_t i = 0, k = 0;
        while (i < first.size() && k < block.size()) {
            if (block[k] == ' ') {
                if (!blankOrControl(first[i]))
                    break;
                while (i < first.size() && blankOrControl(first[i]))
                    ++i;
                ++k;
            } else if (lowerAscii(first[i]) == block[k]) {
                ++i;
                ++k;
            } else {
                break;
            }
        }
        if (k == block.size() && i < first.size() && blankOrControl(first[i]))
            first = trimControls(first.substr(i));
    }
    static const std::string opening = "insert into montagens";
    if (first.size() <= opening.size())
        return false;
    for (std::size_t i = 0; i < opening.size(); ++i)
        if (lowerAscii(first[i]) != opening[i])
            return false;
    const char after = first[opening.size()];
    if (!blankOrControl(after) && after != '(')
        return false;
    // Only the row's own statement counts: up to the first ";" outside a literal.
    bool quoted = false;
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i] == '\'')
            quoted = !quoted;
        else if (first[i] == ';' && !quoted) {
            first.resize(i);
            break;
        }
    }
    // The key itself, written in as a literal: 32 lower-case hex digits.
    for (std::size_t at = first.find('\''); at != std::string::npos; at = first.find('\'', at + 1)) {
        std::size_t n = 0;
        while (at + 1 + n < first.size()
               && ((first[at + 1 + n] >= '0' && first[at + 1 + n] <= '9')
                   || (first[at + 1 + n] >= 'a' && first[at + 1 + n] <= 'f')))
            ++n;
        if (n == 32 && at + 33 < first.size() && first[at + 33] == '\'')
            return true;
    }
    return false;
}

void TQuorAppDataSet::applyConnection()
{
    m_http->setKeepAlive(KeepAlive, Connections);
    m_http->setCAFile(CAFile);
}

bool TQuorAppDataSet::IsSelectStatement(const std::string &q)
{
    return wire::isSelectStatement(q);
}

void TQuorAppDataSet::Execute(const std::string &statementText, bool showWait)
{
    ExecuteInlined(InlineParams(statementText), showWait);
}

void TQuorAppDataSet::ExecuteInlined(const std::string &q, bool showWait)
{
    // Raised only once the wait window is gone, so the operator never sees a
    // message behind it.
    std::optional<GatewayError> failure;
    {
        const std::unique_ptr<WaitIndicator::Shown> shown = showWaitWindow(showWait);

        ApplyProxy();
        applyConnection();
        close();

        const wire::Credentials who{DataBaseName, User, Password};
        const bool select = IsSelectStatement(q);
        const std::string address = wire::routeAddress(URL, WebServer, wire::Route::Sql);
        // A read may go twice; a change may not, since the first may have run.
        const HttpClient::Repeat repeat = select ? HttpClient::Repeat::Safe : HttpClient::Repeat::Unsafe;

        if (Compressed && select) {
            const std::string answer = m_http->post(address, wire::statementBody(true, who, q), repeat);
            std::istringstream received(answer);
            std::stringstream inflated;
            DecompressStream(received, inflated);
            setData(CompactDataPacket::read(inflated.str()));
        } else {
            const std::string answer = m_http->post(address, wire::statementBody(false, who, q), repeat);
            if (wire::isErrorPage(answer)) {
                // A refused statement must stop the caller: reopening the rows
                // of an earlier answer would pass them off as this one's.
                clearData();
                failure.emplace(ExtractServerMessage(answer));
            } else if (select) {
                if (answer.empty()) {
                    clearData();
                } else {
                    try {
                        setData(XmlDataPacket::read(answer));
                    } catch (const std::exception &e) {
                        clearData();
                        failure.emplace(std::string(e.what()) + "\r\r" + ExtractServerMessage(answer));
                    }
                }
            }
        }
    }
    if (failure)
        throw *failure;
}

namespace {

/// How many bytes of an answer the error log gets.
constexpr std::size_t kAnswerStartBytes = 200;

std::string printableStart(const std::string &answer)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < answer.size() && i < kAnswerStartBytes; ++i) {
        const auto c = static_cast<unsigned char>(answer[i]);
        if (c >= 32 && c < 127) {
            text += static_cast<char>(c);
        } else {
            text += "\\x";
            text += digits[c >> 4];
            text += digits[c & 0xF];
        }
    }
    if (answer.size() > kAnswerStartBytes)
        text += "...";
    return text;
}

} // namespace

BatchRouteProbe TQuorAppDataSet::ProbeBatchRoute(bool showWait)
{
    const std::unique_ptr<WaitIndicator::Shown> shown = showWaitWindow(showWait);
    ApplyProxy();
    applyConnection();
    const std::string body = wire::batchProbeBody(DataBaseName);
    BatchRouteProbe probe;
    try {
        const std::string answer =
            m_http->post(wire::routeAddress(URL, WebServer, wire::Route::Batch), body, HttpClient::Repeat::Safe);
        probe.present = wire::readOkAnswer(answer) == 0;
        if (probe.present)
            probe.answer = "\"OK 0\"";
        else if (answer.empty())
            probe.answer = "resposta vazia";
        else
            probe.answer = "resposta sem \"OK 0\": " + printableStart(answer);
    } catch (const HttpError &e) {
        // No answer at all (no connection, a proxy's refusal or a proxy that
        // cannot reach the gateway) says nothing about the route: the
        // caller's request fails as a statement would, and the next asks again.
        const int status = e.status();
        if (!e.requestWentOut() || status == 407 || status == 502 || status == 503 || status == 504)
            throw;
        if (status == 0 || (status >= 200 && status <= 299))
            probe.answer = "conexão interrompida: " + std::string(e.what());
        else if (status >= 300 && status <= 399)
            probe.answer = "redirecionamento, status HTTP " + std::to_string(status);
        else
            probe.answer = "status HTTP " + std::to_string(status);
    }
    return probe;
}

BatchAnswer TQuorAppDataSet::ExecuteBatch(const std::vector<std::string> &statements,
                                          const std::string &guard, bool showWait)
{
    std::optional<GatewayError> failure;
    BatchAnswer result;
    {
        const std::unique_ptr<WaitIndicator::Shown> shown = showWaitWindow(showWait);
        ApplyProxy();
        applyConnection();
        close();

        const std::string body = wire::batchBody({DataBaseName, User, Password}, statements, guard);
        const std::string address = wire::routeAddress(URL, WebServer, wire::Route::Batch);

        std::string answer;
        try {
            answer = m_http->post(address, body,
                                  IsKeyedPosting(statements) ? HttpClient::Repeat::Safe : HttpClient::Repeat::Unsafe);
        } catch (const HttpError &e) {
            switch (e.status()) {
            case 404:
                result.outcome = BatchAnswer::Outcome::RouteMissing;
                return result;
            case 409:
                try {
                    result.guardRows = XmlDataPacket::read(e.answer());
                } catch (const std::exception &) {
                    throw UnconfirmedBatchError("status HTTP 409 sem as linhas da recusa", printableStart(e.answer()));
                }
                result.outcome = BatchAnswer::Outcome::GuardRefused;
                return result;
            case 413:
                throw BatchTooLargeError("O lançamento é grande demais para o WebServer: " + std::to_string(body.size())
                                         + " bytes, acima do limite que o servidor aceita. Nada foi lançado.");
            default:
                // No connection made (the gateway gone, refused, not found):
                // nothing of the batch left this machine, and it fails as a
                // statement would.
                if (!e.requestWentOut())
                    throw;
                // No status, or a success whose answer broke off: the request
                // may have reached the gateway and been committed before the
                // connection went.
                if (e.status() == 0 || (e.status() >= 200 && e.status() <= 299))
                    throw UnconfirmedBatchError("conexão interrompida: " + std::string(e.what()), {});
                throw UnconfirmedBatchError("status HTTP " + std::to_string(e.status()), printableStart(e.answer()));
            }
        }
        // A refused statement is the one failure the route answers with a
        // page; nothing but "OK n" says that the whole was committed.
        if (wire::isErrorPage(answer))
            failure.emplace(ExtractServerMessage(answer));
        else if (answer.empty())
            throw UnconfirmedBatchError("resposta vazia", {});
        else if (!wire::readOkAnswer(answer))
            throw UnconfirmedBatchError("resposta sem a confirmação \"OK n\"", printableStart(answer));
    }
    if (failure)
        throw *failure;
    return result;
}

} // namespace zabros
