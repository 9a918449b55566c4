/*
 * Turns form fields into a request body of Windows-1252 bytes and back. encodeFormBody converts
 * each value from UTF-8 and escapes it byte by byte. decodeFormBody splits at "&", then at the
 * first "=", and only then undoes the escapes, so an escaped separator stays part of its value.
 * Input that cannot be carried raises an Error, and no partial result is returned.
 */
#include "FormBody.h"

#include "platform/CodePage.h"
#include "platform/Error.h"

namespace zabros {

namespace {

bool keptAsIs(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string decodeComponent(const std::string &text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%') {
            // A digit missing at the end of the text counts as a wrong one, so nothing is read
            // past it. "%E9" gives 14 * 16 + 9 = 233.
            const int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                throw Error("Malformed form field escape");
            bytes += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            bytes += c;
        }
    }
    return cp1252ToUtf8(bytes);
}

} // namespace

TransliterationError::TransliterationError()
    : Error("arithmetic exception, numeric overflow, or string truncation\n"
            "Cannot transliterate character between character sets")
{
}

void requireCp1252(std::string_view text)
{
    if (!utf8ToCp1252Exact(text))
        throw TransliterationError();
}

std::string encodeFormBody(const std::vector<std::string> &fields)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string body;
    for (const std::string &field : fields) {
        // Only the first "=" separates: "q=a=b" goes out as "q=a%3Db". An entry without one is
        // sent as it stands, unescaped.
        const std::size_t eq = field.find('=');
        if (eq == std::string::npos) {
            body += field;
        } else {
            body.append(field, 0, eq + 1);
            // The gateway reads the body as Windows-1252 bytes, not UTF-8.
            const std::optional<std::string> value = utf8ToCp1252Exact(std::string_view(field).substr(eq + 1));
            if (!value)
                throw TransliterationError();
            // The byte must be unsigned: a negative one would index outside hex below.
            for (unsigned char c : *value) {
                if (keptAsIs(c)) {
                    body += static_cast<char>(c);
                } else if (c == ' ') {
                    body += '+';
                } else {
                    body += '%';
                    body += hex[c >> 4];
                    body += hex[c & 0x0F];
                }
            }
        }
        body += '&';
    }
    return body;
}

std::vector<std::pair<std::string, std::string>> decodeFormBody(const std::string &body)
{
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t amp = body.find('&', pos);
        if (amp == std::string::npos)
            amp = body.size();
        const std::string piece = body.substr(pos, amp - pos);
        // After the last piece this is one past the body's size, which ends the loop.
        pos = amp + 1;
        // Doubled separators, as in "a=1&&b=2", add no field.
        if (piece.empty())
            continue;
        const std::size_t eq = piece.find('=');
        if (eq == std::string::npos)
            fields.emplace_back(decodeComponent(piece), std::string());
        else
            fields.emplace_back(decodeComponent(piece.substr(0, eq)), decodeComponent(piece.substr(eq + 1)));
    }
    return fields;
}

} // namespace zabros
