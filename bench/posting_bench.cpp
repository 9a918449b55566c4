// Posting a 1,000-line assembly through the window's "Baixar Zabros", set
// against a plain client-library program that runs the same statements with
// the same values in one transaction with prepared statements (the posting's
// MONTAGENS row, the stock and history statements with the posting key, the
// MONTAGENS_ITENS lines and the stock guard's SELECT), and against
// committing every statement on its own as the first design of the posting
// did. Also the totals panel recomputed over 10,000 lines, set against a bare
// walk of the same list.

#include "dataaccess/PositionalSql.h"
#include "platform/Dialogs.h"
#include "platform/Field.h"
#include "platform/RegionalFormats.h"
#include "support/TestDatabase.h"
#include "workstation/AssemblyPosting.h"
#include "workstation/Statements.h"
#include "workstation/TFormPrincipal.h"

#include <QApplication>
#include <QLineEdit>

#include "PlainClient.h"
#include "PostingWindow.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>
#include <ibase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zabros::bench {
namespace {

// The fixture gives the component products the codes 1 to this number, so a single constant sets
// the products in the database, the lines in the window and the lines the plain program posts.
constexpr int kPostingLines = 1000;
constexpr int kTotalsLines = 10000;
// Code of the assembled kit. It must stay outside 1 to kPostingLines, because the fixture inserts
// it into PRODUTOS beside the component products, and an equal code would make one product both
// the kit and its own component.
constexpr int kEntryProduct = 100000;

// --- The plain client-library side ------------------------------------------

/// The statement text with each ":XNAME" parameter turned into "?".
std::string positional(StatementId id)
{
    std::string text;
    // The line break after each piece also keeps the last word of one line apart from the first
    // word of the next.
    for (const std::string &line : Statements::lines(id))
        text += line + "\r\n";
    return positionalSql(text);
}

/// One prepared statement with typed input values.
class PlainStatement
{
public:
    // `params` must equal the number of markers in the converted text: it sizes both the
    // descriptor and m_values, and the setters index both without a range check.
    PlainStatement(isc_db_handle *db, isc_tr_handle *tr, StatementId id, int params)
        : PlainStatement(db, tr, positional(id), params)
    {
    }
    /// `sql` with "?" markers.
    PlainStatement(isc_db_handle *db, isc_tr_handle *tr, const std::string &sql, int params)
        : m_db(db), m_sqlda(static_cast<XSQLDA *>(std::calloc(1, XSQLDA_LENGTH(params)))), m_values(params)
    {
        // The order is fixed: a handle must be allocated before a text can be prepared on it, and
        // only a prepared statement can describe its inputs.
        ISC_STATUS_ARRAY st;
        isc_dsql_allocate_statement(st, m_db, &m_stmt);
        check(st, "allocate");
        isc_dsql_prepare(st, tr, &m_stmt, 0, sql.c_str(), 3, nullptr);
        check(st, "prepare");
        // The library reads the version and the capacity (sqln) before it fills the descriptor, so
        // both are set ahead of the describe call. That call records the actual number of
        // parameters; the types it reports are replaced later by bind().
        m_sqlda->version = SQLDA_VERSION1;
        m_sqlda->sqln = static_cast<short>(params);
        isc_dsql_describe_bind(st, &m_stmt, 1, m_sqlda);
        check(st, "describe");
    }
    // Drops the server's statement and frees the descriptor. It has to run while the attachment is
    // still open, which post() ensures by keeping its statements in an inner block.
    ~PlainStatement()
    {
        ISC_STATUS_ARRAY st;
        isc_dsql_free_statement(st, &m_stmt, DSQL_drop);
        std::free(m_sqlda);
    }
    // A copy would release the same handle and descriptor twice, and its descriptor would still
    // point into the m_values and m_notNull of the original.
    PlainStatement(const PlainStatement &) = delete;
    PlainStatement &operator=(const PlainStatement &) = delete;

