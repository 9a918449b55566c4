/*
 * Runs SQL through the Firebird client library and turns its raw row buffers into a DataPacket.
 * prepare() has the engine describe columns and parameters, and describe() sizes two descriptors
 * and allocates the output buffers from that. execute() binds the values into the input
 * descriptor, and fetchAll() then copies each row out of the output one. The order is therefore
 * prepare, execute, fetch; the flags for an open cursor and for a waiting single row tell
 * fetchAll() where its rows come from. Blobs are read and written in the transaction passed to the
 * call.
 */
#include "FbStatement.h"

#include "FbAttachment.h"
#include "FbError.h"
#include "FbTransaction.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

namespace zabros {

namespace detail {

/// An XSQLDA with room for its variables and the storage their data and
/// null indicators point at.
class Sqlda
{
public:
    explicit Sqlda(int capacity) { reset(capacity); }

    // Starts over with an empty descriptor: the saved description and the value buffers are
    // dropped, so each variable needs allocate() again before the engine may use it.
    void reset(int capacity)
    {
        if (capacity < 1)
            capacity = 1;
        const std::size_t bytes = XSQLDA_LENGTH(capacity);
        // Rounds up to whole units of the strictest alignment, as the structure is placed in raw
        // memory. With 16-byte units, 200 bytes take 13 units.
        const std::size_t words = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
        m_memory = std::make_unique<std::max_align_t[]>(words);
        m_described.clear();
        std::memset(m_memory.get(), 0, words * sizeof(std::max_align_t));
        get()->version = SQLDA_VERSION1;
        get()->sqln = static_cast<ISC_SHORT>(capacity);
        m_slots.clear();
    }

    XSQLDA *get() { return reinterpret_cast<XSQLDA *>(m_memory.get()); }
    int capacity() { return get()->sqln; }
    // The number of variables the engine reported. It can exceed capacity(), which is how
    // describe() learns that the descriptor was too small.
    int count() { return get()->sqld; }
    XSQLVAR &var(int i) { return get()->sqlvar[i]; }

    /// Points variable `i` at fresh storage of `bytes` bytes and a null
    /// indicator; returns the storage.
    char *allocate(int i, std::size_t bytes)
    {
        // All slots are made at once, on the first call after a reset. Growing the vector one by
        // one would move the slots and leave earlier sqlind pointers dangling.
        if (m_slots.size() < static_cast<std::size_t>(count()))
            m_slots.resize(static_cast<std::size_t>(count()));
        Slot &slot = m_slots[static_cast<std::size_t>(i)];
        // Adds a full unit before dividing, so even a request for 0 bytes gets storage and a valid
        // pointer.
        const std::size_t words = (bytes + sizeof(std::max_align_t)) / sizeof(std::max_align_t);
        slot.data.assign(words, std::max_align_t{});
        slot.indicator = 0;
        XSQLVAR &v = var(i);
        v.sqldata = reinterpret_cast<ISC_SCHAR *>(slot.data.data());
        v.sqlind = &slot.indicator;
        return v.sqldata;
    }

