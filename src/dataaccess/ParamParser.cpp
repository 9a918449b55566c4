#include "ParamParser.h"

namespace zabros {

namespace {

bool isQuote(char c)
{
    return c == '\'' || c == '"' || c == '`';
}

bool isNameDelimiter(char c)
{
    return c == ' ' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n';
}

std::string withoutQuotes(const std::string &name)
{
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (!isQuote(c))
            out.push_back(c);
    return out;
}

} // namespace

std::vector<std::string> parseParamNames(const std::string &text)
{
    std::vector<std::string> names;
    // Any of the three quote characters toggles the literal state, whichever
    // one opened it: statements rely on this parser's exact result because
    // their parameters are set by position.
    bool literal = false;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == ':' && !literal) {
            if (i + 1 < n && text[i + 1] == ':') {
                i += 2; // an escaped colon
                continue;
            }
            std::size_t j = i + 1;
            while (j < n && (literal || !isNameDelimiter(text[j]))) {
                if (isQuote(text[j]))
                    literal = !literal;
                ++j;
            }
            std::string name = text.substr(i + 1, j - i - 1);
            if (!name.empty() && isQuote(name.front()))
                name = withoutQuotes(name);
            if (!name.empty())
                names.push_back(std::move(name));
            i = j;
            continue;
        }
        if (isQuote(c))
            literal = !literal;
        ++i;
    }
    return names;
}

void rebuildParams(const std::string &text, Params &params)
{
    params.clear();
    for (std::string &name : parseParamNames(text))
        params.add(std::move(name));
}

} // namespace zabros
