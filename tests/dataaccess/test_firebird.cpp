/*
 * Exercises the data access code in two layers: attachments, transactions and statements used
 * directly, and the TIB components that run the workstation's SQL on top of them. Values go in as
 * Variants inside Params and come back as a DataPacket of field definitions and rows. The
 * component tests bind a database and a transaction together first, then give both to a query or
 * data set, which connects and starts the transaction itself when needed. Tests on a fresh
 * TestDatabase cover types, statements and states; those on the shared server cover logins,
 * conflicts between attachments and a lost connection.
 */
#include "dataaccess/ConflictRepeat.h"
#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbError.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "dataaccess/TIBClientDataSet.h"
#include "dataaccess/TIBDatabase.h"
#include "dataaccess/TIBQuery.h"
#include "dataaccess/TIBTransaction.h"
#include "support/FirebirdServer.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zabros::test {
namespace {

/// The statement text as the workstation's queries hand it on: every line
/// followed by a carriage return and a line feed.
std::string lines(const std::vector<std::string> &text)
{
    std::string out;
    for (const std::string &line : text)
        out += line + "\r\n";
    return out;
}

// Builds the parameters for statements written with question marks. The position alone ties a
// value to its mark, so the names P0, P1 and so on are mere fillers and the order of the list is
// what counts.
Params values(std::vector<Variant> vs)
{
    Params p;
    for (std::size_t i = 0; i < vs.size(); ++i)
        p.add("P" + std::to_string(i)).setValue(std::move(vs[i]));
    return p;
}

/// A database component and one transaction bound to it.
struct Connection {
    // The transaction is given the address of db, so it is declared after it and destroyed before
    // it. For the same reason a Connection has to stay where it was built: a copy's transaction
    // would still point at the first object's database.
    TIBDatabase db;
    TIBTransaction tr;

    // Sets names and login but does not attach, so a test can check what happens on an unconnected
    // database. The login is kept as name=value lines, the form paramValue reads.
    Connection(const std::string &database, const std::string &user, const std::string &password)
    {
        db.setDatabaseName(database);
        db.params() = {"user_name=" + user, "password=" + password};
        tr.setDefaultDatabase(&db);
    }
    explicit Connection(const TestDatabase &fresh)
        : Connection(fresh.path(), fresh.user(), fresh.password())
    {
    }
};

// Hands the caught error back by value so that the caller can look at its text and codes. An
// exception of another type passes through and fails the test. If nothing is thrown, the failure
// is recorded and an empty error returned, so the caller's checks still run.
FbError expectFbError(const std::function<void()> &action)
{
    try {
        action();
    } catch (const FbError &e) {
        return e;
    }
    ADD_FAILURE() << "no FbError was raised";
    return FbError("", 0, 0);
}

// The looser form of expectFbError: it accepts whatever derives from std::exception and gives only
// the text, for errors whose class does not matter to the test.
std::string expectError(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &e) {
        return e.what();
    }
    ADD_FAILURE() << "no error was raised";
    return {};
}

// --- Binding and reading typed values ---------------------------------------

struct TypeCase {
    // One value written to one column and read back. The in and out values differ where the engine
    // converts, for example the text "17" into the integer 17. The size is the declared length in
    // characters for text columns and 0 for the other types.
    const char *name;
    const char *column;       ///< column of table T below
    Variant in;
    Variant out;              ///< what reading the column back gives
    FieldType type;           ///< the field type the column maps to
    int size;
};

void PrintTo(const TypeCase &c, std::ostream *os)
{
    *os << c.name;
}

// Months and days count from 1, and a time left out means midnight, so at(2020, 12, 24) equals a
// DATE column's value.
DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return DateTime::fromParts({y, mo, d, h, mi, s, ms});
}

// The phrase has 39 characters and takes 42 bytes in UTF-8, so the loop ends after 1667 copies
// with 70014 bytes. That is more than a VARCHAR can hold, so the value has to travel as a real
// blob, and the accents show whether the text survives whole.
std::string longAccentedText()
{
    std::string s;
    while (s.size() < 70000)
        s += "Conexão de aço, parafuso cabeça chata; ";
    return s;
}

class TypedBinding : public ::testing::TestWithParam<TypeCase>
{
};

TEST_P(TypedBinding, RoundTripsThroughTheColumnType)
{
    const TypeCase &c = GetParam();
    TestDatabase fresh;
    fresh.execute("CREATE TABLE T (I INTEGER, SI SMALLINT, BI BIGINT, D DOUBLE PRECISION, "
                  "N NUMERIC(15,2), S VARCHAR(30), C CHAR(5), DT DATE, TS TIMESTAMP, TM TIME, "
                  "B BOOLEAN, M BLOB SUB_TYPE TEXT)");
    // A placeholder can stand for a value but not for a column, so the column's name is put into
    // the text. The other columns of the row stay NULL.
    fresh.execute(std::string("INSERT INTO T (") + c.column + ") VALUES (?)", values({c.in}));

    const DataPacket p = fresh.query(std::string("SELECT ") + c.column + " FROM T");
    ASSERT_EQ(p.fields.size(), 1u);
    EXPECT_EQ(p.fields[0].name, c.column);
    EXPECT_EQ(p.fields[0].type, c.type);
    EXPECT_EQ(p.fields[0].size, c.size);
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.rows[0][0], c.out) << plainText(p.rows[0][0]);
}

