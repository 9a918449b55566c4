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
    };

    /// The tokens of the text; string literals (also Q'...' ones), numbers
    /// and comments are left out.
    static std::vector<Token> tokens(std::string_view sql);

    /// A SELECT text that may write (or change what the next statement
    /// sees): it calls something that is not one of Firebird's built-in
    /// functions (a stored function, a procedure with inputs, a function of
    /// a package), takes a sequence value (GEN_ID, NEXT VALUE FOR), sets a
    /// context variable (RDB$SET_CONTEXT) or holds EXECUTE (STATEMENT,
    /// BLOCK, PROCEDURE). A selectable procedure named without inputs
    /// cannot be told from a table here: see readsTablesOnly().
    static bool mayWrite(std::string_view select);

    /// The engine's explained plan reads tables only: no procedure,
    /// whether named in the text or behind a view. An empty plan (none
    /// given) does not count as one that reads tables only.
    static bool readsTablesOnly(std::string_view explainedPlan);

    /// The text is transaction control (SET TRANSACTION, COMMIT, ROLLBACK,
    /// SAVEPOINT, RELEASE SAVEPOINT), or holds an autonomous transaction
    /// (IN AUTONOMOUS TRANSACTION, WITH AUTONOMOUS TRANSACTION): either
    /// would commit part of a request's work on its own.
    static bool controlsTransaction(std::string_view sql);
};

} // namespace zabros
