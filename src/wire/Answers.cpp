/*
 * Writes and reads the gateway's text answers: the HTML error page and the "OK n" line. errorPage
 * escapes a message and sets it between two fixed fragments; extractServerMessage cuts at the same
 * fragments and decodes, so both must go on using the same constants. isErrorPage looks at the
 * title alone. The functions share no state and need no order of calls.
 */
#include "Answers.h"

#include "Blanks.h"

#include "platform/CodePage.h"

#include <limits>
#include <utility>

namespace zabros::wire {

namespace {

// The ampersand is escaped too, so a message holding "&lt;" travels as "&amp;lt;" and reads back
// unchanged. With "<" escaped, no message can contain the closing fragment.
std::string htmlEscape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

/// The page escapes the engine's text as HTML; the operator reads the
/// engine's own words. A reference that is not well formed stays as written.
std::string decodeCharacterReferences(const std::string &text)
{
    static const std::pair<const char *, char> named[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const std::size_t semi = text.find(';', i + 1);
        // The semicolon may stand at most 12 places after the ampersand; otherwise the ampersand
        // is plain text and the scan goes on right after it.
        if (semi == std::string::npos || semi - i > 12) {
            out += text[i];
            continue;
        }
        const std::string name = text.substr(i + 1, semi - i - 1);
        bool decoded = false;
        if (name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string digits = name.substr(hex ? 2 : 1);
            char32_t code = 0;
            bool valid = !digits.empty();
            for (char c : digits) {
                int d = -1;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                // Tested before each multiplication, so code cannot overflow 32 bits however many
                // digits follow; the last value is tested again below.
                if (d < 0 || code > 0x10FFFF) {
                    valid = false;
                    break;
                }
                code = code * (hex ? 16 : 10) + static_cast<char32_t>(d);
            }
            // Zero, the surrogates and values above 0x10FFFF name no character to write, so such a
            // reference stays as text.
            if (valid && code != 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                appendUtf8(out, code);
                decoded = true;
            }
        } else {
            for (const auto &[entity, c] : named) {
                if (name == entity) {
                    out += c;
                    decoded = true;
                    break;
                }
            }
        }
        // The loop's own increment passes the semicolon. Decoded text is not scanned again:
        // "&amp;lt;" gives "&lt;", not "<".
        if (decoded)
            i = semi;
        else
            out += text[i];
    }
    return out;
}

} // namespace

std::string errorPage(const std::string &message)
{
    return std::string("<HTML><HEAD>") + kErrorPageTitle + "</HEAD><BODY>\r\n" + kMessageOpening + htmlEscape(message)
           + kMessageClosing + "\r\n</BODY></HTML>\r\n";
}

bool isErrorPage(const std::string &answer)
{
    return answer.find(kErrorPageTitle) != std::string::npos;
}

std::string extractServerMessage(const std::string &page)
{
    const std::string opening = kMessageOpening;
    const std::string closing = kMessageClosing;
    const std::size_t at = page.find(opening);
    // Without the opening fragment the whole page stands in for T.
    const std::string t = trimControls(at == std::string::npos ? page : page.substr(at));
    const std::size_t close = t.find(closing);
    if (close == std::string::npos)
        return {};
    // The message starts right after the opening fragment and ends right
    // before the closing one. A page without the opening fragment keeps the
    // same arithmetic with the fragment's position taken as none: one
    // character earlier at both ends.
    const std::size_t from = at == std::string::npos ? opening.size() - 1 : opening.size();
    // Keeps the length below from wrapping. With the opening present and the message "abc", close
    // is opening.size() + 3 and three characters are taken; an empty message ends here.
    if (close <= opening.size() || from >= t.size())
        return {};
    return decodeCharacterReferences(t.substr(from, close - opening.size()));
}

std::string okAnswer(long long rows)
{
    return "OK " + std::to_string(rows);
}

std::optional<long long> readOkAnswer(const std::string &answer)
{
    // The shortest count, "OK 0", has four characters.
    if (answer.size() < 4 || answer.compare(0, 3, "OK ") != 0)
        return std::nullopt;
    std::size_t i = 3;
    long long rows = 0;
    const std::size_t digitsFrom = i;
    while (i < answer.size() && answer[i] >= '0' && answer[i] <= '9') {
        const int digit = answer[i] - '0';
        // Tested before multiplying, so a count beyond long long gives nullopt instead of
        // overflowing.
        if (rows > (std::numeric_limits<long long>::max() - digit) / 10)
            return std::nullopt;
        rows = rows * 10 + digit;
        ++i;
    }
    if (i == digitsFrom)
        return std::nullopt;
    while (i < answer.size() && (answer[i] == '\r' || answer[i] == '\n' || answer[i] == ' '))
        ++i;
    // Anything but line ends and blanks after the digits refuses the answer, as in "OK 5x".
    if (i != answer.size())
        return std::nullopt;
    return rows;
}

} // namespace zabros::wire