// The less obvious results: 2.6 is rounded to 3 in an INTEGER. "ção" in CHAR(5) gets two blanks
// because the width counts characters; its five UTF-8 bytes would have left no room for them. A
// DATE drops 10:30, and a TIME comes back on 1899-12-30, the day zero of DateTime. 1858-11-17 is
// the day from which Firebird counts its dates. The smallest integer is written as a subtraction
// because 2147483648 does not fit an int. An unassigned Variant is stored as NULL, while an empty
// text stays an empty text.
INSTANTIATE_TEST_SUITE_P(
    Values, TypedBinding,
    ::testing::Values(
        TypeCase{"Integer", "I", Variant(42), Variant(42), FieldType::Integer, 0},
        TypeCase{"NegativeInteger", "I", Variant(-2147483647 - 1), Variant(-2147483647 - 1),
                 FieldType::Integer, 0},
        TypeCase{"TextIntoInteger", "I", Variant("17"), Variant(17), FieldType::Integer, 0},
        TypeCase{"FloatIntoInteger", "I", Variant(2.6), Variant(3), FieldType::Integer, 0},
        TypeCase{"Smallint", "SI", Variant(-300), Variant(-300), FieldType::Smallint, 0},
        TypeCase{"Largeint", "BI", Variant(std::int64_t{9000000000}),
                 Variant(std::int64_t{9000000000}), FieldType::Largeint, 0},
        TypeCase{"Double", "D", Variant(3.25), Variant(3.25), FieldType::Float, 0},
        TypeCase{"IntegerIntoDouble", "D", Variant(7), Variant(7.0), FieldType::Float, 0},
        TypeCase{"ScaledNumeric", "N", Variant(1234.5), Variant(1234.5), FieldType::Float, 0},
        TypeCase{"AccentedText", "S", Variant("CONEXÃO AÇO Ç ÿ €"),
                 Variant("CONEXÃO AÇO Ç ÿ €"), FieldType::String, 30},
        TypeCase{"EmptyText", "S", Variant(""), Variant(""), FieldType::String, 30},
        TypeCase{"IntegerIntoText", "S", Variant(15), Variant("15"), FieldType::String, 30},
        TypeCase{"FixedCharKeepsItsWidthInCharacters", "C", Variant("ção"),
                 Variant("ção  "), FieldType::String, 5},
        TypeCase{"DateTakesTheDatePart", "DT", Variant(at(2020, 12, 24, 10, 30)),
                 Variant(at(2020, 12, 24)), FieldType::Date, 0},
        TypeCase{"OldDate", "DT", Variant(at(1858, 11, 17)), Variant(at(1858, 11, 17)),
                 FieldType::Date, 0},
        TypeCase{"Timestamp", "TS", Variant(at(2020, 12, 24, 10, 30, 15, 250)),
                 Variant(at(2020, 12, 24, 10, 30, 15, 250)), FieldType::DateTime, 0},
        TypeCase{"TimeOfDay", "TM", Variant(at(2020, 12, 24, 23, 59, 59, 999)),
                 Variant(DateTime(at(1899, 12, 30, 23, 59, 59, 999))), FieldType::Time, 0},
        TypeCase{"Boolean", "B", Variant(true), Variant(true), FieldType::Boolean, 0},
        TypeCase{"TextBlobReadWhole", "M", Variant(longAccentedText()),
                 Variant(longAccentedText()), FieldType::Memo, 0},
        TypeCase{"NullInteger", "I", Variant::null(), Variant::null(), FieldType::Integer, 0},
        TypeCase{"EmptyValueIsNull", "S", Variant(), Variant::null(), FieldType::String, 30},
        TypeCase{"NullDate", "DT", Variant::null(), Variant::null(), FieldType::Date, 0},
        TypeCase{"NullBlob", "M", Variant::null(), Variant::null(), FieldType::Memo, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FbStatement, StoresTextInTheDatabaseCharacterSet)
{
    // WIN1252 keeps one byte per accented letter; UTF-8 would need two.
    TestDatabase fresh;
    fresh.execute("INSERT INTO PRODUTOS (CODIGO, NOME) VALUES (1, ?)", values({Variant("AÇÃO")}));
    EXPECT_EQ(fresh.scalar("SELECT OCTET_LENGTH(NOME) FROM PRODUTOS"), "4");
    // The name is compared with bytes spelled out in the SQL, which do not pass through the
    // conversion of parameters, so a wrong conversion could not cancel itself out on reading.
    EXPECT_EQ(fresh.scalar("SELECT NOME FROM PRODUTOS WHERE NOME = _WIN1252 x'41C7C34F'"), "AÇÃO");
}

TEST(FbStatement, TextOutsideTheDatabaseCharacterSetIsRefused)
{
    TestDatabase fresh;
    // These letters have no place in WIN1252. The insert has to fail as a whole, not store
    // question marks, and the count after it shows that no row was left.
    const FbError e = expectFbError([&] {
        fresh.execute("INSERT INTO PRODUTOS (CODIGO, NOME) VALUES (1, ?)", values({Variant("日本")}));
    });
    EXPECT_NE(e.what(), std::string());
    EXPECT_EQ(fresh.scalar("SELECT COUNT(*) FROM PRODUTOS"), "0");
}

TEST(FbStatement, TooLongTextGetsTheEnginesTruncationError)
{
    TestDatabase fresh;
    // COR holds three characters and AZUL has four. The text must reach the engine uncut and be
    // refused there; cutting it while binding would store AZU without a word.
    const FbError e = expectFbError([&] {
        fresh.execute("INSERT INTO PRODUTOS (CODIGO, COR) VALUES (1, ?)", values({Variant("AZUL")}));
    });
    EXPECT_NE(std::string(e.what()).find("string right truncation"), std::string::npos) << e.what();
}

TEST(FbStatement, NamesColumnsByAliasAndNumbersRepeatedNames)
{
    TestDatabase fresh;
    fresh.execute("INSERT INTO PRODUTOS (CODIGO, NOME) VALUES (7, 'X')");
    // The two bare constants would both be called CONSTANT, so the second gets _1 to keep field
    // names distinct for lookups by name. The first of a repeated name stays as it is.
    const DataPacket p =
        fresh.query("SELECT CODIGO AS COD, NOME, 1, 2, CAST(NULL AS INTEGER) FROM PRODUTOS");
    std::vector<std::string> names;
    for (const FieldDef &f : p.fields)
        names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"COD", "NOME", "CONSTANT", "CONSTANT_1", "CAST"}));
    EXPECT_TRUE(p.fields[0].required);  // CODIGO is NOT NULL
    EXPECT_FALSE(p.fields[1].required);
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.rows[0][0], Variant(7));
    EXPECT_EQ(p.rows[0][2], Variant(1));
    EXPECT_TRUE(p.rows[0][4].isNull());
}

