#pragma once

#include <string>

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

    /// zlib (RFC 1950) of the bytes.
    static std::string zlibCompress(const std::string &bytes);
};

} // namespace zabros
