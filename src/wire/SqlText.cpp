#include "SqlText.h"

#include <algorithm>
#include <iterator>

namespace zabros {

namespace {

bool isWordStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool isWordChar(char c)
{
    return isWordStart(c) || (c >= '0' && c <= '9') || c == '$';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/// The end of the Q'<...>' literal opened at `at` (the Q), or npos when it
/// is not one.
std::size_t endOfAlternativeLiteral(std::string_view sql, std::size_t at)
{
    if (at + 3 >= sql.size() || sql[at + 1] != '\'')
        return std::string_view::npos;
    char close = sql[at + 2];
    switch (close) {
    case '(': close = ')'; break;
    case '[': close = ']'; break;
    case '{': close = '}'; break;
    case '<': close = '>'; break;
    default: break;
    }
    for (std::size_t i = at + 3; i + 1 < sql.size(); ++i)
        if (sql[i] == close && sql[i + 1] == '\'')
            return i + 2;
    return sql.size();
}

// Names Firebird knows as its own functions (and words that a "(" may
// follow): calling one of them writes nothing. Sorted, for binary search.
constexpr std::string_view kBuiltIn[] = {
    "ABS", "ACOS", "ACOSH", "ALL", "AND", "ANY", "AS", "ASC", "ASCENDING", "ASCII_CHAR", "ASCII_VAL", "ASIN",
    "ASINH", "ATAN", "ATAN2", "ATANH", "AVG", "BETWEEN", "BIN_AND", "BIN_NOT", "BIN_OR", "BIN_SHL", "BIN_SHR",
    "BIN_XOR", "BIT_LENGTH", "BLOB", "BY", "CASE", "CAST", "CEIL", "CEILING", "CHAR", "CHARACTER",
    "CHARACTER_LENGTH", "CHAR_LENGTH", "CHAR_TO_UUID", "COALESCE", "CONTAINING", "COS", "COSH", "COT", "COUNT",
    "CROSS", "DATEADD", "DATEDIFF", "DECIMAL", "DECODE", "DENSE_RANK", "DESC", "DESCENDING", "DISTINCT", "ELSE",
    "END", "ESCAPE", "EXISTS", "EXP", "EXTRACT", "FIRST", "FIRST_VALUE", "FLOAT", "FLOOR", "FROM", "FULL",
    "GEN_UUID", "GROUP", "HASH", "HAVING", "IIF", "IN", "INNER", "INTERSECT", "IS", "JOIN", "LAG", "LAST_VALUE",
    "LATERAL", "LEAD", "LEFT", "LIKE", "LIST", "LN", "LOG", "LOG10", "LOWER", "LPAD", "MATCHING", "MAX",
    "MAXVALUE", "MIN", "MINVALUE", "MOD", "NATIONAL", "NCHAR", "NOT", "NTH_VALUE", "NULLIF", "NUMERIC",
    "OCTET_LENGTH", "ON", "OR", "ORDER", "OUTER", "OVER", "OVERLAY", "PARTITION", "PI", "PLACING", "PLAN",
    "POSITION", "POWER", "RAND", "RANK", "RDB$GET_CONTEXT", "RECURSIVE", "REPLACE", "REVERSE", "RIGHT",
    "ROUND", "ROWS", "ROW_NUMBER", "RPAD", "SELECT", "SIGN", "SIMILAR", "SIN", "SINGULAR", "SINH", "SKIP",
    "SOME", "SORT", "SQRT", "STARTING", "SUBSTRING", "SUM", "TAN", "TANH", "THEN", "TO", "TRIM", "TRUNC",
    "UNION", "UPPER", "USING", "UUID_TO_CHAR", "VARCHAR", "VARYING", "WHEN", "WHERE", "WINDOW", "WITH",
};

bool builtIn(const std::string &word)
{
    return std::binary_search(std::begin(kBuiltIn), std::end(kBuiltIn), std::string_view(word));
}

bool isWord(const SqlText::Token &t, std::string_view text)
{
    return t.word && !t.quoted && t.text == text;
}

} // namespace

std::vector<SqlText::Token> SqlText::tokens(std::string_view sql)
{
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (isBlank(c)) {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const std::size_t eol = sql.find('\n', i);
            i = eol == std::string_view::npos ? sql.size() : eol + 1;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else if (c == '\'') {
            // '' inside is a quote of the literal, not its end.
            for (++i; i < sql.size(); ++i) {
                if (sql[i] == '\'') {
                    if (i + 1 < sql.size() && sql[i + 1] == '\'')
                        ++i;
                    else
                        break;
                }
            }
            ++i;
        } else if (c == '"') {
            Token t;
            t.word = true;
            t.quoted = true;
            for (++i; i < sql.size(); ++i) {
                if (sql[i] == '"') {
                    if (i + 1 < sql.size() && sql[i + 1] == '"')
                        ++i;
                    else
                        break;
                }
                t.text += sql[i];
            }
            ++i;
            out.push_back(std::move(t));
        } else if ((c == 'q' || c == 'Q') && endOfAlternativeLiteral(sql, i) != std::string_view::npos) {
            i = endOfAlternativeLiteral(sql, i);
        } else if (isWordStart(c)) {
            Token t;
            t.word = true;
            for (; i < sql.size() && isWordChar(sql[i]); ++i)
                t.text += (sql[i] >= 'a' && sql[i] <= 'z') ? static_cast<char>(sql[i] - 'a' + 'A') : sql[i];
            // X'...' is a literal of bytes, not a word and a literal.
            if (t.text == "X" && i < sql.size() && sql[i] == '\'')
                continue;
            out.push_back(std::move(t));
        } else if (c >= '0' && c <= '9') {
            while (i < sql.size() && (isWordChar(sql[i]) || sql[i] == '.'))
                ++i;
        } else {
            out.push_back(Token{std::string(1, c), false, false});
            ++i;
        }
    }
    return out;
}

bool SqlText::mayWrite(std::string_view select)
{
    const std::vector<Token> t = tokens(select);
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!t[i].word)
            continue;
        const bool called = i + 1 < t.size() && t[i + 1].text == "(" && !t[i + 1].word;
        const bool qualified = i > 0 && t[i - 1].text == "." && !t[i - 1].word;
        if (t[i].quoted) {
            if (called)
                return true;
            continue;
        }
        const std::string &w = t[i].text;
        if (w == "GEN_ID" || w == "RDB$SET_CONTEXT" || w == "EXECUTE")
            return true;
        if (w == "NEXT" && i + 1 < t.size() && isWord(t[i + 1], "VALUE"))
            return true;
        if (called && (qualified || !builtIn(w)))
            return true;
    }
    return false;
}

bool SqlText::readsTablesOnly(std::string_view explainedPlan)
{
    if (explainedPlan.find("Table ") == std::string_view::npos)
        return false;
    return explainedPlan.find("Procedure ") == std::string_view::npos;
}

bool SqlText::controlsTransaction(std::string_view sql)
{
    const std::vector<Token> t = tokens(sql);
    if (t.empty())
        return false;
    if (isWord(t[0], "COMMIT") || isWord(t[0], "ROLLBACK") || isWord(t[0], "SAVEPOINT"))
        return true;
    if (t.size() > 1 && isWord(t[0], "RELEASE") && isWord(t[1], "SAVEPOINT"))
        return true;
    if (t.size() > 1 && isWord(t[0], "SET") && isWord(t[1], "TRANSACTION"))
        return true;
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (isWord(t[i], "AUTONOMOUS") && isWord(t[i + 1], "TRANSACTION"))
            return true;
    return false;
}

} // namespace zabros
