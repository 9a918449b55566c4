#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zabros {

/// What the gateway reads in a statement's text before Firebird sees it:
/// its words, outside string literals and comments.
class SqlText
{
public:
    struct Token {
        /// A word upper-cased, a quoted identifier as written (without its
        /// quotes), or one character of punctuation.
        std::string text;
        bool word = false;
        bool quoted = false;
        /// A string literal ('...', Q'...', X'...'); `text` is its value.
        bool literal = false;
    };

    /// The tokens of the text; string literals (also Q'...' ones), numbers
    /// and comments are left out.
    static std::vector<Token> tokens(std::string_view sql);
    /// The tokens with the string literals and numbers among them, as
    /// Firebird's lexer reads them (comments left out).
    static std::vector<Token> tokensWithLiterals(std::string_view sql);

    /// A SELECT text that may write (or change what the next statement
    /// sees): it calls something that is not one of Firebird's built-in
    /// functions (a stored function, a procedure with inputs, a function of
    /// a package), takes a sequence value (GEN_ID, NEXT VALUE FOR), sets a
    /// context variable (RDB$SET_CONTEXT) or holds EXECUTE (STATEMENT,
    /// BLOCK, PROCEDURE). A selectable procedure named without inputs
    /// cannot be told from a table here: see readsTablesOnly().
    /// A built-in that a stored function or procedure can take the place of
    /// (REVERSE, ABS, ...) counts as a stored one here: see the overload.
    static bool mayWrite(std::string_view select);
    /// The same, with the built-ins of replaceableCalls() taken for
    /// Firebird's own unless `stored` (the names the database itself
    /// defines as functions or procedures, upper-cased) holds them.
    static bool mayWrite(std::string_view select, const std::vector<std::string> &stored);
    /// The built-ins the text calls that a function or procedure of the
    /// database could take the place of, each once, upper-cased: the names
    /// to look up in its metadata.
    static std::vector<std::string> replaceableCalls(std::string_view select);

    /// The engine's explained plan reads tables only: no procedure,
    /// whether named in the text or behind a view. An empty plan (none
    /// given) does not count as one that reads tables only.
    static bool readsTablesOnly(std::string_view explainedPlan);

    /// The text is transaction control (SET TRANSACTION, COMMIT, ROLLBACK,
    /// SAVEPOINT, RELEASE SAVEPOINT), or holds an autonomous transaction
    /// (IN AUTONOMOUS TRANSACTION, WITH AUTONOMOUS TRANSACTION): either
    /// would commit part of a request's work on its own.
    static bool controlsTransaction(std::string_view sql);

private:
    static std::vector<Token> scan(std::string_view sql, bool literals);
};

} // namespace zabros