    /// Remembers the described types, which binding overwrites.
    void saveDescription()
    {
        m_described.clear();
        for (int i = 0; i < count(); ++i) {
            const XSQLVAR &v = var(i);
            m_described.push_back({v.sqltype, v.sqlsubtype, v.sqlscale, v.sqllen});
        }
    }
    // Brings back types and lengths, not the data pointers; bindValue() sets those anew for each
    // execution.
    void restoreDescription()
    {
        for (int i = 0; i < count() && static_cast<std::size_t>(i) < m_described.size(); ++i) {
            XSQLVAR &v = var(i);
            const Described &d = m_described[static_cast<std::size_t>(i)];
            v.sqltype = d.type;
            v.sqlsubtype = d.subtype;
            v.sqlscale = d.scale;
            v.sqllen = d.length;
        }
    }

private:
    struct Described {
        ISC_SHORT type, subtype, scale, length;
    };
    std::vector<Described> m_described;
    struct Slot {
        std::vector<std::max_align_t> data;
        short indicator = 0;
    };
    std::unique_ptr<std::max_align_t[]> m_memory;
    std::vector<Slot> m_slots;
};

} // namespace detail

namespace {

// Counts over all statements of the process, from any thread.
std::atomic<std::uint64_t> g_prepares{0};

constexpr short kCharsetOctets = 1;
constexpr short kCharsetUnicodeFss = 3;
constexpr short kCharsetUtf8 = 4;
constexpr int kMaxVarying = 32765;

int bytesPerCharacter(short charset)
{
    switch (charset) {
    case kCharsetUtf8:
        return 4;
    case kCharsetUnicodeFss:
        return 3;
    default:
        return 1;
    }
}

// The low byte of the subtype of a text column is its character set; the byte above it holds the
// collation.
short charsetOf(const XSQLVAR &v)
{
    return static_cast<short>(v.sqlsubtype & 0xFF);
}

// Counts characters by skipping continuation bytes, those of the form 10xxxxxx: an "é" takes two
// bytes and counts once.
std::size_t utf8Length(const std::string &s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// A negative scale gives the number of decimals: 12345 with scale -2 becomes 123.45.
double scaled(std::int64_t value, short scale)
{
    return scale < 0 ? static_cast<double>(value) / std::pow(10.0, -scale)
                     : static_cast<double>(value) * std::pow(10.0, scale);
}

// std::to_chars ignores the locale, so the decimal separator is a point, and a float gets the
// shortest text that reads back as the same value.
std::string numberText(const Variant &v)
{
    char buf[64];
    std::to_chars_result r{};
    if (const auto i = v.ifInteger())
        r = std::to_chars(buf, buf + sizeof buf, *i);
    else if (const auto d = v.ifFloat())
        r = std::to_chars(buf, buf + sizeof buf, *d);
    else
        return v.toString();
    return std::string(buf, r.ptr);
}

// The engine counts time in ten-thousandths of a second, 864,000,000 a day; noon is 432,000,000
// units, or 0.5 of a day.
constexpr double kTimeUnitsPerDay = 86400.0 * ISC_TIME_SECONDS_PRECISION;

/// A blob being read or written; cancelled when abandoned half-way.
class BlobHandle
{
public:
    BlobHandle() = default;
    ~BlobHandle()
    {
        if (m_handle) {
            ISC_STATUS_ARRAY status;
            // Only reached on an error path, which already carries the report.
            isc_cancel_blob(status, &m_handle);
        }
    }
    BlobHandle(const BlobHandle &) = delete;
    BlobHandle &operator=(const BlobHandle &) = delete;

    isc_blob_handle *handle() { return &m_handle; }
    // The handle is cleared after the check, so when closing fails the destructor still has it to
    // cancel.
    void close()
    {
        ISC_STATUS_ARRAY status;
        isc_close_blob(status, &m_handle);
        FbError::check(status);
        m_handle = 0;
    }

private:
    isc_blob_handle m_handle = 0;
};

std::string readBlob(isc_db_handle *db, isc_tr_handle *tr, ISC_QUAD id)
{
    BlobHandle blob;
    ISC_STATUS_ARRAY status;
    isc_open_blob2(status, db, tr, blob.handle(), &id, 0, nullptr);
    FbError::check(status);
    std::string out;
    char buf[32768];
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS rc = isc_get_segment(status, blob.handle(), &got, sizeof buf, buf);
        // isc_segment is no failure: the segment was longer than the buffer, the bytes received
        // are valid, and the next call delivers the rest.
        if (rc == 0 || status[1] == isc_segment) {
            out.append(buf, got);
            continue;
        }
        if (status[1] == isc_segstr_eof)
            break;
        FbError::check(status);
    }
    blob.close();
    return out;
}

ISC_QUAD writeBlob(isc_db_handle *db, isc_tr_handle *tr, const std::string &bytes)
{
    BlobHandle blob;
    ISC_QUAD id{};
    ISC_STATUS_ARRAY status;
    isc_create_blob2(status, db, tr, blob.handle(), &id, 0, nullptr);
    FbError::check(status);
    // A segment's length is a 16-bit number, so the content goes out in pieces: 70,000 bytes
    // become 32,768, 32,768 and 4,464. Empty content writes no segment and yields an empty blob.
    for (std::size_t pos = 0; pos < bytes.size(); pos += 32768) {
        const auto len = static_cast<unsigned short>(std::min<std::size_t>(32768, bytes.size() - pos));
        isc_put_segment(status, blob.handle(), len, bytes.data() + pos);
        FbError::check(status);
    }
    blob.close();
    return id;
}

FieldDef fieldDefOf(const XSQLVAR &v)
{
    FieldDef f;
    f.name.assign(v.aliasname, static_cast<std::size_t>(v.aliasname_length));
    // The lowest bit of sqltype says that the column may be null; the switch below masks it off to
    // get the type itself.
    f.required = (v.sqltype & 1) == 0;
    const short scale = v.sqlscale;
    switch (v.sqltype & ~1) {
    case SQL_SHORT:
        // An integer column with a scale is a NUMERIC or DECIMAL, whose values readValue()
        // delivers as floating point.
        f.type = scale ? FieldType::Float : FieldType::Smallint;
        break;
    case SQL_LONG:
        f.type = scale ? FieldType::Float : FieldType::Integer;
        break;
    case SQL_INT64:
        f.type = scale ? FieldType::Float : FieldType::Largeint;
        break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        f.type = FieldType::Float;
        break;
    case SQL_TEXT:
    case SQL_VARYING:
        if (charsetOf(v) == kCharsetOctets) {
            f.type = FieldType::Bytes;
            f.size = v.sqllen;
        } else {
            f.type = FieldType::String;
            // The engine reports the length in bytes, the field wants characters: a UTF-8
            // VARCHAR(50) arrives as 200 and becomes 50.
            f.size = v.sqllen / bytesPerCharacter(charsetOf(v));
        }
        break;
    case SQL_TYPE_DATE:
        f.type = FieldType::Date;
        break;
    case SQL_TYPE_TIME:
        f.type = FieldType::Time;
        break;
    case SQL_TIMESTAMP:
        f.type = FieldType::DateTime;
        break;
    case SQL_BOOLEAN:
        f.type = FieldType::Boolean;
        break;
    case SQL_BLOB:
        f.type = v.sqlsubtype == isc_blob_text ? FieldType::Memo : FieldType::Blob;
        break;
    default:
        throw Error("Unsupported column type " + std::to_string(v.sqltype & ~1) + " in column "
                    + f.name);
    }
    return f;
}

std::size_t storageSize(const XSQLVAR &v)
{
    switch (v.sqltype & ~1) {
    case SQL_VARYING:
        // A VARYING value is preceded in its buffer by a two-byte length that sqllen does not
        // include.
        return static_cast<std::size_t>(v.sqllen) + sizeof(short);
    default:
        return static_cast<std::size_t>(v.sqllen);
    }
}

// Copies one column out of the row buffer, which the next fetch overwrites. The definition must be
// the one fieldDefOf() made for the same column, since it decides between text and bytes.
Variant readValue(const XSQLVAR &v, const FieldDef &def, isc_db_handle *db, isc_tr_handle *tr)
{
    if ((v.sqltype & 1) && *v.sqlind < 0)
        return Variant::null();
    const char *data = v.sqldata;
    // Copying through memcpy avoids reading the character buffer through a pointer of another
    // type.
    auto get = [data](auto &out) { std::memcpy(&out, data, sizeof out); };
    switch (v.sqltype & ~1) {
    case SQL_SHORT: {
        std::int16_t x;
        get(x);
        return v.sqlscale ? Variant(scaled(x, v.sqlscale)) : Variant(static_cast<std::int32_t>(x));
    }
    case SQL_LONG: {
        std::int32_t x;
        get(x);
        return v.sqlscale ? Variant(scaled(x, v.sqlscale)) : Variant(x);
    }
    case SQL_INT64: {
        std::int64_t x;
        get(x);
        return v.sqlscale ? Variant(scaled(x, v.sqlscale)) : Variant(x);
    }
    case SQL_FLOAT: {
        float x;
        get(x);
        return Variant(static_cast<double>(x));
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double x;
        get(x);
        return Variant(x);
    }
    case SQL_TEXT: {
        std::string s(data, static_cast<std::size_t>(v.sqllen));
        if (def.type == FieldType::Bytes)
            return Variant(Bytes(s.begin(), s.end()));
        // A multi-byte CHAR(n) arrives padded to its byte length; the value
        // itself is n characters.
        const std::size_t width = static_cast<std::size_t>(def.size);
        // A UTF-8 CHAR(5) holding ABC arrives as 20 bytes, ABC and 17 spaces. Spaces are removed
        // until 5 characters remain, so the padding that belongs to the CHAR itself stays.
        while (!s.empty() && s.back() == ' ' && utf8Length(s) > width)
            s.pop_back();
        return Variant(std::move(s));
    }
    case SQL_VARYING: {
        unsigned short len;
        get(len);
        std::string s(data + sizeof(short), len);
        if (def.type == FieldType::Bytes)
            return Variant(Bytes(s.begin(), s.end()));
        return Variant(std::move(s));
    }
    case SQL_TYPE_DATE: {
        ISC_DATE d;
        get(d);
        return Variant(DateTime::fromModifiedJulianDay(d));
    }
    case SQL_TYPE_TIME: {
        ISC_TIME t;
        get(t);
        return Variant(DateTime(static_cast<double>(t) / kTimeUnitsPerDay));
    }
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        get(ts);
        // The date gives whole days and the time a fraction of one, added up in a single number.
        return Variant(DateTime(DateTime::fromModifiedJulianDay(ts.timestamp_date).days()
                                + static_cast<double>(ts.timestamp_time) / kTimeUnitsPerDay));
    }
    case SQL_BOOLEAN: {
        FB_BOOLEAN b;
        get(b);
        return Variant(b != 0);
    }
    case SQL_BLOB: {
        ISC_QUAD id;
        get(id);
        // The row holds just the blob's id. The content is fetched here, one blob at a time, while
        // the transaction is still there to read it.
        std::string content = readBlob(db, tr, id);
        if (def.type == FieldType::Memo)
            return Variant(std::move(content));
        return Variant(Bytes(content.begin(), content.end()));
    }
    default:
        // Not reached for a described column: fieldDefOf() throws on any type missing above while
        // the statement is being prepared.
        return Variant::null();
    }
}

/// Binds one value. The variable's type is replaced by the value's own type
/// and the engine converts it to the parameter's (text to a number, a
/// date-time to a date, an integer to a scaled numeric...), with its own
/// error when the value does not fit.
void bindValue(detail::Sqlda &in, int i, const Variant &value, isc_db_handle *db,
               isc_tr_handle *tr)
{
    XSQLVAR &v = in.var(i);
    const short described = static_cast<short>(v.sqltype & ~1);

    if (value.isEmptyOrNull()) {
        // A null still gets a buffer of the described size. The type keeps its described value
        // with the nullable bit added, and the indicator of -1 carries the null.
        in.allocate(i, storageSize(v));
        v.sqltype = static_cast<short>(described | 1);
        *v.sqlind = -1;
        return;
    }

    auto put = [&](short type, const void *bytes, std::size_t size) {
        char *data = in.allocate(i, size);
        std::memcpy(data, bytes, size);
        v.sqltype = static_cast<short>(type | 1);
        // The value is bound as it is, so the parameter's own scale must go. An integer 5 for a
        // NUMERIC with scale -2 would otherwise be taken as 0.05.
        v.sqlscale = 0;
        v.sqllen = static_cast<ISC_SHORT>(size);
    };
    auto putText = [&](std::string_view text, short charset) {
        // The bound keeps the length within the 16-bit fields of the descriptor and of the VARYING
        // prefix. Bytes bound through here obey it too.
        if (text.size() > static_cast<std::size_t>(kMaxVarying))
            throw Error("Parameter " + std::to_string(i) + ": text too long");
        char *data = in.allocate(i, text.size() + sizeof(short));
        const auto len = static_cast<unsigned short>(text.size());
        std::memcpy(data, &len, sizeof len);
        std::memcpy(data + sizeof len, text.data(), text.size());
        v.sqltype = SQL_VARYING | 1;
        v.sqlsubtype = charset;
        v.sqlscale = 0;
        v.sqllen = static_cast<ISC_SHORT>(text.size());
    };

    // Comes before the checks by value type, because a blob parameter takes its content from a
    // value of any type. The content is written at once, and what gets bound is the new blob's id.
    if (described == SQL_BLOB) {
        std::string content;
        if (value.isBytes()) {
            const Bytes b = value.toBytes();
            content.assign(b.begin(), b.end());
        } else if (value.isString()) {
            content = *value.ifString();
        } else {
            content = numberText(value);
        }
        const ISC_QUAD id = writeBlob(db, tr, content);
        const short subtype = v.sqlsubtype;
        put(SQL_BLOB, &id, sizeof id);
        v.sqlsubtype = subtype;
        return;
    }

    if (const auto n = value.ifInteger()) {
        const std::int64_t x = *n;
        put(SQL_INT64, &x, sizeof x);
    } else if (const auto d = value.ifFloat()) {
        const double x = *d;
        put(SQL_DOUBLE, &x, sizeof x);
    } else if (value.isBool()) {
        if (described == SQL_BOOLEAN) {
            const FB_BOOLEAN b = value.toBool() ? FB_TRUE : FB_FALSE;
            put(SQL_BOOLEAN, &b, sizeof b);
        } else {
            // A parameter that is not BOOLEAN receives 1 or 0.
            const std::int32_t x = value.toBool() ? 1 : 0;
            put(SQL_LONG, &x, sizeof x);
        }
    } else if (const auto s = value.ifString()) {
        // For an octets parameter the text is marked as raw bytes, so the engine does not
        // transliterate it; other text is declared as UTF-8.
        const bool octets = (described == SQL_TEXT || described == SQL_VARYING)
                            && charsetOf(v) == kCharsetOctets;
        putText(*s, octets ? kCharsetOctets : kCharsetUtf8);
    } else if (const auto dt = value.ifDateTime()) {
        if (described == SQL_TYPE_DATE) {
            const ISC_DATE x = dt->toModifiedJulianDay();
            put(SQL_TYPE_DATE, &x, sizeof x);
        } else if (described == SQL_TYPE_TIME) {
            // Milliseconds become engine units by a factor of 10: noon is 43,200,000 ms and
            // 432,000,000 units.
            const ISC_TIME x = static_cast<ISC_TIME>(dt->msecsOfDay()) * (ISC_TIME_SECONDS_PRECISION / 1000);
            put(SQL_TYPE_TIME, &x, sizeof x);
        } else {
            // Any other parameter type gets the full timestamp and leaves the conversion to the
            // engine.
            ISC_TIMESTAMP x;
            x.timestamp_date = dt->toModifiedJulianDay();
            x.timestamp_time = static_cast<ISC_TIME>(dt->msecsOfDay()) * (ISC_TIME_SECONDS_PRECISION / 1000);
            put(SQL_TIMESTAMP, &x, sizeof x);
        }
    } else if (value.isBytes()) {
        const Bytes b = value.toBytes();
        putText(std::string(b.begin(), b.end()), kCharsetOctets);
    } else {
        throw Error("Parameter " + std::to_string(i) + ": unsupported value");
    }
}

// Select, SelectForUpdate and ExecProcedure steer execute(). A code without a case, including the
// 0 that infoStatementType() returns for an unexpected reply, becomes Other.
FbStatement::Type typeFromInfo(int t)
{
    switch (t) {
    case isc_info_sql_stmt_select:
        return FbStatement::Type::Select;
    case isc_info_sql_stmt_insert:
        return FbStatement::Type::Insert;
    case isc_info_sql_stmt_update:
        return FbStatement::Type::Update;
    case isc_info_sql_stmt_delete:
        return FbStatement::Type::Delete;
    case isc_info_sql_stmt_ddl:
        return FbStatement::Type::Ddl;
    case isc_info_sql_stmt_exec_procedure:
        return FbStatement::Type::ExecProcedure;
    case isc_info_sql_stmt_select_for_upd:
        return FbStatement::Type::SelectForUpdate;
    case isc_info_sql_stmt_start_trans:
    case isc_info_sql_stmt_commit:
    case isc_info_sql_stmt_rollback:
    case isc_info_sql_stmt_savepoint:
        return FbStatement::Type::TransactionControl;
    default:
        return FbStatement::Type::Other;
    }
}

} // namespace

