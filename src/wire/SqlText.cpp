/*
 * Cuts SQL text into tokens and judges from them, without running anything, whether a SELECT may
 * write and whether a statement controls its transaction. The tokens come from scan, which drops
 * comments and, unless asked for them, literals, so a keyword inside either does not count. Plain
 * words come out in ASCII capitals and quoted names as written; the name tables and isWord rely on
 * this. mayWrite leans towards true: a call it cannot place counts as a write. readsTablesOnly
 * searches a plan's text instead.
 */
#include "SqlText.h"

#include <algorithm>
#include <iterator>

namespace zabros {

namespace {

bool isWordStart(char c)
{
    // Firebird's lexer takes braces for letters: {F}( calls a function.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '{' || c == '}'
           || static_cast<unsigned char>(c) >= 0x80;
}

bool isWordChar(char c)
{
    // Digits and "$" continue a word but do not begin one, so RDB$GET_CONTEXT is a single token.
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
    // At least one character must follow the delimiter; otherwise the Q is read as a word.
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
    // Only the closing delimiter directly followed by a quote ends the literal, so the inner quote
    // of Q'{it's}' belongs to the text. An unclosed literal runs to the end.
    for (std::size_t i = at + 3; i + 1 < sql.size(); ++i)
        if (sql[i] == close && sql[i + 1] == '\'')
            return i + 2;
    return sql.size();
}

// Names Firebird knows as its own functions (and words that a "(" may
// follow) that no stored function can take the place of: calling one of
// them writes nothing. Sorted, for binary search.
constexpr std::string_view kBuiltIn[] = {
    "ALL", "AND", "ANY", "AS", "ASC", "ASCENDING", "AVG", "BETWEEN", "BIT_LENGTH", "BLOB", "BY", "CASE", "CAST",
    "CHAR", "CHARACTER", "CHARACTER_LENGTH", "CHAR_LENGTH", "COALESCE", "CONTAINING", "COUNT", "CROSS", "DATEADD",
    "DATEDIFF", "DECIMAL", "DECODE", "DENSE_RANK", "DESC", "DESCENDING", "DISTINCT", "ELSE", "END", "ESCAPE",
    "EXISTS", "EXTRACT", "FIRST", "FIRST_VALUE", "FLOAT", "FROM", "FULL", "GROUP", "HAVING", "IIF", "IN", "INNER",
    "IS", "JOIN", "LAG", "LAST_VALUE", "LEAD", "LEFT", "LIKE", "LIST", "LOWER", "MATCHING", "MAX", "MIN",
    "NATIONAL", "NCHAR", "NOT", "NTH_VALUE", "NULLIF", "NUMERIC", "OCTET_LENGTH", "ON", "OR", "ORDER", "OUTER",
    "OVER", "OVERLAY", "PARTITION", "PLACING", "PLAN", "POSITION", "RANK", "RDB$GET_CONTEXT", "RECURSIVE", "RIGHT",
    "ROWS", "ROW_NUMBER", "SELECT", "SIMILAR", "SINGULAR", "SKIP", "SOME", "SORT", "STARTING", "SUBSTRING", "SUM",
    "THEN", "TO", "TRIM", "UNION", "UPPER", "USING", "VARCHAR", "VARYING", "WHEN", "WHERE", "WITH",
};

// Built-in functions (and words) that a stored function or procedure of the
// same name takes the place of: Firebird calls the database's own when there
// is one. Sorted.
constexpr std::string_view kReplaceable[] = {
    "ABS", "ACOS", "ACOSH", "ASCII_CHAR", "ASCII_VAL", "ASIN", "ASINH", "ATAN", "ATAN2", "ATANH", "BIN_AND",
    "BIN_NOT", "BIN_OR", "BIN_SHL", "BIN_SHR", "BIN_XOR", "CEIL", "CEILING", "CHAR_TO_UUID", "COS", "COSH", "COT",
    "EXP", "FLOOR", "GEN_UUID", "HASH", "INTERSECT", "LATERAL", "LN", "LOG", "LOG10", "LPAD", "MAXVALUE",
    "MINVALUE", "MOD", "PI", "POWER", "RAND", "REPLACE", "REVERSE", "ROUND", "RPAD", "SIGN", "SIN", "SINH",
    "SQRT", "TAN", "TANH", "TRUNC", "UUID_TO_CHAR", "WINDOW",
};

// The search needs the table in byte order, where "_" comes after the capitals: CHARACTER_LENGTH
// stands before CHAR_LENGTH. A name added out of place may not be found.
bool builtIn(const std::string &word)
{
    return std::binary_search(std::begin(kBuiltIn), std::end(kBuiltIn), std::string_view(word));
}

bool replaceable(const std::string &word)
{
    return std::binary_search(std::begin(kReplaceable), std::end(kReplaceable), std::string_view(word));
}

// A quoted "COMMIT" is a name and a literal is no word, so neither passes for a keyword. The text
// compared with must be in capitals.
bool isWord(const SqlText::Token &t, std::string_view text)
{
    return t.word && !t.quoted && t.text == text;
}

} // namespace

std::vector<SqlText::Token> SqlText::tokens(std::string_view sql)
{
    return scan(sql, false);
}

std::vector<SqlText::Token> SqlText::tokensWithLiterals(std::string_view sql)
{
    return scan(sql, true);
}

// Each branch moves i past what it has read, which keeps the loop going forward. The order of the
// branches matters: comment marks are tried before single characters, and the Q literal before
// words. An unclosed comment, literal or quoted name takes the rest of the text.
std::vector<SqlText::Token> SqlText::scan(std::string_view sql, bool literals)
{
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (isBlank(c)) {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            // A line ends with CR as well as LF for Firebird's lexer.
            const std::size_t eol = sql.find_first_of("\r\n", i);
            i = eol == std::string_view::npos ? sql.size() : eol + 1;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else if (c == '\'') {
            // '' inside is a quote of the literal, not its end.
            Token t;
            t.literal = true;
            for (++i; i < sql.size(); ++i) {
                if (sql[i] == '\'') {
                    if (i + 1 < sql.size() && sql[i + 1] == '\'')
                        ++i;
                    else
                        break;
                }
                t.text += sql[i];
            }
            // Steps over the closing quote; for an unclosed literal i ends one past the size,
            // which stops the loop.
            ++i;
            if (literals)
                out.push_back(std::move(t));
        } else if (c == '"') {
            // A quoted name keeps its letter case, and a doubled quote inside stands for one:
            // "a""b" gives a"b.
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
            const std::size_t end = endOfAlternativeLiteral(sql, i);
            if (literals) {
                Token t;
                t.literal = true;
                // The opening takes three characters and the closing two: Q'[abc]' at i = 0 has
                // end = 8, which leaves 8 - 0 - 5 = 3 characters. The test keeps the length from
                // wrapping when an unclosed literal has only four characters in all.
                t.text = std::string(sql.substr(i + 3, end >= i + 5 ? end - i - 5 : 0));
                out.push_back(std::move(t));
            }
            i = end;
        } else if (isWordStart(c)) {
            Token t;
            t.word = true;
            // Only ASCII letters are raised; bytes from 0x80 up pass unchanged.
            for (; i < sql.size() && isWordChar(sql[i]); ++i)
                t.text += (sql[i] >= 'a' && sql[i] <= 'z') ? static_cast<char>(sql[i] - 'a' + 'A') : sql[i];
            // X'...' is a literal of bytes, not a word and a literal.
            if (t.text == "X" && i < sql.size() && sql[i] == '\'')
                continue;
            out.push_back(std::move(t));
        } else if (c >= '0' && c <= '9') {
            // As Firebird reads a number: 0x and hex digits, or digits, a
            // fraction and an exponent; a letter after it begins a word.
            const std::size_t from = i;
            const auto digits = [&](bool hex) {
                while (i < sql.size()
                       && ((sql[i] >= '0' && sql[i] <= '9')
                           || (hex && ((sql[i] >= 'a' && sql[i] <= 'f') || (sql[i] >= 'A' && sql[i] <= 'F')))))
                    ++i;
            };
            if (c == '0' && i + 1 < sql.size() && (sql[i + 1] == 'x' || sql[i + 1] == 'X')) {
                i += 2;
                digits(true);
            } else {
                digits(false);
                if (i < sql.size() && sql[i] == '.') {
                    ++i;
                    digits(false);
                }
                // The "e" belongs to the number only when a digit, or a sign and a digit, follows:
                // "1e5" is one number, while "1em" is 1 and the word EM.
                if (i + 1 < sql.size() && (sql[i] == 'e' || sql[i] == 'E')
                    && ((sql[i + 1] >= '0' && sql[i + 1] <= '9')
                        || ((sql[i + 1] == '+' || sql[i + 1] == '-') && i + 2 < sql.size() && sql[i + 2] >= '0'
                            && sql[i + 2] <= '9'))) {
                    i += 2;
                    digits(false);
                }
            }
            if (literals)
                out.push_back(Token{std::string(sql.substr(from, i - from)), false, false, false});
        } else {
            // Any other character is a token of its own, among them the "(" and "." that mayWrite
            // looks for.
            out.push_back(Token{std::string(1, c), false, false});
            ++i;
        }
    }
    return out;
}

bool SqlText::mayWrite(std::string_view select)
{
    // With no list of the database's own functions at hand, each replaceable name is taken as
    // stored: "SELECT ABS(X) FROM T" gives true here, but false when the other overload gets an
    // empty list.
    static const std::vector<std::string> all(std::begin(kReplaceable), std::end(kReplaceable));
    return mayWrite(select, all);
}

// The names in stored are compared with words already in capitals, so they must be given in
// capitals too.
bool SqlText::mayWrite(std::string_view select, const std::vector<std::string> &stored)
{
    const std::vector<Token> t = tokens(select);
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!t[i].word)
            continue;
        // The word test tells a real parenthesis from a quoted name whose text happens to be "(".
        const bool called = i + 1 < t.size() && t[i + 1].text == "(" && !t[i + 1].word;
        const bool qualified = i > 0 && t[i - 1].text == "." && !t[i - 1].word;
        // A quoted name is never looked up in the tables: followed by "(" it counts as a write,
        // otherwise it is passed over as a plain name.
        if (t[i].quoted) {
            if (called)
                return true;
            continue;
        }
        const std::string &w = t[i].text;
        // These count wherever they stand as plain words, with or without a parenthesis after
        // them.
        if (w == "GEN_ID" || w == "RDB$SET_CONTEXT" || w == "EXECUTE")
            return true;
        // NEXT VALUE FOR advances a sequence and has no parenthesis, so it must be caught before
        // the test for calls.
        if (w == "NEXT" && i + 1 < t.size() && isWord(t[i + 1], "VALUE"))
            return true;
        if (!called)
            continue;
        // Comes before the tables because a qualifier changes what a name means: PKG.ABS( calls a
        // function of PKG, not the built-in ABS.
        if (qualified)
            return true;
        if (replaceable(w)) {
            if (std::find(stored.begin(), stored.end(), w) != stored.end())
                return true;
        } else if (!builtIn(w)) {
            // An unknown name may be a stored function or procedure that writes. The column list
            // in "WITH C (A) AS" looks the same and gives true as well.
            return true;
        }
    }
    return false;
}