TEST(FbStatement, CountsAffectedRowsAndFetchesEveryRow)
{
    TestDatabase fresh;
    FbAttachment att = FbAttachment::attach(fresh.path(), fresh.user(), fresh.password());
    FbTransaction tr(att);
    FbStatement insert(att);
    // Prepared once and run 250 times with new values. All the statements share one transaction,
    // so the update and the select see these rows although nothing is committed until the end.
    insert.prepare(tr, "INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL) VALUES (?, ?)");
    EXPECT_EQ(insert.type(), FbStatement::Type::Insert);
    EXPECT_EQ(insert.parameterCount(), 2u);
    for (int code = 1; code <= 250; ++code) {
        insert.execute(tr, values({Variant(code), Variant(code % 7)}));
        EXPECT_EQ(insert.rowsAffected(), 1);
    }
    FbStatement update(att);
    update.prepare(tr, "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL + 1 WHERE ESTOQUE_ATUAL = ?");
    update.execute(tr, values({Variant(0)}));
    // A stock of code % 7 is 0 for the multiples of 7, and from 7 to 245 there are 35 of them.
    EXPECT_EQ(update.rowsAffected(), 35);

    FbStatement select(att);
    select.prepare(tr, "SELECT CODIGO FROM PRODUTOS ORDER BY CODIGO");
    EXPECT_EQ(select.type(), FbStatement::Type::Select);
    const DataPacket p = select.query(tr);
    ASSERT_EQ(p.rows.size(), 250u);
    EXPECT_EQ(p.rows.front()[0], Variant(1));
    EXPECT_EQ(p.rows.back()[0], Variant(250));
    // The cursor is closed after fetching, so the statement runs again at once.
    EXPECT_EQ(select.query(tr).rows.size(), 250u);
    tr.commit();
}

TEST(FbStatement, ParameterCountMustMatch)
{
    TestDatabase fresh;
    FbAttachment att = FbAttachment::attach(fresh.path(), fresh.user(), fresh.password());
    FbTransaction tr(att);
    FbStatement st(att);
    // Two marks but one value: the mismatch has to be reported with both numbers instead of
    // running the statement with a gap.
    st.prepare(tr, "UPDATE PRODUTOS SET NOME = ? WHERE CODIGO = ?");
    EXPECT_EQ(expectError([&] { st.execute(tr, values({Variant("x")})); }),
              "Statement expects 2 parameters, 1 given");
}

TEST(FbStatement, PrepareErrorCarriesTheEnginesText)
{
    TestDatabase fresh;
    FbAttachment att = FbAttachment::attach(fresh.path(), fresh.user(), fresh.password());
    FbTransaction tr(att);
    FbStatement st(att);
    // The engine's reasons are joined with line feeds, one to a line, with the SQL code kept apart
    // as a number. Column 8 is where NOPE begins, after the seven characters of "SELECT ". After
    // the failure the statement counts as not prepared.
    const FbError e = expectFbError([&] { st.prepare(tr, "SELECT NOPE FROM PRODUTOS"); });
    EXPECT_EQ(e.sqlCode(), -206);
    EXPECT_EQ(std::string(e.what()),
              "Dynamic SQL Error\nSQL error code = -206\nColumn unknown\nNOPE\nAt line 1, column 8");
    EXPECT_FALSE(st.prepared());
}

// --- The workstation's seven statements ---------------------------------------

const std::vector<std::string> kProdutos = {"SELECT ", "CODIGO, ", "CODIGO_REFERENCIA,",
                                            "ESTOQUE_ATUAL,", "NOME,", "FABRICANTE,", "TIPO,",
                                            "COR", "", "FROM PRODUTOS", "WHERE CODIGO =:XCODIGO"};
// The star returns the columns in table order, so whoever reads this sheet by index depends on the
// order in the schema.
const std::vector<std::string> kCalculo = {"SELECT * FROM CALCULO", "WHERE", "(CODIGO=:XCODIGO)"};
const std::vector<std::string> kEmpresa = {"SELECT NOME_RAZAO FROM DADOS_EMPRESA"};
// Adds to the stock but overwrites the two arrival columns, so the quantity is passed twice, as
// XQUANT and as XQTD_CHEGADA.
const std::vector<std::string> kEntrada = {
    "UPDATE PRODUTOS ", "SET ", "ESTOQUE_ATUAL = ESTOQUE_ATUAL + :XQUANT,",
    "QTDADE_CHEGADA =:XQTD_CHEGADA, ", "ULTIMA_CHEGADA =:XULTIMA_CHEGADA", "WHERE CODIGO = :XCODPRO"};
const std::vector<std::string> kIncluirEntrada = {
    "INSERT INTO ENTRADAS", "(", "DATA, ", "CODPRO, ", "OBS, ", "QUANT, ", "USUARIO", ")",
    " VALUES", "(", ":XDATA,", ":XCODPRO,", ":XOBS,", ":XQUANT,", ":XUSUARIO", ")"};
// The subtraction is done by the engine on the current row, not on a stock read earlier, so two
// runs add up: taking 1 and then 2 from 100 leaves 97.
const std::vector<std::string> kSaidaEstoque = {
    "UPDATE PRODUTOS ", "SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - :XQUANT", "WHERE CODIGO = :XCODPRO"};
// ID is not in the column list, yet the row is expected to come back with ID 1, so the database
// has to supply it.
const std::vector<std::string> kIncluirSaida = {
    "INSERT INTO ZABROS", "(", "DATA, ", "CODPRO, ", "DESCRICAO, ", "QUANT, ", "CUSTO_SAIDA,",
    "USUARIO,", "PRO_ENTRADA,", "QUANT_ENTRADA", ")", " VALUES", "(", ":XDATA,", ":XCODPRO,",
    ":XDESCRICAO,", ":XQUANT,", ":XCUSTO_SAIDA,", ":XUSUARIO,", ":XPRO_ENTRADA,",
    ":XQUANT_ENTRADA", ")"};

// The counterpart of values() for statements with named parameters. Names are given without the
// colon, so :XQUANT in the text is "XQUANT" here.
Params named(std::vector<std::pair<std::string, Variant>> items)
{
    Params p;
    for (auto &[name, value] : items)
        p.add(name).setValue(std::move(value));
    return p;
}