// The descriptors start with room for 20 columns and 10 parameters, and describe() enlarges them
// when needed. The database handle is copied here for the blob calls, so the attachment has to
// stay attached while the statement is in use.
FbStatement::FbStatement(FbAttachment &attachment)
    : m_db(*attachment.handle()),
      m_out(std::make_unique<detail::Sqlda>(20)),
      m_in(std::make_unique<detail::Sqlda>(10))
{
    ISC_STATUS_ARRAY status;
    isc_dsql_allocate_statement(status, attachment.handle(), &m_handle);
    FbError::check(status);
}

FbStatement::~FbStatement()
{
    if (m_handle) {
        ISC_STATUS_ARRAY status;
        // Fails only when the attachment is already gone, and its
        // statements with it.
        isc_dsql_free_statement(status, &m_handle, DSQL_drop);
    }
}

// The source ends up without handle, descriptors or prepared state. Calling prepare() or execute()
// on it throws before the missing descriptors are touched.
FbStatement::FbStatement(FbStatement &&other) noexcept
    : m_db(std::exchange(other.m_db, 0)),
      m_handle(std::exchange(other.m_handle, 0)),
      m_prepared(std::exchange(other.m_prepared, false)),
      m_cursorOpen(std::exchange(other.m_cursorOpen, false)),
      m_haveSingletonRow(std::exchange(other.m_haveSingletonRow, false)),
      m_sql(std::move(other.m_sql)),
      m_type(other.m_type),
      m_columns(std::move(other.m_columns)),
      m_out(std::move(other.m_out)),
      m_in(std::move(other.m_in))
{
}

