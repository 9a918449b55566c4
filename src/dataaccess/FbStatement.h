#pragma once

#include "platform/DataPacket.h"
#include "platform/Error.h"
#include "platform/Params.h"

#include <ibase.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zabros {

class FbAttachment;
class FbTransaction;

/// The rows of a statement outgrew the limit its caller gave.
class FetchLimitExceeded : public Error
{
public:
    FetchLimitExceeded() : Error("The rows exceed the size limit") {}
    std::string className() const override { return "FetchLimitExceeded"; }
};

namespace detail {
class Sqlda;
}

/// One DSQL statement (isc_stmt_handle) of one attachment: prepared once,
/// executed any number of times with positional parameters, its rows
/// fetched into a DataPacket. Move-only; the destructor frees the handle and
/// never throws. The attachment must outlive the statement's use (a handle
/// left over from a closed attachment is only ever freed, which then fails
/// quietly).
class FbStatement
{
public:
    enum class Type {
        Unknown, Select, Insert, Update, Delete, Ddl, ExecProcedure, SelectForUpdate,
        /// SET TRANSACTION, COMMIT, ROLLBACK (RETAIN, TO SAVEPOINT), SAVEPOINT,
        /// RELEASE SAVEPOINT: statements that end or split the transaction
        /// they run in.
        TransactionControl,
        Other
    };

    explicit FbStatement(FbAttachment &attachment);
    ~FbStatement();
    FbStatement(FbStatement &&other) noexcept;
    FbStatement &operator=(FbStatement &&other) noexcept;
    FbStatement(const FbStatement &) = delete;
    FbStatement &operator=(const FbStatement &) = delete;

    /// Prepares `sql` (replacing any earlier preparation of this handle) and
    /// describes its columns and parameters.
    void prepare(FbTransaction &transaction, const std::string &sql);
    bool prepared() const { return m_prepared; }
    /// The text of the last successful prepare.
    const std::string &sql() const { return m_sql; }
    Type type() const { return m_type; }
    /// Definitions of the result columns, named by their aliases.
    const std::vector<FieldDef> &columns() const { return m_columns; }
    std::size_t parameterCount() const;
    /// The engine's explained plan of the prepared statement (the tree of
    /// record sources: tables, procedures, views opened to what they read).
    std::string explainedPlan();

    /// Binds `params` by position, each value converted to the type the
    /// parameter was described with (empty and null values bind as NULL),
    /// and executes. A SELECT opens its cursor for fetchAll().
    void execute(FbTransaction &transaction, const Params &params = {});
    /// Every row of the cursor the last execute opened (or the one row an
    /// EXECUTE PROCEDURE returned); closes the cursor.
    DataPacket fetchAll(FbTransaction &transaction);
    /// As fetchAll(), but raises FetchLimitExceeded (cursor closed) once the
    /// rows take more than about `maxBytes` of memory; 0 is no limit.
    DataPacket fetchAll(FbTransaction &transaction, std::size_t maxBytes);
    /// execute() followed by fetchAll().
    DataPacket query(FbTransaction &transaction, const Params &params = {});
    /// Rows inserted, updated and deleted by the last execute.
    std::int64_t rowsAffected();

    /// How many prepares ran in this process: lets callers verify that a
    /// prepared statement is reused.
    static std::uint64_t prepareCount();

private:
    void closeCursor() noexcept;
    void describe();
    int infoStatementType();

    isc_db_handle m_db = 0;
    isc_stmt_handle m_handle = 0;
    bool m_prepared = false;
    bool m_cursorOpen = false;
    bool m_haveSingletonRow = false;
    std::string m_sql;
    Type m_type = Type::Unknown;
    std::vector<FieldDef> m_columns;
    std::unique_ptr<detail::Sqlda> m_out;
    std::unique_ptr<detail::Sqlda> m_in;
};

} // namespace zabros