TEST(TIBClientDataSet, RunsTheReadingStatements)
{
    TestDatabase fresh(TestDatabase::Content::Demo);
    Connection c(fresh);

    TIBClientDataSet ds;
    ds.setDatabase(&c.db);
    ds.setTransaction(&c.tr);
    ds.setCommandText(lines(kProdutos));
    ds.params().add("XCODIGO").setAsInteger(1001);
    // Nothing has connected yet: Open has to attach and start the transaction by itself, which the
    // next check confirms.
    ds.Open();
    EXPECT_TRUE(c.db.connected());
    const DataPacket produto = ds.data();
    std::vector<std::string> names;
    for (const FieldDef &f : produto.fields)
        names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"CODIGO", "CODIGO_REFERENCIA", "ESTOQUE_ATUAL",
                                               "NOME", "FABRICANTE", "TIPO", "COR"}));
    ASSERT_EQ(produto.rows.size(), 1u);
    EXPECT_EQ(produto.rows[0][3], Variant("PARAFUSO CABEÇA CHATA 4X40"));
    EXPECT_EQ(produto.fields[3], (FieldDef{"NOME", FieldType::String, 30, false}));
    EXPECT_EQ(produto.fields[6], (FieldDef{"COR", FieldType::String, 3, false}));

    // Opening again runs the statement with the new value and replaces the rows. The demo has no
    // product with this code, so the result is empty, which is not an error.
    ds.params()[0].setAsInteger(4999999);
    ds.Open();
    EXPECT_EQ(ds.recordCount(), 0);

    TIBClientDataSet calculo;
    calculo.setDatabase(&c.db);
    calculo.setTransaction(&c.tr);
    calculo.setCommandText(lines(kCalculo));
    calculo.params().add("XCODIGO").setAsInteger(1005);
    calculo.Open();
    const DataPacket sheet = calculo.data();
    const std::vector<std::pair<std::string, FieldType>> expected = {
        {"LOJA", FieldType::String},        {"CODIGO", FieldType::Integer},
        {"DATA", FieldType::Date},          {"DT_ENTRADA", FieldType::Date},
        {"NOTA_FISCAL", FieldType::Float},  {"IPI", FieldType::Float},
        {"FINANCEIRO", FieldType::Float},   {"FRETE", FieldType::Float},
        {"ICM_ENTRADA", FieldType::Float},  {"VALOR_FABRICA", FieldType::Float},
        {"CAT_CALCULO", FieldType::Integer}, {"CAT", FieldType::Integer},
        {"ICM_SAIDA", FieldType::Float},    {"ICM_DIFERENCA", FieldType::Float},
        {"CUSTO_ENTRADA", FieldType::Float}, {"DESPESA", FieldType::Float},
        {"CUSTO_SAIDA", FieldType::Float},  {"LUCRO", FieldType::Float},
        {"VLR_AVISTA", FieldType::Float},   {"VLR_30DD", FieldType::Float},
        {"VLR_3060DD", FieldType::Float},   {"VLR_306090DD", FieldType::Float},
        {"VLR_FILIAL", FieldType::Float},   {"LANCADO", FieldType::String},
        {"PEDIDO", FieldType::Float},       {"VLR_FRETE", FieldType::Float},
        {"VLR_IPI", FieldType::Float},      {"VLR_FINANCEIRO", FieldType::Float},
        {"VLR_ICME", FieldType::Float}};
    // Stops the test on a mismatch, because the loop indexes both lists by the same position.
    ASSERT_EQ(sheet.fields.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sheet.fields[i].name, expected[i].first) << i;
        EXPECT_EQ(sheet.fields[i].type, expected[i].second) << expected[i].first;
    }
    // Indexes count from 0 in the list above: 0 is LOJA and 23 is LANCADO, the two text columns;
    // 24 is PEDIDO.
    EXPECT_EQ(sheet.fields[0].size, 20);
    EXPECT_EQ(sheet.fields[23].size, 3);
    ASSERT_EQ(sheet.rows.size(), 1u);
    EXPECT_EQ(sheet.rows[0][24], Variant(198.5)); // PEDIDO
    EXPECT_EQ(sheet.rows[0][5], Variant(10.0));   // IPI

    TIBClientDataSet empresa;
    empresa.setDatabase(&c.db);
    empresa.setTransaction(&c.tr);
    empresa.setCommandText(lines(kEmpresa));
    empresa.Open();
    ASSERT_EQ(empresa.recordCount(), 1);
    EXPECT_EQ(empresa.fieldByName("NOME_RAZAO").asString(),
              "Comercial Andrade Materiais de Construção Ltda");
}