FbStatement &FbStatement::operator=(FbStatement &&other) noexcept
{
    if (this != &other) {
        // Takes over the present statement and drops it at the end of the block, after the new
        // state has moved in.
        FbStatement old(std::move(*this));
        m_db = std::exchange(other.m_db, 0);
        m_handle = std::exchange(other.m_handle, 0);
        m_prepared = std::exchange(other.m_prepared, false);
        m_cursorOpen = std::exchange(other.m_cursorOpen, false);
        m_haveSingletonRow = std::exchange(other.m_haveSingletonRow, false);
        m_sql = std::move(other.m_sql);
        m_type = other.m_type;
        m_columns = std::move(other.m_columns);
        m_out = std::move(other.m_out);
        m_in = std::move(other.m_in);
    }
    return *this;
}

std::uint64_t FbStatement::prepareCount()
{
    return g_prepares.load();
}

std::size_t FbStatement::parameterCount() const
{
    return m_prepared ? static_cast<std::size_t>(m_in->count()) : 0;
}

// Can be called repeatedly on one object. The old state is discarded first and m_prepared set
// last, so a failure on the way leaves the statement unprepared and execute() refuses it.
void FbStatement::prepare(FbTransaction &transaction, const std::string &sql)
{
    if (!m_handle)
        throw Error("Statement handle not allocated");
    closeCursor();
    m_prepared = false;
    m_columns.clear();
    m_sql.clear();

    ISC_STATUS_ARRAY status;
    m_out->reset(m_out->capacity());
    // Length 0: the text is zero-terminated, so statements longer than the
    // call's 16-bit length field still pass whole.
    isc_dsql_prepare(status, transaction.handle(), &m_handle, 0, sql.c_str(), SQL_DIALECT_V6,
                     m_out->get());
    FbError::check(status);
    ++g_prepares;
    describe();
    m_sql = sql;
    m_prepared = true;
}

