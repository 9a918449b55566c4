/*
 * Times a stock update and an exit insert, run in pairs through the raw client library. A first
 * transaction commits the product row; a second prepares both statements, runs every pair and
 * commits. Parameters are bound by address once, so the loop changes a plain variable and executes
 * again without rebinding. Each call that is checked turns an engine error into an exception
 * before the next step uses its handle.
 */
#include "PlainFirebirdLoop.h"

#include "PlainClient.h"

#include <ibase.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <vector>

namespace zabros::bench {

namespace {

/// Input parameters of one statement, bound once to fixed storage that the
/// loop only rewrites.
class Input
{
public:
    // XSQLDA ends in a variable-length array, so its size depends on `count`. The storage is
    // counted in max_align_t units, with one added to cover the division's remainder, which also
    // keeps the cast in get() aligned.
    explicit Input(int count)
        : m_memory(XSQLDA_LENGTH(count) / sizeof(std::max_align_t) + 1), m_nulls(count, 0)
    {
        XSQLDA *da = get();
        da->version = SQLDA_VERSION1;
        da->sqln = static_cast<ISC_SHORT>(count);
        da->sqld = static_cast<ISC_SHORT>(count);
    }
    XSQLDA *get() { return reinterpret_cast<XSQLDA *>(m_memory.data()); }
    // Stores the address of `data`, not its value: the variable must outlive every execute and is
    // read afresh by each one.
    void bind(int i, short type, void *data, short length)
    {
        XSQLVAR &v = get()->sqlvar[i];
        // The low bit of the type says that a null indicator is present; the indicators stay 0,
        // which means not null.
        v.sqltype = static_cast<ISC_SHORT>(type | 1);
        v.sqlscale = 0;
        v.sqlsubtype = type == SQL_VARYING ? 4 /* UTF8 */ : 0;
        v.sqllen = length;
        v.sqldata = static_cast<ISC_SCHAR *>(data);
        // m_nulls keeps its size after the constructor, so this address stays valid.
        v.sqlind = &m_nulls[static_cast<std::size_t>(i)];
    }

private:
    std::vector<std::max_align_t> m_memory;
    std::vector<short> m_nulls;
};

// The memory layout of SQL_VARYING: a two-byte length, then the bytes without a terminator. The
// text may take at most 64 bytes, counted in UTF-8.
struct Varying {
    unsigned short length;
    char text[64];

    explicit Varying(const char *s) : length(static_cast<unsigned short>(std::strlen(s)))
    {
        std::memcpy(text, s, length);
    }
};

} // namespace

PlainLoopTiming runPlainFirebirdLoop(const std::string &database, const std::string &user,
                                     const std::string &password, int iterations)
{
    ISC_STATUS_ARRAY st;
    isc_db_handle db = attachPlain(database, user, password);

    // A zero handle asks for a new transaction; the commit sets it back to zero, so the same
    // variable serves for the second one.
    isc_tr_handle tr = 0;
    isc_start_transaction(st, &tr, 1, &db, 0, nullptr);
    check(st, "start");
    isc_dsql_execute_immediate(st, &db, &tr, 0,
                               "INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) "
                               "VALUES (1001, 1000000, 'PARAFUSO CABEÇA CHATA')",
                               SQL_DIALECT_V6, nullptr);
    check(st, "insert product");
    isc_commit_transaction(st, &tr);
    check(st, "commit product");

    isc_start_transaction(st, &tr, 1, &db, 0, nullptr);
    check(st, "start");

    isc_stmt_handle update = 0, insert = 0;
    isc_dsql_allocate_statement(st, &db, &update);
    check(st, "allocate");
    isc_dsql_allocate_statement(st, &db, &insert);
    check(st, "allocate");
    isc_dsql_prepare(st, &tr, &update, 0,
                     "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - ? WHERE CODIGO = ?",
                     SQL_DIALECT_V6, nullptr);
    check(st, "prepare update");
    isc_dsql_prepare(st, &tr, &insert, 0,
                     "INSERT INTO ZABROS (DATA, CODPRO, DESCRICAO, QUANT, CUSTO_SAIDA, USUARIO, "
                     "PRO_ENTRADA, QUANT_ENTRADA) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                     SQL_DIALECT_V6, nullptr);
    check(st, "prepare insert");

    ISC_LONG quantity = 1, code = 1001, entryCode = 2001, entryQuantity = 1;
    double cost = 0.09;
    ISC_TIMESTAMP when{};
    when.timestamp_date = 59207; // 2020-12-24
    // The time part counts ten-thousandths of a second since midnight, so this is 10:00.
    when.timestamp_time = 10 * 3600 * ISC_TIME_SECONDS_PRECISION;
    Varying description("PARAFUSO CABEÇA CHATA");
    Varying operatorName("ADM");

    Input updateIn(2);
    updateIn.bind(0, SQL_LONG, &quantity, sizeof quantity);
    updateIn.bind(1, SQL_LONG, &code, sizeof code);
    Input insertIn(8);
    insertIn.bind(0, SQL_TIMESTAMP, &when, sizeof when);
    insertIn.bind(1, SQL_LONG, &code, sizeof code);
    // The length given is that of the text alone, without the two-byte prefix: 22 here, as the Ç
    // takes two bytes.
    insertIn.bind(2, SQL_VARYING, &description, static_cast<short>(description.length));
    insertIn.bind(3, SQL_LONG, &quantity, sizeof quantity);
    insertIn.bind(4, SQL_DOUBLE, &cost, sizeof cost);
    insertIn.bind(5, SQL_VARYING, &operatorName, static_cast<short>(operatorName.length));
    insertIn.bind(6, SQL_LONG, &entryCode, sizeof entryCode);
    insertIn.bind(7, SQL_LONG, &entryQuantity, sizeof entryQuantity);

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
        // Runs 1, 2, 3, 1 and so on. Both statements are bound to this variable, so stock and exit
        // record move by the same amount; 1000 iterations take 1999 from the stock of 1000000.
        quantity = 1 + i % 3;
        isc_dsql_execute(st, &tr, &update, SQLDA_VERSION1, updateIn.get());
        check(st, "update");
        isc_dsql_execute(st, &tr, &insert, SQLDA_VERSION1, insertIn.get());
        check(st, "insert");
    }
    // The commit is inside the timed span, since the work is durable only after it.
    isc_commit_transaction(st, &tr);
    check(st, "commit");
    const auto end = std::chrono::steady_clock::now();

    isc_dsql_free_statement(st, &update, DSQL_drop);
    isc_dsql_free_statement(st, &insert, DSQL_drop);
    isc_detach_database(st, &db);
    return {iterations, std::chrono::duration<double>(end - start).count()};
}

} // namespace zabros::bench