TEST(TIBQuery, RunsTheWritingStatements)
{
    TestDatabase fresh;
    fresh.execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES (15, 10, 'KIT')");
    fresh.execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES (20, 50, 'PARAFUSO')");
    Connection c(fresh);
    // StartTransaction refuses to run on an unconnected database, so the connection has to be
    // opened before the loop.
    c.db.setConnected(true);
    const DateTime when = at(2020, 12, 24, 9, 15, 30);

    struct Run {
        const std::vector<std::string> &text;
        Params params;
    };
    // Three kits of product 15 are assembled from twelve pieces of product 20. The kit's stock
    // goes from 10 to 13 and the part's from 50 to 38, with one row logged for the entry and one
    // for the exit. The order follows the parameters each text expects.
    const std::vector<Run> runs = {
        {kEntrada, named({{"XQUANT", Variant(3)}, {"XQTD_CHEGADA", Variant(3)},
                          {"XULTIMA_CHEGADA", Variant(when)}, {"XCODPRO", Variant(15)}})},
        {kIncluirEntrada, named({{"XDATA", Variant(when)}, {"XCODPRO", Variant(15)},
                                 {"XOBS", Variant("Montagem de kit - saída nº 1")},
                                 {"XQUANT", Variant(3)}, {"XUSUARIO", Variant("ADM")}})},
        {kSaidaEstoque, named({{"XQUANT", Variant(12)}, {"XCODPRO", Variant(20)}})},
        {kIncluirSaida, named({{"XDATA", Variant(when)}, {"XCODPRO", Variant(20)},
                               {"XDESCRICAO", Variant("PARAFUSO CABEÇA")}, {"XQUANT", Variant(12)},
                               {"XCUSTO_SAIDA", Variant(1.25)}, {"XUSUARIO", Variant("ADM")},
                               {"XPRO_ENTRADA", Variant(15)}, {"XQUANT_ENTRADA", Variant(3)}})},
    };
    // Each statement gets its own query object and its own committed transaction, so the checks
    // below can read the results over a different connection.
    for (const Run &run : runs) {
        TIBQuery q;
        q.setDatabase(&c.db);
        q.setTransaction(&c.tr);
        q.setSQL(lines(run.text));
        q.params() = run.params;
        c.tr.StartTransaction();
        q.ExecSQL();
        EXPECT_EQ(q.rowsAffected(), 1) << run.text.front();
        c.tr.Commit();
    }

    const DataPacket kit =
        fresh.query("SELECT ESTOQUE_ATUAL, QTDADE_CHEGADA, ULTIMA_CHEGADA FROM PRODUTOS WHERE CODIGO = 15");
    // ULTIMA_CHEGADA is a DATE, so the 9:15:30 passed in is gone here, whereas the DATA column of
    // ENTRADAS, read next, keeps it.
    EXPECT_EQ(kit.rows.at(0), (std::vector<Variant>{Variant(13), Variant(3), Variant(at(2020, 12, 24))}));
    EXPECT_EQ(fresh.scalar("SELECT ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO = 20"), "38");
    const DataPacket entrada = fresh.query("SELECT DATA, CODPRO, OBS, QUANT, USUARIO FROM ENTRADAS");
    EXPECT_EQ(entrada.rows.at(0),
              (std::vector<Variant>{Variant(when), Variant(15), Variant("Montagem de kit - saída nº 1"),
                                    Variant(3), Variant("ADM")}));
    const DataPacket saida = fresh.query("SELECT ID, DATA, CODPRO, DESCRICAO, QUANT, CUSTO_SAIDA, "
                                         "USUARIO, PRO_ENTRADA, QUANT_ENTRADA FROM ZABROS");
    EXPECT_EQ(saida.rows.at(0),
              (std::vector<Variant>{Variant(1), Variant(when), Variant(20), Variant("PARAFUSO CABEÇA"),
                                    Variant(12), Variant(1.25), Variant("ADM"), Variant(15),
                                    Variant(3)}));
}

TEST(TIBQuery, ExecSQLConnectsAndStartsTheTransactionButLeavesItOpen)
{
    TestDatabase fresh;
    Connection c(fresh);
    TIBQuery q;
    q.setDatabase(&c.db);
    q.setTransaction(&c.tr);
    q.setSQL("INSERT INTO DADOS_EMPRESA (NOME_RAZAO) VALUES (:XNOME)");
    q.params().add("XNOME").setAsString("Comercial Ação");
    q.ExecSQL();
    EXPECT_TRUE(c.db.connected());
    EXPECT_TRUE(c.tr.active());
    // Rolling back removes the row, and the count of 0 proves that ExecSQL had not committed on
    // its own. Callers have to end the transaction themselves.
    c.tr.Rollback();
    EXPECT_EQ(fresh.scalar("SELECT COUNT(*) FROM DADOS_EMPRESA"), "0");
}

TEST(TIBQuery, WithoutDatabaseOrTransactionFails)
{
    TestDatabase fresh;
    Connection c(fresh);
    TIBQuery q;
    q.setSQL("DELETE FROM PRODUTOS");
    // The database is checked before the transaction: with both missing the first message comes,
    // and the second only once a database has been set.
    EXPECT_EQ(expectError([&] { q.ExecSQL(); }), "Database not assigned");
    q.setDatabase(&c.db);
    EXPECT_EQ(expectError([&] { q.ExecSQL(); }), "Transaction not assigned");
}

// --- Transactions -------------------------------------------------------------

TEST(TIBTransaction, SeveralRunOnOneAttachment)
{
    TestDatabase fresh;
    Connection c(fresh);
    TIBTransaction reader;
    reader.setDefaultDatabase(&c.db);
    c.db.setConnected(true);

    // The order is essential: the reader's snapshot has to be taken before the other transaction
    // commits, or it would show the new row from the start.
    reader.StartTransaction(); // a snapshot taken before the insert
    c.tr.StartTransaction();
    TIBQuery insert;
    insert.setDatabase(&c.db);
    insert.setTransaction(&c.tr);
    insert.setSQL("INSERT INTO PRODUTOS (CODIGO) VALUES (:XCODIGO)");
    insert.params().add("XCODIGO").setAsInteger(1);
    insert.ExecSQL();
    EXPECT_TRUE(c.tr.active());
    EXPECT_TRUE(reader.active());
    EXPECT_NE(c.tr.handle(), reader.handle());

    TIBClientDataSet count;
    count.setDatabase(&c.db);
    // What the data set sees is decided by the transaction it is given, not by the attachment,
    // which both transactions share. It therefore counts 0 until the reader ends its snapshot.
    count.setTransaction(&reader);
    count.setCommandText("SELECT COUNT(*) AS N FROM PRODUTOS");
    count.Open();
    EXPECT_EQ(count.fieldByName("N").asInteger(), 0);

    c.tr.Commit();
    count.Open();
    EXPECT_EQ(count.fieldByName("N").asInteger(), 0); // still the old snapshot
    reader.Commit();
    count.Open(); // starts a fresh one
    EXPECT_EQ(count.fieldByName("N").asInteger(), 1);
}

TEST(TIBTransaction, StateErrors)
{
    TestDatabase fresh;
    Connection c(fresh);
    TIBTransaction orphan;
    // Three states in turn: no database, a database that is not connected, and a commit with
    // nothing running. Each is refused with a text of its own.
    EXPECT_EQ(expectError([&] { orphan.StartTransaction(); }), "Database not assigned");
    EXPECT_EQ(expectError([&] { c.tr.StartTransaction(); }), "Database not connected");
    EXPECT_EQ(expectError([&] { c.tr.Commit(); }), "Transaction is not active");

    c.db.setConnected(true);
    c.tr.StartTransaction();
    // The second start is refused and the running transaction stays as it was, so work already
    // done in it is not lost.
    EXPECT_EQ(expectError([&] { c.tr.StartTransaction(); }), "Transaction is active");
    EXPECT_TRUE(c.tr.active());
    c.tr.setActive(true); // already running: nothing happens
    c.tr.setActive(false);
    EXPECT_FALSE(c.tr.active());
    c.tr.setActive(true);
    EXPECT_TRUE(c.tr.active());
    c.tr.Commit();
    EXPECT_FALSE(c.tr.active());
}