void FbStatement::describe()
{
    ISC_STATUS_ARRAY status;
    // The engine fills in no more variables than there is room for but reports the full number: 35
    // columns against a capacity of 20 call for a larger descriptor and a second describe.
    if (m_out->count() > m_out->capacity()) {
        m_out->reset(m_out->count());
        isc_dsql_describe(status, &m_handle, SQLDA_VERSION1, m_out->get());
        FbError::check(status);
    }
    m_in->reset(m_in->capacity());
    isc_dsql_describe_bind(status, &m_handle, SQLDA_VERSION1, m_in->get());
    FbError::check(status);
    if (m_in->count() > m_in->capacity()) {
        m_in->reset(m_in->count());
        isc_dsql_describe_bind(status, &m_handle, SQLDA_VERSION1, m_in->get());
        FbError::check(status);
    }
    // Must be saved before the first binding replaces the types; execute() starts from this copy
    // each time.
    m_in->saveDescription();

    m_type = typeFromInfo(infoStatementType());

    // Two columns of one name (two constants, say) get a numbered second
    // name, so that every field of the packet can be found by its name.
    for (int i = 0; i < m_out->count(); ++i) {
        XSQLVAR &v = m_out->var(i);
        FieldDef def = fieldDefOf(v);
        const std::string base = def.name;
        // Tries numbers until the name is free among the columns so far: three columns called
        // CONSTANT become CONSTANT, CONSTANT_1 and CONSTANT_2.
        for (int n = 1;; ++n) {
            bool clash = false;
            for (const FieldDef &other : m_columns)
                clash = clash || other.name == def.name;
            if (!clash)
                break;
            def.name = base + "_" + std::to_string(n);
        }
        m_columns.push_back(std::move(def));
        // One buffer per column serves all rows, as readValue() copies the values out before the
        // next fetch.
        m_out->allocate(i, storageSize(v));
    }
}

