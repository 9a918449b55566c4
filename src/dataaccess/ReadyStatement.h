#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zabros {

class FbStatement;
class FbTransaction;
class TIBDatabase;
class TIBTransaction;

namespace detail {

struct ReadyStatement {
    FbStatement &statement;
    FbTransaction &transaction;
};

/// What the client library's query and client dataset do before running
/// their text: connect the database and start the transaction when needed,
/// and prepare the statement unless `statement` already holds this text
/// prepared on the database's current attachment (`generation` records which
/// attachment that was, `preparedFrom` the named text it was prepared from).
/// The text uses named parameters.
ReadyStatement readyStatement(TIBDatabase *database, TIBTransaction *transaction,
                              std::unique_ptr<FbStatement> &statement,
                              std::uint64_t &generation, std::string &preparedFrom,
                              const std::string &namedSql);

} // namespace detail
} // namespace zabros
