#include "StatementRunner.h"

#include "ReadingShapes.h"
#include "wire/Answers.h"
#include "wire/SqlText.h"

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbError.h"
#include "dataaccess/FbTransaction.h"
#include "wire/StatementKind.h"
#include "platform/CompactDataPacket.h"
#include "platform/XmlDataPacket.h"

#include <zlib.h>

#include <optional>
#include <string_view>

namespace zabros {

namespace {

std::string tooLarge(std::size_t limit)
{
    return "A resposta passa do limite de " + std::to_string(limit) +
           " bytes (MaxAnswerBytes): restrinja a consulta.";
}

/// What of the text an XML answer cannot hold, named for the message: the
/// first character XML 1.0 forbids ("U+0001"), or the first byte that is not
/// part of valid UTF-8 ("byte 0xE9, que não é UTF-8": text of CHARACTER SET
/// NONE comes as the bytes it was stored with); empty when it can.
std::string xmlFault(std::string_view text)
{
    auto code = [](unsigned long c) {
        char out[16];
        std::snprintf(out, sizeof out, "U+%04lX", c);
        return std::string(out);
    };
    auto badByte = [](unsigned char b) {
        char out[48];
        std::snprintf(out, sizeof out, "byte 0x%02X, que não é UTF-8", b);
        return std::string(out);
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return code(c);
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned long cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
        } else {
            return badByte(c); // a continuation byte, an overlong lead, past U+10FFFF
        }
        if (i + length > text.size())
            return badByte(c);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return badByte(c);
            cp = (cp << 6) | (next & 0x3F);
        }
        const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return badByte(c);
        if (cp == 0xFFFE || cp == 0xFFFF)
            return code(cp);
        i += length;
    }
    return {};
}

/// Prepares `q`, refusing it when the engine prepares it as transaction
/// control (whatever its text looked like).
void prepareWork(FbStatement &statement, FbTransaction &transaction, const std::string &q)
{
    statement.prepare(transaction, q);
    if (statement.type() == FbStatement::Type::TransactionControl)
        throw StatementRunner::TransactionControl();
}

void stopIfCancelled(const StatementRunner::Progress &progress)
{
    if (progress.cancelled && progress.cancelled())
        throw FbError("operation was cancelled", -901, isc_cancelled);
}

/// The commit of work that the answer reports, unless it was cancelled or
/// the request answered meanwhile.
void commitReported(FbTransaction &transaction, const StatementRunner::Progress &progress)
{
    stopIfCancelled(progress);
    if (progress.mayCommit && !progress.mayCommit())
        throw FbError("operation was cancelled", -901, isc_cancelled);
    transaction.commit();
}

DataPacket fetchBounded(FbStatement &statement, FbTransaction &transaction, std::size_t maxAnswerBytes)
{
    try {
        return statement.fetchAll(transaction, maxAnswerBytes);
    } catch (const FetchLimitExceeded &) {
        throw StatementRunner::Refused(tooLarge(maxAnswerBytes));
    }
}

} // namespace

StatementRunner::TransactionControl::TransactionControl()
    : Error("Comando de controle de transação recusado (COMMIT, ROLLBACK, SET TRANSACTION, SAVEPOINT, "
            "transação autônoma): cada pedido ao WebServer já é uma transação inteira. Nada foi executado.")
{
}

void StatementRunner::refuseTransactionControl(const std::string &q)
{
    if (SqlText::controlsTransaction(q))
        throw TransactionControl();
}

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

void StatementRunner::checkXmlCharacters(const DataPacket &packet)
{
    auto refuse = [](const std::string &what) {
        throw Refused("O resultado contém um caractere que o XML não admite (" + what +
                      "): peça-o com z=true ou retire-o na consulta.");
    };
    for (const FieldDef &f : packet.fields)
        if (const std::string what = xmlFault(f.name); !what.empty())
            refuse(what);
    for (const auto row : packet.rows)
        for (const Variant &v : row)
            if (const auto text = v.ifString())
                if (const std::string what = xmlFault(*text); !what.empty())
                    refuse(what);
}