int FbStatement::infoStatementType()
{
    const char items[] = {isc_info_sql_stmt_type};
    char buf[16];
    ISC_STATUS_ARRAY status;
    isc_dsql_sql_info(status, &m_handle, sizeof items, items, sizeof buf, buf);
    FbError::check(status);
    if (buf[0] != isc_info_sql_stmt_type)
        return 0;
    // The reply consists of the item code in one byte, a length in two bytes with the low one
    // first, and then the value of that length.
    const short len = static_cast<short>(isc_vax_integer(buf + 1, 2));
    return static_cast<int>(isc_vax_integer(buf + 3, len));
}

std::string FbStatement::explainedPlan()
{
    if (!m_prepared)
        throw Error("Statement not prepared");
    const char items[] = {isc_info_sql_explain_plan};
    std::vector<char> buf(4096);
    for (;;) {
        ISC_STATUS_ARRAY status;
        isc_dsql_sql_info(status, &m_handle, sizeof items, items, static_cast<short>(buf.size()), buf.data());
        FbError::check(status);
        // A truncated reply is asked for again with twice the room, from 4096 up to 32768 bytes.
        // Beyond that, or on any other unexpected reply, the result is an empty string.
        if (buf[0] == isc_info_truncated && buf.size() < 32768) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (buf[0] != isc_info_sql_explain_plan)
            return {};
        const auto len = static_cast<std::size_t>(static_cast<unsigned short>(isc_vax_integer(buf.data() + 1, 2)));
        return std::string(buf.data() + 3, std::min(len, buf.size() - 3));
    }
}