    // Like the other setters, this copies the value into m_values, so the argument may go away
    // before execute(). A value stays bound until it is set again, and every index needs a value
    // before the first execute().
    void setInt(int i, ISC_LONG v)
    {
        m_values[i].assign(reinterpret_cast<const char *>(&v), sizeof v);
        bind(i, SQL_LONG | 1, sizeof v);
    }
    void setDouble(int i, double v)
    {
        m_values[i].assign(reinterpret_cast<const char *>(&v), sizeof v);
        bind(i, SQL_DOUBLE | 1, sizeof v);
    }
    // ISC_DATE counts days from 17 November 1858, which is also day zero of the Modified Julian
    // Day, so no offset is needed: 1 January 2000 is 51544 in both. The zero is the time part,
    // midnight.
    void setDate(int i, DateTime d)
    {
        ISC_TIMESTAMP ts{static_cast<ISC_DATE>(d.toModifiedJulianDay()), 0};
        m_values[i].assign(reinterpret_cast<const char *>(&ts), sizeof ts);
        bind(i, SQL_TIMESTAMP | 1, sizeof ts);
    }
    // SQL_TEXT carries no terminator or length prefix; the length goes into the descriptor as a
    // count of bytes, not characters. It is a short, so a text may have at most 32,767 bytes.
    void setText(int i, const std::string &s)
    {
        m_values[i] = s;
        bind(i, SQL_TEXT | 1, static_cast<short>(s.size()));
    }
    void execute(isc_tr_handle *tr)
    {
        ISC_STATUS_ARRAY st;
        isc_dsql_execute(st, tr, &m_stmt, 1, m_sqlda);
        check(st, "execute");
    }

private:
    // Points parameter i at its stored bytes. This is repeated after every assignment because a
    // longer text can make the string move its buffer, and because the text length changes from
    // row to row. The type given here is the one sent, and the server converts it to the column's
    // type.
    void bind(int i, short type, short length)
    {
        XSQLVAR &v = m_sqlda->sqlvar[i];
        v.sqltype = type;
        v.sqllen = length;
        v.sqlscale = 0;
        v.sqlsubtype = 0;
        v.sqldata = m_values[i].data();
        // The setters add 1 to the type code, which marks the value as nullable and makes the
        // library read this indicator. All parameters share the one indicator, which stays 0,
        // meaning not null.
        v.sqlind = &m_notNull;
    }

    isc_db_handle *m_db;
    isc_stmt_handle m_stmt = 0;
    XSQLDA *m_sqlda;
    // Sized once in the constructor and never resized, so the strings themselves stay where the
    // descriptor expects them.
    std::vector<std::string> m_values;
    short m_notNull = 0;
};

/// A SELECT prepared, run and read to its end, as a plain program reads the
/// rows of a guard.
std::size_t plainRows(isc_db_handle *db, isc_tr_handle *tr, const std::string &sql)
{
    ISC_STATUS_ARRAY st;
    isc_stmt_handle stmt = 0;
    isc_dsql_allocate_statement(st, db, &stmt);
    check(st, "allocate");
    XSQLDA *out = static_cast<XSQLDA *>(std::calloc(1, XSQLDA_LENGTH(8)));
    out->version = SQLDA_VERSION1;
    // Room for eight result columns; the guard's SELECT has six. A query with more than eight
    // would need a larger descriptor here and in the allocation above.
    out->sqln = 8;
    isc_dsql_prepare(st, tr, &stmt, 0, sql.c_str(), 3, out);
    check(st, "prepare");
    std::vector<std::vector<char>> buffers(static_cast<std::size_t>(out->sqld));
    // Both outer vectors get their full size before any address is taken, since growing them later
    // would leave the descriptor with stale pointers.
    std::vector<short> nulls(static_cast<std::size_t>(out->sqld));
    for (int i = 0; i < out->sqld; ++i) {
        XSQLVAR &v = out->sqlvar[i];
        // The two extra bytes hold the length prefix of a VARCHAR, which sqllen does not count: a
        // VARCHAR of 30 bytes needs a buffer of 32.
        buffers[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(v.sqllen) + 2);
        v.sqldata = buffers[static_cast<std::size_t>(i)].data();
        v.sqlind = &nulls[static_cast<std::size_t>(i)];
    }
    // There is no input descriptor, as the values are already written into the SQL text.
    isc_dsql_execute(st, tr, &stmt, 1, nullptr);
    check(st, "execute");
    std::size_t rows = 0;
    // Fetch returns 0 for each row and 100 after the last one. Each row overwrites the same
    // buffers, since only the count is wanted.
    while (isc_dsql_fetch(st, &stmt, 1, out) == 0)
        ++rows;
    isc_dsql_free_statement(st, &stmt, DSQL_drop);
    std::free(out);
    return rows;
}

// One component of the assembly. The two texts go to different tables: `nome` becomes DESCRICAO in
// ZABROS, and `descricao` becomes DESCRICAO in MONTAGENS_ITENS.
struct Line {
    int codigo;
    int quantidade;
    std::string nome;
    std::string descricao;
    double pedido;
};

/// The posting as a plain program writes it: one attachment, four prepared
/// statements, one transaction.
class PlainPosting
{
public:
    PlainPosting(const std::string &path, const std::string &user, const std::string &password)
    {
        m_db = attachPlain(path, user, password);
    }
    ~PlainPosting()
    {
        ISC_STATUS_ARRAY st;
        if (m_db)
            isc_detach_database(st, &m_db);
    }