TEST(TIBDatabase, DisconnectRollsBackRunningTransactions)
{
    TestDatabase fresh;
    Connection c(fresh);
    int events = 0;
    // The weights 1 and 10 make the sum tell which event fired: 11 means one of each, while 12
    // would mean that beforeDisconnect came twice.
    c.db.beforeDisconnect = [&] { events += 1; };
    c.db.afterDisconnect = [&] { events += 10; };
    TIBQuery q;
    q.setDatabase(&c.db);
    q.setTransaction(&c.tr);
    q.setSQL("INSERT INTO PRODUTOS (CODIGO) VALUES (1)");
    q.ExecSQL();
    ASSERT_TRUE(c.tr.active());

    c.db.setConnected(false);
    EXPECT_FALSE(c.db.connected());
    EXPECT_FALSE(c.tr.active());
    EXPECT_EQ(events, 11);
    c.db.setConnected(false); // already detached: no events
    EXPECT_EQ(events, 11);
    EXPECT_EQ(fresh.scalar("SELECT COUNT(*) FROM PRODUTOS"), "0");
}

TEST(TIBDatabase, ParamValueFindsTheFirstLineOfThatName)
{
    TIBDatabase db;
    // Names are compared without regard to case and the first match wins, so user_name gives "ana"
    // and not "other". The value starts after the first equals sign, which lets the password be
    // "a=b". A name that is absent gives an empty text.
    db.params() = {"lc_ctype=UTF8", "USER_NAME=ana", "user_name=other", "password=a=b"};
    EXPECT_EQ(db.paramValue("user_name"), "ana");
    EXPECT_EQ(db.paramValue("Password"), "a=b");
    EXPECT_EQ(db.paramValue("role"), "");
}

// --- Prepared statements --------------------------------------------------------

TEST(TIBQuery, KeepsThePreparedStatementUntilTextOrAttachmentChanges)
{
    TestDatabase fresh;
    fresh.execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL) VALUES (1, 100)");
    Connection c(fresh);
    TIBQuery q;
    q.setDatabase(&c.db);
    q.setTransaction(&c.tr);
    q.setSQL(lines(kSaidaEstoque));
    q.params().add("XQUANT").setAsInteger(1);
    q.params().add("XCODPRO").setAsInteger(1);

    // The counter runs for the whole process, and other tests have moved it already, so only
    // differences from this value mean anything.
    const std::uint64_t before = FbStatement::prepareCount();
    q.ExecSQL();
    q.params()[0].setAsInteger(2); // new values need no new prepare
    q.ExecSQL();
    c.tr.Commit();
    // This third run takes 2 more in a transaction that is never committed; the disconnect below
    // rolls it back. It still uses the first prepared statement, which therefore has to outlive
    // the commit.
    q.ExecSQL();
    EXPECT_EQ(FbStatement::prepareCount() - before, 1u);
    const std::uint64_t firstGeneration = c.db.attachmentGeneration();

    // The old handle belongs to a closed attachment and must not be used.
    c.db.setConnected(false);
    c.db.setConnected(true);
    EXPECT_NE(c.db.attachmentGeneration(), firstGeneration);
    q.ExecSQL();
    EXPECT_EQ(FbStatement::prepareCount() - before, 2u);

    // One added blank is enough to make the text a different one and force a new prepare. The
    // parameters stay in place with XQUANT at 2, so the two runs after the reconnect take 4.
    // Together with the 3 committed earlier, 100 becomes 93.
    q.setSQL(lines(kSaidaEstoque) + " ");
    q.ExecSQL();
    EXPECT_EQ(FbStatement::prepareCount() - before, 3u);
    c.tr.Commit();
    // 1 + 2 committed, the run before the reconnect rolled back, then 1 + 1.
    EXPECT_EQ(fresh.scalar("SELECT ESTOQUE_ATUAL FROM PRODUTOS"), std::to_string(100 - 3 - 4));
}

TEST(TIBClientDataSet, KeepsThePreparedStatementUntilTextOrAttachmentChanges)
{
    TestDatabase fresh(TestDatabase::Content::Demo);
    Connection c(fresh);
    TIBClientDataSet ds;
    ds.setDatabase(&c.db);
    ds.setTransaction(&c.tr);
    ds.setCommandText(lines(kProdutos));
    ds.params().add("XCODIGO").setAsInteger(1001);

    const std::uint64_t before = FbStatement::prepareCount();
    // Three values, one prepare: Open has to close the earlier cursor and run the same statement
    // again.
    for (int code : {1001, 1002, 1003}) {
        ds.params()[0].setAsInteger(code);
        ds.Open();
        EXPECT_EQ(ds.fieldByName("CODIGO").asInteger(), code);
    }
    EXPECT_EQ(FbStatement::prepareCount() - before, 1u);
    c.db.setConnected(false);
    // The parameter still holds 1003 from the loop and is used again, but the statement has to be
    // prepared a second time for the new attachment.
    ds.Open(); // connects again, on a new attachment
    EXPECT_TRUE(c.db.connected());
    EXPECT_EQ(ds.fieldByName("CODIGO").asInteger(), 1003);
    EXPECT_EQ(FbStatement::prepareCount() - before, 2u);
}

// --- Against the private server -------------------------------------------------

TEST(FirebirdServerLogin, WrongPasswordKeepsFirebirdsText)
{
    FirebirdServer &server = FirebirdServer::shared();
    const std::string database = server.createDatabase();
    Connection c(database, "SYSDBA", server.sysdbaPassword() + "x");
    const FbError e = expectFbError([&] { c.db.setConnected(true); });
    EXPECT_EQ(std::string(e.what()),
              "Your user name and password are not defined. Ask your database administrator "
              "to set up a Firebird login.");
    EXPECT_EQ(e.sqlCode(), -902);
    EXPECT_EQ(e.gdsCode(), isc_login);
    EXPECT_FALSE(c.db.connected());

    // Replacing the login lines is enough to try again on the same object: a refused login must
    // leave nothing behind that blocks the next one.
    c.db.params() = {"user_name=SYSDBA", "password=" + server.sysdbaPassword()};
    c.db.setConnected(true);
    EXPECT_TRUE(c.db.connected());
}

