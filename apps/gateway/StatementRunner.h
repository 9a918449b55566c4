#pragma once

#include <string>
#include <vector>

namespace zabros {

class FbAttachment;

/// Runs one statement of a gateway request in a transaction of its own and
/// turns its result into the answer the module expects.
class StatementRunner
{
public:
    struct Result {
        long long rows = 0; ///< rows sent (SELECT) or affected (others)
        std::string body;
        std::string contentType;
    };

    /// SELECT: the data packet as XML, or with `compressed` the zlib stream of
    /// its compact encoding. Any other statement: "OK n". Committed when it
    /// succeeds, rolled back otherwise; raises FbError with the engine's text.
    static Result run(FbAttachment &attachment, const std::string &q, bool compressed);

    /// What a batch came to: committed with the rows changed by all its
    /// statements together, or rolled back because the guard found rows
    /// (`guardRows` then holds them as an XML data packet).
    struct BatchResult {
        bool committed = false;
        long long rows = 0;
        std::string guardRows;
    };

    /// Runs the statements in order in one read-committed transaction, then
    /// the guard SELECT (when not empty) in the same transaction: commits
    /// only when every statement succeeded and the guard found no row.
    /// Raises FbError with the engine's text of the first failing statement
    /// (or of the commit), after rolling everything back.
    static BatchResult runBatch(FbAttachment &attachment, const std::vector<std::string> &statements,
                                const std::string &guard);

    /// zlib (RFC 1950) of the bytes.
    static std::string zlibCompress(const std::string &bytes);
};

} // namespace zabros