    // With 1,000 lines this makes 3,003 executions (three for the kit, two per line for stock and
    // history, one per line for the items) plus the guard's SELECT. The attachment is reused
    // between calls, but the statements are prepared anew in each call, so the preparing counts in
    // the measured time.
    void post(const std::vector<Line> &lines, const std::string &op)
    {
        ISC_STATUS_ARRAY st;
        isc_tr_handle tr = 0;
        // The empty parameter buffer asks for the default transaction: snapshot isolation, read
        // and write, waiting on locks.
        isc_start_transaction(st, &tr, 1, &m_db, 0, nullptr);
        check(st, "start");
        {
            // The block around the statements ends before the commit, so all six are dropped while
            // their transaction is still active.
            PlainStatement montagem(&m_db, &tr,
                                    "INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, USUARIO, LINHAS) "
                                    "VALUES (?, CURRENT_TIMESTAMP, ?, ?, ?, ?)",
                                    5);
            PlainStatement entrada(&m_db, &tr, StatementId::Entrada, 4);
            PlainStatement incluirEntrada(&m_db, &tr,
                                          "INSERT INTO ENTRADAS (DATA, CODPRO, OBS, QUANT, USUARIO, CHAVE_MONTAGEM) "
                                          "VALUES (?, ?, ?, ?, ?, ?)",
                                          6);
            PlainStatement saida(&m_db, &tr, StatementId::SaidaEstoque, 2);
            PlainStatement incluirSaida(&m_db, &tr,
                                        "INSERT INTO ZABROS (DATA, CODPRO, DESCRICAO, QUANT, CUSTO_SAIDA, USUARIO, "
                                        "PRO_ENTRADA, QUANT_ENTRADA, CHAVE_MONTAGEM) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                        9);
            PlainStatement item(&m_db, &tr,
                                "INSERT INTO MONTAGENS_ITENS (CHAVE, SEQ, CODPRO, DESCRICAO, QUANT, PEDIDO, VLR_IPI, "
                                "VLR_FIN, VLR_FRETE, VLR_ICME) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                10);
            // One new key per posting links its rows in MONTAGENS, ENTRADAS, ZABROS and
            // MONTAGENS_ITENS.
            const std::string key = AssemblyPosting::newKey();
            const DateTime today = DateTime::today();
            montagem.setText(0, key);
            montagem.setInt(1, kEntryProduct);
            montagem.setInt(2, 1);
            montagem.setText(3, op);
            montagem.setInt(4, static_cast<ISC_LONG>(lines.size()));
            montagem.execute(&tr);
            // The indexes follow the order of the markers in the converted text.
            // BM_PerStatementCommit fills the same statement by the same positions, so a reordered
            // statement must be changed in both places.
            entrada.setInt(0, 1);
            entrada.setInt(1, 1);
            entrada.setDate(2, today);
            entrada.setInt(3, kEntryProduct);
            entrada.execute(&tr);
            incluirEntrada.setDate(0, today);
            incluirEntrada.setInt(1, kEntryProduct);
            incluirEntrada.setText(2, "ENTRADA DE MONTAGEM(SAIDA)");
            incluirEntrada.setInt(3, 1);
            incluirEntrada.setText(4, op);
            incluirEntrada.setText(5, key);
            incluirEntrada.execute(&tr);
            for (const Line &l : lines) {
                saida.setInt(0, l.quantidade);
                saida.setInt(1, l.codigo);
                saida.execute(&tr);
                incluirSaida.setDate(0, today);
                incluirSaida.setInt(1, l.codigo);
                incluirSaida.setText(2, l.nome);
                incluirSaida.setInt(3, l.quantidade);
                incluirSaida.setDouble(4, 0);
                incluirSaida.setText(5, op);
                incluirSaida.setInt(6, kEntryProduct);
                incluirSaida.setInt(7, 1);
                incluirSaida.setText(8, key);
                incluirSaida.execute(&tr);
            }
            int seq = 0;
            for (const Line &l : lines) {
                item.setText(0, key);
                // Numbers the lines from 1 in list order: the first gets SEQ 1, the thousandth
                // 1000.
                item.setInt(1, ++seq);
                item.setInt(2, l.codigo);
                item.setText(3, l.descricao);
                item.setInt(4, l.quantidade);
                item.setDouble(5, l.pedido);
                item.setDouble(6, 10.0);
                item.setDouble(7, 5.0);
                item.setDouble(8, 2.5);
                item.setDouble(9, 12.0);
                item.execute(&tr);
            }
            // The stock guard: the same SELECT the posting runs before it commits.
            std::string guard = "SELECT CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR FROM PRODUTOS "
                                "WHERE ESTOQUE_ATUAL < 0 AND (CODIGO IN (";
            // Codes 1, 2 and 3 give "1, 2, 3". The list must not be empty, since "IN ()" is not
            // valid SQL.
            for (std::size_t i = 0; i < lines.size(); ++i)
                guard += (i == 0 ? "" : ", ") + std::to_string(lines[i].codigo);
            guard += "))";
            // Runs inside the posting's own transaction, so it sees the stock as just reduced,
            // before anything is committed.
            if (plainRows(&m_db, &tr, guard) != 0)
                throw std::runtime_error("the guard found a short stock");
        }
        isc_commit_transaction(st, &tr);
        check(st, "commit");
    }

private:
    isc_db_handle m_db = 0;
};

// --- The window side ----------------------------------------------------------

struct Fixture {
    // The order of the members matters. They are destroyed in reverse, so the plain attachment and
    // both windows go before the test database they may be using, and the silent dialogs outlive
    // the windows.
    SilentDialogs dialogs;
    Dialogs *previousDialogs = setDialogs(&dialogs);
    test::TestDatabase db;
    std::unique_ptr<TFormPrincipal> window = std::make_unique<TFormPrincipal>();
    // A separate window for the totals, so that its 10,000 lines do not mix with the 1,000 lines
    // being posted.
    std::unique_ptr<TFormPrincipal> totalsWindow = std::make_unique<TFormPrincipal>();
    std::unique_ptr<PlainPosting> plain;
    std::vector<Line> lines;

    Fixture()
    {
        // Fixes the separators so that the machine's regional settings cannot change how numbers
        // are read or written when the windows are filled.
        RegionalFormats f;
        f.decimalSeparator = ",";
        f.thousandSeparator = ".";
        RegionalFormats::setCurrent(f);
        // A single block inserts the products on the server without a round trip for each. The
        // stock is set so high that repeated postings cannot use it up: the plain posting takes 1
        // of each product per run, so the guard finds nothing short.
        db.execute("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(kPostingLines)
                   + ") DO BEGIN INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES (:I, 100000000, "
                     "'PECA ' || :I); I = I + 1; END END");
        db.execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES (" + std::to_string(kEntryProduct)
                   + ", 0, 'KIT')");

        // The name and the login must be in place before setConnected(true), which opens the
        // connection with them.
        TKavuIBDatabase &d = window->AIBQuor;
        d.setUseRegProps(false);
        d.setDatabaseName(db.path());
        d.params() = {"user_name=" + db.user(), "password=" + db.password()};
        d.setConnected(true);
        window->OperatorName = "ADM";
        window->ECodEntrada->setText(QString::number(kEntryProduct));
        window->EQtdEntrada->setText(QStringLiteral("1"));
        fillLines(*window, kPostingLines);
        for (int i = 1; i <= kPostingLines; ++i)
            lines.push_back({i, 1, "PECA " + std::to_string(i), "PECA " + std::to_string(i) + " FABR - TIPO COR",
                             100.0 + i});

        plain = std::make_unique<PlainPosting>(db.path(), db.user(), db.password());
        fillLines(*totalsWindow, kTotalsLines);
    }
    ~Fixture() { setDialogs(previousDialogs); }
};

// Built on first use and torn down in main while the application still exists.
std::unique_ptr<Fixture> g_fixture;

// Each benchmark calls this before its timing loop, so the costly setup falls outside the measured
// time whichever benchmark runs first. Building it creates windows, so the QApplication must
// already exist.
Fixture &fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

void BM_BtLancar2Click(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        // Cleared first, so that the success message of the previous round cannot pass for this
        // one's.
        f.dialogs.last.clear();
        f.window->BtLancar2Click();
        if (f.dialogs.last != "Entradas lançadas com sucesso.")
            state.SkipWithError("the posting failed");
    }
}

void BM_PlainPreparedLoop(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        f.plain->post(f.lines, "ADM");
}

/// Every statement in a short transaction of its own, committed at once.
void BM_PerStatementCommit(benchmark::State &state)
{
    Fixture &f = fixture();
    TFormPrincipal &w = *f.window;
    // Runs one statement from start to commit. Any transaction still open is ended first, and the
    // parameters are assigned between closing the query and executing it. `assign` is generic so
    // that each call can pass its own lambda.
    const auto run = [](TKavuIBQuery &q, TKavuIBTransaction &t, const auto &assign) {
        t.setActive(false);
        t.StartTransaction();
        q.close();
        assign(q.params());
        q.ExecSQL();
        t.Commit();
    };
    // Each round makes 2,002 commits: two for the kit and two for each of the 1,000 lines. It
    // covers the stock and history statements alone, with no MONTAGENS or MONTAGENS_ITENS rows and
    // no guard.
    for (auto _ : state) {
        const DateTime today = DateTime::today();
        run(w.Qry_Entrada, w.Tr_Entrada, [&](Params &p) {
            p[0].setAsInteger(1);
            p[1].setAsInteger(1);
            p[2].setAsDateTime(today);
            p[3].setAsInteger(kEntryProduct);
        });
        run(w.Qry_IncluirEntrada, w.Tr_IncluirEntrada, [&](Params &p) {
            p[0].setAsDateTime(today);
            p[1].setAsInteger(kEntryProduct);
            p[2].setAsString("ENTRADA DE MONTAGEM(SAIDA)");
            p[3].setAsInteger(1);
            p[4].setAsString("ADM");
        });
        for (const Line &l : f.lines) {
            run(w.Qry_SaidaEstoque, w.Tr_SaidaEstoque, [&](Params &p) {
                p[0].setAsInteger(l.quantidade);
                p[1].setAsInteger(l.codigo);
            });
            run(w.Qry_IncluirSaida, w.Tr_IncluirSaida, [&](Params &p) {
                p[0].setAsDateTime(today);
                p[1].setAsInteger(l.codigo);
                p[2].setAsString(l.nome);
                p[3].setAsInteger(l.quantidade);
                p[4].setAsFloat(0);
                p[5].setAsString("ADM");
                p[6].setAsInteger(kEntryProduct);
                p[7].setAsInteger(1);
            });
        }
    }
}

void BM_RecalcTotals(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        f.totalsWindow->RecalcTotals();
}

/// The same walk and sums with nothing of the window around them.
void BM_BareWalk(benchmark::State &state)
{
    Fixture &f = fixture();
    TFormPrincipal &w = *f.totalsWindow;
    // The field objects are taken once, outside the loop; each gives the value of whichever record
    // the dataset stands on, so next() is all that changes between reads.
    Field *fields[5] = {w.CS_ProdutosPedido, w.CS_ProdutosVlr_IPI, w.CS_ProdutosVlr_Fin, w.CS_ProdutosVlr_Frete,
                        w.CS_ProdutosVlr_ICME};
    for (auto _ : state) {
        double t[5] = {0, 0, 0, 0, 0};
        w.CS_Produtos.disableControls();
        for (w.CS_Produtos.first(); !w.CS_Produtos.eof(); w.CS_Produtos.next())
            for (int k = 0; k < 5; ++k)
                t[k] += fields[k]->asFloat();
        w.CS_Produtos.enableControls();
        // Nothing else reads the sums, so without this the compiler could drop the work being
        // measured.
        benchmark::DoNotOptimize(t);
    }
}


} // namespace
} // namespace zabros::bench