TEST(FirebirdServerLogin, CreatedUserWithGrantsCanWork)
{
    FirebirdServer &server = FirebirdServer::shared();
    const std::string database = server.createDatabase(true);
    // The quote in the password checks that it is escaped wherever it ends up inside SQL. The
    // login below uses lower case, as Firebird folds unquoted user names to upper case.
    server.createUser("CAIXA1", "s3nha'x");
    // A new user has no rights on tables that SYSDBA created, so without the grants the select
    // would be refused.
    server.grantTables(database, "CAIXA1");
    Connection c(database, "caixa1", "s3nha'x");
    TIBClientDataSet ds;
    ds.setDatabase(&c.db);
    ds.setTransaction(&c.tr);
    ds.setCommandText(lines(kEmpresa));
    ds.Open();
    EXPECT_EQ(ds.fieldByName("NOME_RAZAO").asString(),
              "Comercial Andrade Materiais de Construção Ltda");
}

// One way for two transactions to collide on a row. The options apply to the second transaction;
// the first always uses the defaults. The flag says whether the first has already committed when
// the second updates, or still holds its change.
struct ConflictCase {
    const char *name;
    FbTransaction::Options second;
    bool firstCommitsBeforeSecondUpdates;
};

void PrintTo(const ConflictCase &c, std::ostream *os)
{
    *os << c.name;
}

class UpdateConflict : public ::testing::TestWithParam<ConflictCase>
{
};

TEST_P(UpdateConflict, IsReportedAsDeadlockOnThreeLines)
{
    const ConflictCase &c = GetParam();
    FirebirdServer &server = FirebirdServer::shared();
    const std::string database = server.createDatabase();
    FbAttachment setup = FbAttachment::attach(database, "SYSDBA", server.sysdbaPassword());
    setup.executeImmediate("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL) VALUES (1, 10)");

    FbAttachment a = FbAttachment::attach(database, "SYSDBA", server.sysdbaPassword());
    FbAttachment b = FbAttachment::attach(database, "SYSDBA", server.sysdbaPassword());
    // B starts before A has changed anything. In the snapshot case this is what causes the
    // conflict: B's view is older than A's commit, so updating that row is refused even though A
    // has finished and holds nothing.
    FbTransaction trB(b, c.second);
    FbTransaction trA(a);
    FbStatement number(a);
    number.prepare(trA, "SELECT CURRENT_TRANSACTION FROM RDB$DATABASE");
    // Asked inside A's own transaction, because the engine names the number of the transaction in
    // the way on the third line of its message.
    const Variant numberOfA = number.query(trA).rows.at(0).at(0);
    FbStatement updateA(a);
    updateA.prepare(trA, "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 1 WHERE CODIGO = 1");
    updateA.execute(trA);
    // The waiting case has to commit here. Both transactions run in this one thread, so B would
    // otherwise wait for an end of A that could never come. The cases that do not wait leave A
    // open and are refused at once.
    if (c.firstCommitsBeforeSecondUpdates)
        trA.commit();

    FbStatement updateB(b);
    updateB.prepare(trB, "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 2 WHERE CODIGO = 1");
    const FbError e = expectFbError([&] { updateB.execute(trB); });
    EXPECT_EQ(std::string(e.what()),
              "deadlock\nupdate conflicts with concurrent update\nconcurrent transaction number is "
                  + plainText(numberOfA));
    EXPECT_EQ(e.sqlCode(), -913);
    EXPECT_EQ(e.gdsCode(), isc_deadlock);
    // The reasons after the first line are known by their codes as well.
    EXPECT_TRUE(e.hasGdsCode(isc_deadlock));
    // gdsCode gives the first code alone; hasGdsCode also finds the ones behind it, so a caller
    // can tell an update conflict from other deadlocks.
    EXPECT_TRUE(e.hasGdsCode(isc_update_conflict));
    EXPECT_TRUE(e.hasGdsCode(isc_concurrent_transaction));
    EXPECT_FALSE(e.hasGdsCode(isc_already_opened));
    // The error is passed as a plain std::exception, the way a general catch clause holds it, and
    // must still be recognised.
    EXPECT_TRUE(ConflictRepeat::isPassingConflict(static_cast<const std::exception &>(e)));
}

