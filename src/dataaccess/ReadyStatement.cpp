#include "ReadyStatement.h"

#include "FbStatement.h"
#include "PositionalSql.h"
#include "TIBDatabase.h"
#include "TIBTransaction.h"
#include "platform/Error.h"

namespace zabros::detail {

ReadyStatement readyStatement(TIBDatabase *database, TIBTransaction *transaction,
                              std::unique_ptr<FbStatement> &statement,
                              std::uint64_t &generation, std::string &preparedFrom,
                              const std::string &namedSql)
{
    if (!database)
        throw DatabaseError("Database not assigned");
    if (!transaction)
        throw DatabaseError("Transaction not assigned");
    if (!database->connected())
        database->setConnected(true);
    if (!database->attachment())
        throw DatabaseError("Database not connected");
    // The client library's own operations, whatever a derived component
    // makes of them.
    if (!transaction->TIBTransaction::active())
        transaction->TIBTransaction::StartTransaction();

    // A handle from an earlier attachment died with it (a reconnect after a
    // lost connection, say) and must never be executed again.
    if (!statement || generation != database->attachmentGeneration()) {
        statement.reset();
        statement = std::make_unique<FbStatement>(*database->attachment());
        generation = database->attachmentGeneration();
    }
    // Rewriting the named text costs a scan; a statement run again with the
    // same text skips it.
    if (!statement->prepared() || preparedFrom != namedSql) {
        const std::string sql = positionalSql(namedSql);
        if (!statement->prepared() || statement->sql() != sql)
            statement->prepare(*transaction->handle(), sql);
        preparedFrom = namedSql;
    }
    return {*statement, *transaction->handle()};
}

} // namespace zabros::detail
