#include "StatementRunner.h"

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "platform/CompactDataPacket.h"
#include "platform/Error.h"
#include "platform/XmlDataPacket.h"

#include <zlib.h>

namespace zabros {

std::string StatementRunner::zlibCompress(const std::string &bytes)
{
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    // Level 1: the answers are small and travel on a fast network; speed wins.
    const int rc = compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                             reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uLong>(bytes.size()), 1);
    if (rc != Z_OK)
        throw Error("Compression failed");
    out.resize(size);
    return out;
}

StatementRunner::Result StatementRunner::run(FbAttachment &attachment, const std::string &q, bool compressed)
{
    // Declared first so that it outlives the statement; rolled back by its
    // destructor when anything below fails.
    FbTransaction transaction(attachment);
    FbStatement statement(attachment);
    statement.prepare(transaction, q);

    Result result;
    const FbStatement::Type type = statement.type();
    if (type == FbStatement::Type::Select || type == FbStatement::Type::SelectForUpdate) {
        const DataPacket packet = statement.query(transaction);
        transaction.commit();
        result.rows = static_cast<long long>(packet.rows.size());
        if (compressed) {
            const Bytes compact = CompactDataPacket::write(packet);
            result.body = zlibCompress(std::string(compact.begin(), compact.end()));
            result.contentType = "application/octet-stream";
        } else {
            result.body = XmlDataPacket::write(packet);
            result.contentType = "text/xml; charset=UTF-8";
        }
        return result;
    }

    statement.execute(transaction);
    result.rows = statement.rowsAffected();
    transaction.commit();
    result.body = "OK " + std::to_string(result.rows);
    result.contentType = "text/plain; charset=UTF-8";
    return result;
}

StatementRunner::BatchResult StatementRunner::runBatch(FbAttachment &attachment,
                                                      const std::vector<std::string> &statements,
                                                      const std::string &guard)
{
    FbTransaction::Options options;
    options.isolation = FbTransaction::Isolation::ReadCommitted;
    options.wait = true;
    // Rolled back by its destructor when a statement below raises.
    FbTransaction transaction(attachment, options);

    BatchResult result;
    for (const std::string &q : statements) {
        FbStatement statement(attachment);
        statement.prepare(transaction, q);
        statement.execute(transaction);
        const FbStatement::Type type = statement.type();
        if (type == FbStatement::Type::Select || type == FbStatement::Type::SelectForUpdate)
            statement.fetchAll(transaction); // closes the cursor; its rows are nobody's answer
        else
            result.rows += statement.rowsAffected();
    }

    if (!guard.empty()) {
        FbStatement check(attachment);
        check.prepare(transaction, guard);
        if (check.type() != FbStatement::Type::Select)
            throw Error("The guard must be a SELECT");
        const DataPacket found = check.query(transaction);
        if (!found.rows.empty()) {
            transaction.rollback();
            result.guardRows = XmlDataPacket::write(found);
            return result;
        }
    }

    transaction.commit();
    result.committed = true;
    return result;
}

} // namespace zabros