INSTANTIATE_TEST_SUITE_P(
    Transactions, UpdateConflict,
    ::testing::Values(
        // The components' own transactions: a snapshot that waits.
        ConflictCase{"WaitingSnapshotAfterTheOtherCommitted", {}, true},
        ConflictCase{"NoWaitWhileTheOtherRuns",
                     {FbTransaction::Isolation::ReadCommitted, false, false}, false},
        ConflictCase{"NoWaitSnapshotWhileTheOtherRuns",
                     {FbTransaction::Isolation::Concurrency, false, false}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The work of one transaction that meets another's change: repeated whole
// until the other is out of the way, and no more than the bound allows.
TEST(ConflictRepeat, RepeatsWorkThatMeetsAnotherTransactionUntilItPassesAndWithinTheBound)
{
    FirebirdServer &server = FirebirdServer::shared();
    const std::string database = server.createDatabase();
    FbAttachment setup = FbAttachment::attach(database, "SYSDBA", server.sysdbaPassword());
    setup.executeImmediate("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL) VALUES (1, 10)");
    FbAttachment holder = FbAttachment::attach(database, "SYSDBA", server.sysdbaPassword());
    FbAttachment worker = FbAttachment::attach(database, "SYSDBA", server.sysdbaPassword());

    // Returns a transaction that has changed the row and is still open. The row stays taken until
    // the caller commits or rolls back, or the pointer goes out of scope; the statement itself may
    // go as soon as it has run.
    auto hold = [&] {
        auto tr = std::make_unique<FbTransaction>(holder);
        FbStatement take(holder);
        take.prepare(*tr, "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 1 WHERE CODIGO = 1");
        take.execute(*tr);
        return tr;
    };
    int tries = 0;
    // One complete try: it opens its own transaction, updates and commits. Since the transaction
    // is local, a conflict leaves nothing of the failed try for the next one. It must not wait for
    // the row, because the holder lives in this same thread and would never let go.
    auto work = [&] {
        ++tries;
        FbTransaction tr(worker, {FbTransaction::Isolation::ReadCommitted, false, false});
        FbStatement take(worker);
        take.prepare(tr, "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 2 WHERE CODIGO = 1");
        take.execute(tr);
        tr.commit();
        return take.rowsAffected();
    };
    // Reads in a new transaction each time, so that it sees the latest commits and not an older
    // snapshot.
    auto stock = [&] {
        FbTransaction tr(setup);
        FbStatement read(setup);
        read.prepare(tr, "SELECT ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO = 1");
        return read.query(tr).rows.at(0).at(0).toInt64();
    };

    // The other commits before the first repeat: the repeat passes.
    {
        std::unique_ptr<FbTransaction> other = hold();
        // The callback runs between two tries. Here it commits the holder's change, so the second
        // try succeeds and run returns the one row it updated. The stock goes from 10 to 9 by the
        // holder and to 7 by the worker.
        EXPECT_EQ(ConflictRepeat::run(work, [&] { other->commit(); }), 1);
        EXPECT_EQ(tries, 2);
        EXPECT_EQ(stock(), 7);
    }
    // The other never lets go: every try conflicts, the last one's error comes out.
    {
        tries = 0;
        std::unique_ptr<FbTransaction> other = hold();
        int repeats = 0;
        // The callback counts but does not release the row. It runs between tries and not after
        // the last one, so it is called once less than the work itself.
        const FbError e = expectFbError([&] { ConflictRepeat::run(work, [&] { ++repeats; }); });
        EXPECT_TRUE(ConflictRepeat::isPassingConflict(e));
        EXPECT_EQ(tries, ConflictRepeat::kAttempts);
        EXPECT_EQ(repeats, ConflictRepeat::kAttempts - 1);
        // Undoes the holder's subtraction. As no try of the worker was committed either, the stock
        // is still the 7 of the first part.
        other->rollback();
        EXPECT_EQ(stock(), 7);
    }
    // Any other failure goes out at once.
    {
        tries = 0;
        // A missing table is not a conflict and would fail the same way each time, so a single try
        // is allowed. The return is not reached; it gives the lambda a result type like that of
        // the real work.
        EXPECT_THROW(ConflictRepeat::run([&] {
            ++tries;
            worker.executeImmediate("UPDATE NO_SUCH_TABLE SET X = 1");
            return 0;
        }),
                     FbError);
        EXPECT_EQ(tries, 1);
    }
}

TEST(FirebirdServerErrors, NullDescriptionGetsTheValidationText)
{
    FirebirdServer &server = FirebirdServer::shared();
    Connection c(server.createDatabase(), "SYSDBA", server.sysdbaPassword());
    TIBQuery q;
    q.setDatabase(&c.db);
    q.setTransaction(&c.tr);
    q.setSQL(lines(kIncluirSaida));
    q.params() = named({{"XDATA", Variant(DateTime::now())}, {"XCODPRO", Variant(20)},
                        {"XDESCRICAO", Variant::null()}, {"XQUANT", Variant(1)},
                        {"XCUSTO_SAIDA", Variant(1.0)}, {"XUSUARIO", Variant("ADM")},
                        {"XPRO_ENTRADA", Variant(15)}, {"XQUANT_ENTRADA", Variant(1)}});
    c.db.setConnected(true);
    c.tr.StartTransaction();
    // DESCRICAO does not accept NULL. The message has to name both the table and the column, as it
    // is the engine's own text.
    const FbError e = expectFbError([&] { q.ExecSQL(); });
    EXPECT_EQ(std::string(e.what()),
              "validation error for column \"ZABROS\".\"DESCRICAO\", value \"*** null ***\"");
    EXPECT_EQ(e.sqlCode(), -625);
    EXPECT_EQ(e.gdsCode(), isc_not_valid);
    EXPECT_TRUE(c.tr.active()); // the caller decides what becomes of the transaction
}

TEST(FirebirdServerRestart, ReconnectingAfterALostConnectionWorks)
{
    FirebirdServer &server = FirebirdServer::shared();
    Connection c(server.createDatabase(), "SYSDBA", server.sysdbaPassword());
    TIBQuery q;
    q.setDatabase(&c.db);
    q.setTransaction(&c.tr);
    q.setSQL("INSERT INTO PRODUTOS (CODIGO) VALUES (:XCODIGO)");
    q.params().add("XCODIGO").setAsInteger(1);
    q.ExecSQL();
    // Committed before the server goes down, so this row has to be there after the restart.
    c.tr.Commit();

    // Other tests use the same server, so it has to be started again before this one ends.
    server.stop();
    q.params()[0].setAsInteger(2);
    const FbError lost = expectFbError([&] { q.ExecSQL(); });
    EXPECT_NE(std::string(lost.what()), "");
    // The dead attachment is dropped at once, so that the next statement
    // attaches afresh instead of failing on it for good.
    EXPECT_FALSE(c.db.connected());

    server.start();
    c.db.setConnected(false); // the dead attachment and transaction are only dropped
    EXPECT_FALSE(c.db.connected());
    EXPECT_FALSE(c.tr.active());
    c.db.setConnected(true);
    // The parameter is still 2 from the failed run. The query was prepared on the attachment that
    // died, so it has to prepare again on the new one.
    q.ExecSQL();
    c.tr.Commit();

    TIBClientDataSet ds;
    ds.setDatabase(&c.db);
    ds.setTransaction(&c.tr);
    ds.setCommandText("SELECT CODIGO FROM PRODUTOS ORDER BY CODIGO");
    ds.Open();
    // One row for each code: the first from before the stop, the second from the repeated run,
    // with nothing left over from the attempt that failed while the server was down.
    EXPECT_EQ(ds.data().rows, (std::vector<std::vector<Variant>>{{Variant(1)}, {Variant(2)}}));
}

} // namespace
} // namespace zabros::test