// DSQL_close ends the cursor and keeps the statement prepared for the next execute(). A single row
// that nobody fetched is discarded too.
void FbStatement::closeCursor() noexcept
{
    if (m_cursorOpen) {
        ISC_STATUS_ARRAY status;
        // Closing a cursor of a transaction that has ended fails harmlessly.
        isc_dsql_free_statement(status, &m_handle, DSQL_close);
        m_cursorOpen = false;
    }
    m_haveSingletonRow = false;
}

void FbStatement::execute(FbTransaction &transaction, const Params &params)
{
    if (!m_prepared)
        throw Error("Statement not prepared");
    // The engine refuses to execute a statement whose cursor is still open.
    closeCursor();

    const std::size_t expected = parameterCount();
    if (params.size() != expected)
        throw Error("Statement expects " + std::to_string(expected) + " parameters, "
                    + std::to_string(params.size()) + " given");
    // Binding overwrites each variable's type, so start from the described one.
    m_in->restoreDescription();
    for (std::size_t i = 0; i < expected; ++i)
        bindValue(*m_in, static_cast<int>(i), params[i].value(), &m_db, transaction.handle());

    ISC_STATUS_ARRAY status;
    const XSQLDA *in = expected > 0 ? m_in->get() : nullptr;
    // A procedure with output delivers its one row during the call itself, straight into the
    // output buffers. No cursor opens, so the flag tells fetchAll() that the row is waiting there.
    if (m_type == Type::ExecProcedure && m_out->count() > 0) {
        isc_dsql_execute2(status, transaction.handle(), &m_handle, SQLDA_VERSION1, in,
                          m_out->get());
        FbError::check(status);
        m_haveSingletonRow = true;
        return;
    }
    isc_dsql_execute(status, transaction.handle(), &m_handle, SQLDA_VERSION1, in);
    FbError::check(status);
    // For other types no cursor is noted, and fetchAll() returns a packet without rows.
    m_cursorOpen = m_type == Type::Select || m_type == Type::SelectForUpdate;
}