namespace {

/// The answer of a SELECT whose rows have all been fetched.
void answerRows(StatementRunner::Result &result, const DataPacket &packet, bool compressed, std::size_t maxAnswerBytes)
{
    result.rows = static_cast<long long>(packet.rows.size());
    if (compressed) {
        const Bytes compact = CompactDataPacket::write(packet);
        result.body = StatementRunner::zlibCompress(std::string(compact.begin(), compact.end()));
        result.contentType = "application/octet-stream";
    } else {
        StatementRunner::checkXmlCharacters(packet);
        result.body = XmlDataPacket::write(packet);
        result.contentType = "text/xml; charset=UTF-8";
    }
    if (result.body.size() > maxAnswerBytes)
        throw StatementRunner::Refused(tooLarge(maxAnswerBytes));
}

/// A plain SELECT in a snapshot of its own, left open; nothing when the text
/// prepares as another kind of statement (a SELECT ... WITH LOCK) or reads
/// something else than tables (a selectable procedure, also behind a view),
/// which then goes the way of writes. The snapshot is a read-write one,
/// although it writes nothing: Firebird 3 now and then misses a row that
/// other transactions update and commit meanwhile, and a lookup then finds
/// no row where there is one; in a read-only snapshot that happens several
/// times as often (bench/snapshot_reads).
std::optional<StatementRunner::Result> runReading(FbAttachment &attachment, const std::string &q, bool compressed,
                                                  std::size_t maxAnswerBytes, StatementRunner::Progress &progress,
                                                  ReadingShapes *shapes, const std::string &database, bool known)
{
    FbTransaction transaction(attachment, FbTransaction::Options{});
    FbStatement statement(attachment);
    statement.prepare(transaction, q);
    const bool select = statement.type() == FbStatement::Type::Select;
    if (!known) {
        const bool tablesOnly = select && SqlText::readsTablesOnly(statement.explainedPlan());
        if (shapes)
            shapes->remember(database, q, tablesOnly);
        if (!tablesOnly)
            return std::nullopt;
    } else if (!select) {
        return std::nullopt;
    }
    progress.executed = true;
    statement.execute(transaction);
    StatementRunner::Result result;
    answerRows(result, fetchBounded(statement, transaction, maxAnswerBytes), compressed, maxAnswerBytes);
    result.reading = std::move(transaction);
    return result;
}

/// Of the built-ins the SELECT calls that a function or procedure of the
/// database could take the place of, those it defines: Firebird calls the
/// database's own. Read at each such SELECT, so that one created a moment
/// ago counts.
std::vector<std::string> definedByTheDatabase(FbAttachment &attachment, const std::string &q)
{
    const std::vector<std::string> names = SqlText::replaceableCalls(q);
    if (names.empty())
        return {};
    // The names are Firebird's own built-ins, from a fixed list: written
    // in as they are.
    std::string list;
    for (const std::string &name : names)
        list += (list.empty() ? "'" : ", '") + name + "'";
    FbTransaction::Options options;
    options.isolation = FbTransaction::Isolation::ReadCommitted;
    options.readOnly = true;
    FbTransaction transaction(attachment, options);
    FbStatement statement(attachment);
    statement.prepare(transaction, "SELECT TRIM(RDB$FUNCTION_NAME) FROM RDB$FUNCTIONS WHERE RDB$PACKAGE_NAME IS NULL "
                                   "AND RDB$FUNCTION_NAME IN (" + list + ") UNION SELECT TRIM(RDB$PROCEDURE_NAME) "
                                   "FROM RDB$PROCEDURES WHERE RDB$PACKAGE_NAME IS NULL AND RDB$PROCEDURE_NAME IN ("
                                   + list + ")");
    const DataPacket defined = statement.query(transaction);
    transaction.commit();
    std::vector<std::string> found;
    for (const auto row : defined.rows)
        found.push_back(row[0].toString());
    return found;
}

} // namespace

template <class T, class Work>
StatementRunner::Outcome<T> StatementRunner::outcomeOf(Work &&work)
{
    Outcome<T> outcome;
    try {
        outcome.value = work();
    } catch (const FbError &e) {
        outcome.status = Outcome<T>::Status::Failed;
        outcome.error = e;
    } catch (const Refused &e) {
        outcome.status = Outcome<T>::Status::Refused;
        outcome.message = e.what();
        outcome.logged = "error refused-answer";
    } catch (const std::exception &e) {
        outcome.status = Outcome<T>::Status::Refused;
        outcome.message = e.what();
        outcome.logged = "error " + errorClassName(e);
    }
    return outcome;
}