// Gives the names whose meaning depends on the database, each once and in order of first
// appearance: "SELECT ABS(A), ROUND(B), ABS(C)" gives ABS and ROUND. Those that exist as stored
// functions are what mayWrite takes as its second argument.
std::vector<std::string> SqlText::replaceableCalls(std::string_view select)
{
    std::vector<std::string> names;
    const std::vector<Token> t = tokens(select);
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i].word && !t[i].quoted && t[i + 1].text == "(" && !t[i + 1].word && replaceable(t[i].text)
            && std::find(names.begin(), names.end(), t[i].text) == names.end())
            names.push_back(t[i].text);
    return names;
}

bool SqlText::readsTablesOnly(std::string_view explainedPlan)
{
    // A plan that names no table gives false, so an empty text is not taken as proof. Both
    // searches are exact in letter case and include the blank.
    if (explainedPlan.find("Table ") == std::string_view::npos)
        return false;
    return explainedPlan.find("Procedure ") == std::string_view::npos;
}

bool SqlText::controlsTransaction(std::string_view sql)
{
    // Comments are gone from the tokens, so one placed before COMMIT does not hide it.
    const std::vector<Token> t = tokens(sql);
    if (t.empty())
        return false;
    // These count only as the first word; further on, the same word may be an ordinary name.
    if (isWord(t[0], "COMMIT") || isWord(t[0], "ROLLBACK") || isWord(t[0], "SAVEPOINT"))
        return true;
    if (t.size() > 1 && isWord(t[0], "RELEASE") && isWord(t[1], "SAVEPOINT"))
        return true;
    if (t.size() > 1 && isWord(t[0], "SET") && isWord(t[1], "TRANSACTION"))
        return true;
    // Sought in the whole text, because an autonomous block stands inside the body of a larger
    // statement such as EXECUTE BLOCK.
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (isWord(t[i], "AUTONOMOUS") && isWord(t[i + 1], "TRANSACTION"))
            return true;
    return false;
}

} // namespace zabros
