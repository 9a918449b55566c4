/*
 * Finds the ":" markers of a statement text in one pass from left to right, tracking whether the
 * position is inside a quoted literal. findParamMarkers does the scanning; the name list and the
 * refilled Params are both derived from its result, so they agree on order and count.
 */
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

// Drops every quote character in the name, not just the outer pair.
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

std::vector<ParamMarker> findParamMarkers(const std::string &text)
{
    std::vector<ParamMarker> markers;
    // Any of the three quote characters toggles the literal state, whichever
    // one opened it.
    bool literal = false;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == ':' && !literal) {
            // Colons pair up from the left: ":::X" is an escaped colon followed by the parameter
            // X.
            if (i + 1 < n && text[i + 1] == ':') {
                markers.push_back({i, i + 2, true, {}});
                i += 2;
                continue;
            }
            std::size_t j = i + 1;
            // Inside quotes a delimiter is part of the name, so :"A B" is one marker named A B. An
            // unclosed quote runs the name to the end of the text.
            while (j < n && (literal || !isNameDelimiter(text[j]))) {
                if (isQuote(text[j]))
                    literal = !literal;
                ++j;
            }
            std::string name = text.substr(i + 1, j - i - 1);
            // Quotes are removed only when the name starts with one; a quote further in stays in
            // the name.
            if (!name.empty() && isQuote(name.front()))
                name = withoutQuotes(name);
            markers.push_back({i, j, false, std::move(name)});
            // Continues at the delimiter itself, which is outside the marker. In "A=:X, B" the
            // marker has begin 2 and end 4, and scanning resumes at the comma.
            i = j;
            continue;
        }
        if (isQuote(c))
            literal = !literal;
        ++i;
    }
    return markers;
}

// Skips escaped colons because positionalSql writes them as ":" and not "?", which keeps the names
// aligned with the placeholders.
std::vector<std::string> parseParamNames(const std::string &text)
{
    std::vector<std::string> names;
    for (ParamMarker &m : findParamMarkers(text))
        if (!m.escapedColon)
            names.push_back(std::move(m.name));
    return names;
}

void rebuildParams(const std::string &text, Params &params)
{
    params.clear();
    for (std::string &name : parseParamNames(text))
        params.add(std::move(name));
}

} // namespace zabros