int main(int argc, char **argv)
{
    // Qt chooses its platform when the application object is built, so the variable has to be set
    // before that. A value already in the environment is kept, which lets the windows be shown on
    // a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    using namespace zabros::bench;
    // These names are used again below to look up the times, so a change here must be made there
    // too. The iteration counts are fixed because one posting is long, and longest with a commit
    // per statement, which gets only two.
    benchmark::RegisterBenchmark("BtLancar2Click/1000", BM_BtLancar2Click)->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("PlainPreparedLoop/1000", BM_PlainPreparedLoop)->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("PerStatementCommit/1000", BM_PerStatementCommit)->Unit(benchmark::kMillisecond)->Iterations(2);
    benchmark::RegisterBenchmark("RecalcTotals/10000", BM_RecalcTotals)->Unit(benchmark::kMillisecond)->Iterations(20);
    benchmark::RegisterBenchmark("BareWalk/10000", BM_BareWalk)->Unit(benchmark::kMillisecond)->Iterations(20);
    // Takes the library's own options, such as a filter, out of argv.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto &s = reporter.seconds;
    // The reporter keeps seconds; the printed figures are multiplied by 1,000 for milliseconds.
    const double click = s["BtLancar2Click/1000"];
    const double plain = s["PlainPreparedLoop/1000"];
    const double perStatement = s["PerStatementCommit/1000"];
    const double totals = s["RecalcTotals/10000"];
    const double walk = s["BareWalk/10000"];
    // A ratio is printed only when both of its times are positive, which also rules out a division
    // by zero. Here the window's time is on top, so lower is better: 300 ms against 200 ms gives
    // 1.50, just within the target.
    if (click > 0 && plain > 0)
        std::printf("posting 1,000 lines: BtLancar2Click %.1f ms, plain prepared loop %.1f ms, ratio %.2f (target <= 1.5)\n",
                    click * 1e3, plain * 1e3, click / plain);
    // This ratio is the other way up, with the window's time below, so higher is better: 4,000 ms
    // against 400 ms prints 10.0x.
    if (click > 0 && perStatement > 0)
        std::printf("one transaction against a commit per statement (%.1f ms): %.1fx faster\n", perStatement * 1e3,
                    perStatement / click);
    if (totals > 0 && walk > 0)
        std::printf("RecalcTotals over 10,000 lines %.2f ms, bare walk %.2f ms, ratio %.2f\n", totals * 1e3, walk * 1e3,
                    totals / walk);
    benchmark::Shutdown();
    // Must be explicit: `app` is destroyed when main returns, but a global such as g_fixture only
    // after that, when its windows would have no application left.
    g_fixture.reset();
    return 0;
}