DataPacket FbStatement::fetchAll(FbTransaction &transaction)
{
    return fetchAll(transaction, 0);
}

// Reads all remaining rows and closes the cursor. A limit of 0 means none; otherwise the size is
// checked after each fetched row, so the row that crosses the limit has already been read when the
// exception is thrown. The single row of a procedure is not counted.
DataPacket FbStatement::fetchAll(FbTransaction &transaction, std::size_t maxBytes)
{
    DataPacket packet;
    std::size_t bytes = 0;
    auto countRow = [&] {
        if (maxBytes == 0)
            return;
        for (const Variant &v : packet.rows.back()) {
            bytes += sizeof(Variant);
            if (const auto text = v.ifString())
                bytes += text->size();
            else if (v.isBytes())
                bytes += v.toBytes().size();
        }
        if (bytes > maxBytes) {
            // Closing first leaves the statement ready to be executed again after the exception.
            closeCursor();
            throw FetchLimitExceeded();
        }
    };
    packet.fields = m_columns;
    auto readRow = [&] {
        packet.rows.startRow();
        for (int i = 0; i < m_out->count(); ++i)
            packet.rows.append(readValue(m_out->var(i), m_columns[static_cast<std::size_t>(i)], &m_db,
                                         transaction.handle()));
    };

    if (m_haveSingletonRow) {
        readRow();
        // Cleared so that a second call does not deliver the same row again.
        m_haveSingletonRow = false;
        return packet;
    }
    if (!m_cursorOpen)
        return packet;

    ISC_STATUS_ARRAY status;
    for (;;) {
        const ISC_STATUS rc = isc_dsql_fetch(status, &m_handle, SQLDA_VERSION1, m_out->get());
        // 100 is the library's code for the end of the rows, not an error.
        if (rc == 100)
            break;
        if (rc != 0) {
            // closeCursor() uses a status vector of its own, so the fetch error is still in this
            // one for the check.
            closeCursor();
            FbError::check(status);
        }
        readRow();
        countRow();
    }
    closeCursor();
    return packet;
}

DataPacket FbStatement::query(FbTransaction &transaction, const Params &params)
{
    execute(transaction, params);
    return fetchAll(transaction);
}

// Adds up the inserted, updated and deleted rows of the last execution and leaves out the count of
// rows selected. 2 inserts and 3 updates give 5.
std::int64_t FbStatement::rowsAffected()
{
    const char items[] = {isc_info_sql_records};
    char buf[64];
    ISC_STATUS_ARRAY status;
    isc_dsql_sql_info(status, &m_handle, sizeof items, items, sizeof buf, buf);
    FbError::check(status);
    if (buf[0] != isc_info_sql_records)
        return 0;
    std::int64_t total = 0;
    // Skips the item code and the two-byte total length. What follows is a series of entries, each
    // a code, a two-byte length and a count, up to the end mark.
    const char *p = buf + 3;
    const char *end = buf + sizeof buf;
    while (p < end && *p != isc_info_end) {
        const char item = *p++;
        const short len = static_cast<short>(isc_vax_integer(p, 2));
        p += 2;
        const ISC_LONG count = isc_vax_integer(p, len);
        p += len;
        if (item == isc_info_req_insert_count || item == isc_info_req_update_count
            || item == isc_info_req_delete_count)
            total += count;
    }
    return total;
}

} // namespace zabros
