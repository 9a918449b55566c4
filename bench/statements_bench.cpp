// The posting statements on fresh embedded databases, measured side by side
// in one run: the workstation's query components inside one transaction,
// the same statements on plain libfbclient, and the components committing
// every statement on its own.

#include "PlainFirebirdLoop.h"
#include "dataaccess/TKavuIBDatabase.h"
#include "dataaccess/TKavuIBQuery.h"
#include "dataaccess/TKavuIBTransaction.h"
#include "support/TestDatabase.h"
#include "workstation/Statements.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

using namespace zabros;

// Connects two queries to one database and one transaction. The database is declared first and so
// destroyed last, after the transaction and the queries that were given its address.
struct Components {
    explicit Components(const test::TestDatabase &fresh)
    {
        db.setSettingsPath("/nonexistent/Quor.ini"); // defaults: direct mode
        db.setDatabaseName(fresh.path());
        db.params() = {"user_name=" + fresh.user(), "password=" + fresh.password()};
        tr.setDefaultDatabase(&db);
        for (TKavuIBQuery *q : {&saida, &incluir}) {
            q->setDatabase(&db);
            q->setTransaction(&tr);
        }
        Statements::setUp(saida, StatementId::SaidaEstoque);
        Statements::setUp(incluir, StatementId::IncluirSaida);
        // Connecting comes last, once path, credentials and statements are set.
        db.setConnected(true);
    }

    // Fills the parameters by position, so the order must follow the statements' texts. Only one
    // value depends on the iteration: it cycles through 2000 to 2006, so i = 9 gives 2002.
    void assign(int i)
    {
        saida.params()[0].setAsInteger(1);
        saida.params()[1].setAsInteger(1001);
        incluir.params()[0].setAsDateTime(DateTime::today());
        incluir.params()[1].setAsInteger(1001);
        incluir.params()[2].setAsString("PARAFUSO");
        incluir.params()[3].setAsInteger(1);
        incluir.params()[4].setAsFloat(0);
        incluir.params()[5].setAsString("ADM");
        incluir.params()[6].setAsInteger(2000 + i % 7);
        incluir.params()[7].setAsInteger(1);
    }

    TKavuIBDatabase db;
    TKavuIBTransaction tr;
    TKavuIBQuery saida{"Qry_SaidaEstoque"};
    TKavuIBQuery incluir{"Qry_IncluirSaida"};
};

// Uses the steady clock, which adjustments of the system time do not disturb.
double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double componentsOneTransaction(int iterations)
{
    test::TestDatabase fresh;
    // The product that assign() refers to as 1001 has to exist before the statements run.
    fresh.execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES (1001, 1000000, 'PARAFUSO')");
    Components c(fresh);
    c.assign(0); // one warm-up run prepares both statements
    c.tr.StartTransaction();
    c.saida.ExecSQL();
    c.incluir.ExecSQL();
    c.tr.Commit();

    // The clock starts after the warm-up, so preparing is left out, while the final commit is
    // included.
    const auto start = std::chrono::steady_clock::now();
    c.tr.setActive(false);
    c.tr.StartTransaction();
    for (int i = 0; i < iterations; ++i) {
        c.saida.close();
        c.assign(i);
        c.saida.ExecSQL();
        c.incluir.close();
        c.incluir.ExecSQL();
    }
    c.tr.Commit();
    return seconds(start);
}

// Each statement gets a transaction of its own, so 1000 iterations make 2000 commits. There is no
// warm-up run here: the first executions fall inside the measured time.
double componentsCommitEach(int iterations)
{
    test::TestDatabase fresh;
    fresh.execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES (1001, 1000000, 'PARAFUSO')");
    Components c(fresh);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
        c.assign(i);
        for (TKavuIBQuery *q : {&c.saida, &c.incluir}) {
            c.tr.setActive(false);
            c.tr.StartTransaction();
            q->close();
            q->ExecSQL();
            c.tr.Commit();
        }
    }
    return seconds(start);
}

} // namespace

int main(int argc, char **argv)
{
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 1000;
    try {
        // Each of the three measurements works on a new database, so that rows inserted by one do
        // not weigh on the next.
        test::TestDatabase fresh;
        const bench::PlainLoopTiming plain =
            bench::runPlainFirebirdLoop(fresh.path(), fresh.user(), fresh.password(), iterations);
        const double components = componentsOneTransaction(iterations);
        const double commitEach = componentsCommitEach(iterations);

        std::printf("%d x (Qry_SaidaEstoque + Qry_IncluirSaida), embedded Firebird\n", iterations);
        std::printf("  plain libfbclient, prepared, one transaction : %8.1f ms\n", plain.seconds * 1e3);
        // The plain loop is the base of the first ratio; the last line compares the two component
        // runs with each other instead.
        std::printf("  TKavuIBQuery, one transaction               : %8.1f ms  ratio %.2f (target <= 1.5)\n",
                    components * 1e3, components / plain.seconds);
        std::printf("  TKavuIBQuery, commit after every statement  : %8.1f ms  %.1fx slower than one transaction\n",
                    commitEach * 1e3, commitEach / components);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "statements_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