StatementRunner::Outcome<StatementRunner::Result> StatementRunner::run(FbAttachment &attachment, const std::string &q,
                                                                       bool compressed, std::size_t maxAnswerBytes,
                                                                       Progress &progress, ReadingShapes *shapes,
                                                                       const std::string &database)
{
    return outcomeOf<Result>(
        [&] { return runStatement(attachment, q, compressed, maxAnswerBytes, progress, shapes, database); });
}

StatementRunner::Outcome<StatementRunner::BatchResult>
StatementRunner::runBatch(FbAttachment &attachment, const std::vector<std::string> &statements,
                          const std::string &guard, std::size_t maxAnswerBytes, Progress &progress)
{
    return outcomeOf<BatchResult>(
        [&] { return runStatements(attachment, statements, guard, maxAnswerBytes, progress); });
}

StatementRunner::Result StatementRunner::runStatement(FbAttachment &attachment, const std::string &q, bool compressed,
                                                      std::size_t maxAnswerBytes, Progress &progress,
                                                      ReadingShapes *shapes, const std::string &database)
{
    refuseTransactionControl(q);
    if (wire::isSelectStatement(q) && !SqlText::mayWrite(q, definedByTheDatabase(attachment, q))) {
        // A shape known to read something else than tables goes the way of
        // writes at once; one known to read tables only needs no plan.
        const std::optional<bool> known = shapes ? shapes->find(database, q) : std::nullopt;
        if (known.value_or(true)) {
            if (std::optional<Result> read =
                    runReading(attachment, q, compressed, maxAnswerBytes, progress, shapes, database, known.has_value()))
                return std::move(*read);
            progress.executed = false;
        }
    }

    // Declared first so that it outlives the statement; rolled back by its
    // destructor when anything below fails.
    FbTransaction transaction(attachment);
    FbStatement statement(attachment);
    prepareWork(statement, transaction, q);

    Result result;
    const FbStatement::Type type = statement.type();
    if (type == FbStatement::Type::Select || type == FbStatement::Type::SelectForUpdate) {
        progress.executed = true;
        statement.execute(transaction);
        const DataPacket packet = fetchBounded(statement, transaction, maxAnswerBytes);
        commitReported(transaction, progress);
        answerRows(result, packet, compressed, maxAnswerBytes);
        return result;
    }

    progress.executed = true;
    statement.execute(transaction);
    result.rows = statement.rowsAffected();
    commitReported(transaction, progress);
    result.body = wire::okAnswer(result.rows);
    result.contentType = "text/plain; charset=UTF-8";
    return result;
}

StatementRunner::BatchResult StatementRunner::runStatements(FbAttachment &attachment,
                                                           const std::vector<std::string> &statements,
                                                           const std::string &guard, std::size_t maxAnswerBytes,
                                                           Progress &progress)
{
    // All or nothing: a statement that would commit or undo part of the
    // batch is refused before the first one runs.
    for (const std::string &q : statements)
        refuseTransactionControl(q);
    if (!guard.empty())
        refuseTransactionControl(guard);

    FbTransaction::Options options;
    options.isolation = FbTransaction::Isolation::ReadCommitted;
    options.wait = true;
    // Rolled back by its destructor when a statement below raises.
    FbTransaction transaction(attachment, options);

    BatchResult result;
    for (const std::string &q : statements) {
        // The deadline holds between statements too, where the engine has
        // no call to cancel.
        stopIfCancelled(progress);
        FbStatement statement(attachment);
        prepareWork(statement, transaction, q);
        progress.executed = true;
        statement.execute(transaction);
        const FbStatement::Type type = statement.type();
        if (type == FbStatement::Type::Select || type == FbStatement::Type::SelectForUpdate)
            fetchBounded(statement, transaction, maxAnswerBytes); // closes the cursor; the rows are nobody's answer
        else
            result.rows += statement.rowsAffected();
    }

    if (!guard.empty()) {
        stopIfCancelled(progress);
        FbStatement check(attachment);
        check.prepare(transaction, guard);
        if (check.type() != FbStatement::Type::Select)
            throw Error("The guard must be a SELECT");
        check.execute(transaction);
        const DataPacket found = fetchBounded(check, transaction, maxAnswerBytes);
        if (!found.rows.empty()) {
            transaction.rollback();
            checkXmlCharacters(found);
            result.guardRows = XmlDataPacket::write(found);
            if (result.guardRows.size() > maxAnswerBytes)
                throw Refused(tooLarge(maxAnswerBytes));
            return result;
        }
    }

    commitReported(transaction, progress);
    result.committed = true;
    return result;
}

} // namespace zabros
