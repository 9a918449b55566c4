#include "PositionalSql.h"

namespace zabros {

namespace {

// The same character classes as the parameter parser: the markers replaced
// here must be exactly the parameters it lists, one for one.
bool isQuote(char c)
{
    return c == '\'' || c == '"' || c == '`';
}

bool isNameDelimiter(char c)
{
    return c == ' ' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n';
}

} // namespace

std::string positionalSql(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    bool literal = false;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == ':' && !literal) {
            if (i + 1 < n && text[i + 1] == ':') {
                out += ':';
                i += 2;
                continue;
            }
            std::size_t j = i + 1;
            bool quotedName = false;
            while (j < n && (literal || !isNameDelimiter(text[j]))) {
                if (isQuote(text[j])) {
                    literal = !literal;
                    quotedName = true;
                }
                ++j;
            }
            // A name made only of quotes is empty once they are removed.
            bool empty = j == i + 1;
            if (!empty && quotedName && isQuote(text[i + 1])) {
                empty = true;
                for (std::size_t k = i + 1; k < j; ++k)
                    empty = empty && isQuote(text[k]);
            }
            if (empty)
                out.append(text, i, j - i);
            else
                out += '?';
            i = j;
            continue;
        }
        if (isQuote(c))
            literal = !literal;
        out += c;
        ++i;
    }
    return out;
}

} // namespace zabros
