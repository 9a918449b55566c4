// What becomes of a request's transaction and attachment through the real
// zabros-gateway in front of the private Firebird server, read back from the
// server's monitoring tables: cancels leave nothing behind, deadlines hold
// for whole batches and at the stop, SELECTs that may write run in a write
// transaction, and transaction control is refused.

#include "GatewayProcess.h"
#include "RawHttp.h"

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "dataaccess/FormBody.h"

#include "support/FirebirdServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zabros::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Runs until cancelled: hundreds of rows to the fourth power.
const char *kRunaway = "SELECT COUNT(*) FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D";

struct Login {
    std::string user;
    std::string password;
};

/// A user of its own for each test, so that the server's monitoring tables
/// show the gateway's attachments for it and nothing else.
Login makeUser(const std::string &database, const std::string &name)
{
    FirebirdServer &fb = FirebirdServer::shared();
    Login login{name, "s3nha-" + name};
    fb.createUser(login.user, login.password);
    fb.grantTables(database, login.user);
    return login;
}

std::string form(const Login &login, const std::vector<std::string> &statements, bool z = false)
{
    std::vector<std::string> fields = {std::string("z=") + (z ? "true" : "false"), "db=BASE", "u=" + login.user,
                                       "p=" + login.password};
    for (const std::string &q : statements)
        fields.push_back("q=" + q);
    return encodeFormBody(fields);
}

httplib::Result post(const GatewayProcess &gateway, const char *path, const std::string &body)
{
    httplib::Client c("127.0.0.1", gateway.port());
    // Far past any limit of the gateway's, and past what a body of a few
    // megabytes takes to go up on a machine loaded to its last core: a
    // request the gateway fails to end shows as a failed request, not as a
    // hung test.
    c.set_read_timeout(240, 0);
    return c.Post(path, body, kForm);
}

/// As SYSDBA, outside the gateway.
void execute(const std::string &database, const std::string &sql)
{
    FbAttachment admin = FbAttachment::attach(database, "SYSDBA", FirebirdServer::shared().sysdbaPassword());
    admin.executeImmediate(sql);
}

long long scalar(const std::string &database, const std::string &select)
{
    FbAttachment admin = FbAttachment::attach(database, "SYSDBA", FirebirdServer::shared().sysdbaPassword());
    FbTransaction tr(admin);
    FbStatement st(admin);
    st.prepare(tr, select);
    const DataPacket p = st.query(tr);
    tr.commit();
    return p.rows.at(0)[0].toInt64();
}

/// Asks again until `done` holds or `limit` has passed (a bound for a
/// broken build, not a time the test waits for); the last answer.
bool eventually(const std::function<bool()> &done, std::chrono::seconds limit = 60s)
{
    const Clock::time_point until = Clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(50ms);
    }
}

/// The batch of the attacks: an insert, `quick` statements that cost the
/// server next to nothing (so that most of their time is spent between
/// calls, where a cancel finds nothing to stop), a statement that runs
/// until cancelled, one more insert.
std::vector<std::string> quickThenRunaway(int quick)
{
    std::vector<std::string> batch = {"INSERT INTO GW_LOTE VALUES (1)"};
    for (int i = 0; i < quick; ++i)
        batch.push_back("UPDATE GW_LOTE SET N = " + std::to_string(i) + " WHERE 1 = 0");
    batch.push_back(std::string("INSERT INTO GW_LOTE SELECT -1 FROM RDB$DATABASE WHERE (") + kRunaway + ") > 0");
    batch.push_back("INSERT INTO GW_LOTE VALUES (-2)");
    return batch;
}

long long gaugeOf(const GatewayProcess &gateway, const std::string &name)
{
    httplib::Client c("127.0.0.1", gateway.port());
    auto res = c.Get("/metrics");
    if (!res)
        return -1;
    const std::size_t at = res->body.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::atoll(res->body.c_str() + at + name.size() + 2);
}

} // namespace

TEST(GatewayTransactions, CancelsLeaveNoAttachmentOrDescriptorBehind)
{
    FirebirdServer &fb = FirebirdServer::shared();
    const std::string db = fb.createDatabase(true);
    execute(db, "CREATE TABLE GW_LOTE (N INTEGER)");
    const Login login = makeUser(db, "GW_CANCELA");
    execute(db, "GRANT ALL ON GW_LOTE TO GW_CANCELA");
    GatewayProcess gateway("Threads=4\nStatementTimeout=3\nIdleTimeout=2\nMaxBodyBytes=4194304", "BASE=" + db);
    ASSERT_TRUE(gateway.started()) << gateway.output();
    auto quiet = [&] {
        return fb.activityOf(db, login.user).attachments == 0 && gaugeOf(gateway, "zabros_gateway_attachments_open") == 0;
    };

    // The baseline: a request served and one failed (the client library
    // opens its message file at its first error, once), their attachment
    // closed at its IdleTimeout.
    auto first = post(gateway, kSqlPath, form(login, {"SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1001"}));
    ASSERT_TRUE(first);
    ASSERT_NE(first->body.find("1001"), std::string::npos) << first->body;
    auto failed = post(gateway, kSqlPath, form(login, {"SELECT * FROM GW_NAO_EXISTE"}));
    ASSERT_TRUE(failed);
    ASSERT_NE(failed->body.find("GW_NAO_EXISTE"), std::string::npos) << failed->body;
    ASSERT_TRUE(eventually(quiet));
    const int descriptors = openDescriptors(gateway.pid());

    // Clients that give up while their statement runs...
    const std::string runaway = form(login, {kRunaway});
    for (int i = 0; i < 4; ++i) {
        const std::size_t logged = gateway.requestLog().size();
        {
            RawSocket raw(gateway.port());
            ASSERT_TRUE(raw.send(rawRequest("POST", kSqlPath,
                                            "Content-Type: " + std::string(kForm) +
                                                "\r\nContent-Length: " + std::to_string(runaway.size()) + "\r\n",
                                            runaway)));
            ASSERT_TRUE(eventually([&] { return fb.activityOf(db, login.user).runningStatements > 0; }));
        }
        ASSERT_TRUE(eventually([&] { return gateway.requestLog().size() > logged; }));
    }
    // ...statements and batches past their deadline, side by side...
    std::vector<std::thread> timeouts;
    std::atomic<int> timedOut{0};
    for (int i = 0; i < 4; ++i) {
        timeouts.emplace_back([&, i] {
            auto res = i % 2 ? post(gateway, kBatchPath, form(login, quickThenRunaway(500)))
                             : post(gateway, kSqlPath, runaway);
            if (res && res->status == 200 && res->body.find("StatementTimeout") != std::string::npos)
                ++timedOut;
        });
    }
    for (std::thread &t : timeouts)
        t.join();
    EXPECT_EQ(timedOut.load(), 4);
    // ...and the gateway still serves.
    auto after = post(gateway, kSqlPath, form(login, {"SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1002"}));
    ASSERT_TRUE(after);
    EXPECT_NE(after->body.find("1002"), std::string::npos) << after->body;

    // Every attachment is closed for real: on the server, in the gauge and in
    // the gateway's descriptors, within its IdleTimeout.
    EXPECT_TRUE(eventually(quiet)) << fb.activityOf(db, login.user).attachments << " attachments on the server, "
                                   << gaugeOf(gateway, "zabros_gateway_attachments_open") << " in the gauge";
    EXPECT_TRUE(eventually([&] { return openDescriptors(gateway.pid()) <= descriptors; }))
        << openDescriptors(gateway.pid()) << " descriptors, " << descriptors << " before";
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM GW_LOTE"), 0);
}

TEST(GatewayTransactions, ABatchStopsAtItsDeadlineAndIsRolledBack)
{
    FirebirdServer &fb = FirebirdServer::shared();
    const std::string db = fb.createDatabase(true);
    execute(db, "CREATE TABLE GW_LOTE (N INTEGER)");
    const Login login = makeUser(db, "GW_PRAZO");
    execute(db, "GRANT ALL ON GW_LOTE TO GW_PRAZO");
    GatewayProcess gateway("StatementTimeout=2\nMaxBodyBytes=8388608", "BASE=" + db);
    ASSERT_TRUE(gateway.started()) << gateway.output();

    // The deadline passes in the runaway, or among the quick statements,
    // where a single cancel is lost as often as not.
    for (const int quick : {0, 40000, 40000, 40000}) {
        const std::size_t logged = gateway.requestLog().size();
        auto res = post(gateway, kBatchPath, form(login, quickThenRunaway(quick)));
        ASSERT_TRUE(res) << quick << "\n" << gateway.requestLog() << gateway.output();
        EXPECT_EQ(res->status, 200) << quick;
        EXPECT_NE(res->body.find("Comando cancelado: passou do tempo limite de 2 s (StatementTimeout)."),
                  std::string::npos)
            << quick << ": " << res->body.substr(0, 300);
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM GW_LOTE"), 0) << quick;
        const std::string line = gateway.requestLogAfter(logged, 1);
        EXPECT_NE(line.find("error timeout"), std::string::npos) << line;
    }
    EXPECT_TRUE(eventually([&] { return fb.activityOf(db, login.user).runningStatements == 0; }));
}

TEST(GatewayTransactions, SigtermStopsABatchAndLeavesNothingRunningOnTheServer)
{
    FirebirdServer &fb = FirebirdServer::shared();
    const std::string db = fb.createDatabase(true);
    execute(db, "CREATE TABLE GW_LOTE (N INTEGER)");
    const Login login = makeUser(db, "GW_PARADA");
    execute(db, "GRANT ALL ON GW_LOTE TO GW_PARADA");
    GatewayProcess gateway("StopGrace=3\nStatementTimeout=600\nMaxBodyBytes=8388608", "BASE=" + db);
    ASSERT_TRUE(gateway.started()) << gateway.output();

    // The stop's cancel comes 2 s into the grace, among the quick statements.
    int status = 0;
    std::thread batch([&] {
        auto res = post(gateway, kBatchPath, form(login, quickThenRunaway(60000)));
        status = res ? res->status : -1;
    });
    // The monitoring tables wait for the busy attachment to report itself:
    // seconds, and on a loaded machine a minute or more.
    if (!eventually([&] { return fb.activityOf(db, login.user).activeTransactions > 0; }, 240s)) {
        ADD_FAILURE() << "the batch never began\n" << gateway.requestLog() << gateway.output();
        gateway.terminate();
        batch.join();
        return;
    }
    const Clock::time_point sent = Clock::now();
    EXPECT_EQ(gateway.terminate(), 0);
    const double took = std::chrono::duration<double>(Clock::now() - sent).count();
    batch.join();

    EXPECT_EQ(status, 503);
    // Within the grace by the gateway's own clock (with room for a loaded
    // machine, whose exit and leak check come on top), not after the
    // statement's 600 s.
    EXPECT_LT(took, 3.0 + 10.0);
    // Stopped either way: whether the cancelled batch had ended by the exit
    // depends on how busy the server was, and either way it is rolled back.
    EXPECT_NE(gateway.requestLog().find(" stopped"), std::string::npos) << gateway.requestLog();
    // The gateway is gone, and so is everything it ran.
    EXPECT_TRUE(eventually([&] { return fb.activityOf(db, login.user).attachments == 0; }))
        << fb.activityOf(db, login.user).runningStatements << " statements still running";
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM GW_LOTE"), 0);
}

TEST(GatewayTransactions, AFailingCommitAfterTheAnswerIsRolledBack)
{
    FirebirdServer &fb = FirebirdServer::shared();
    const std::string db = fb.createDatabase(true);
    const Login login = makeUser(db, "GW_GATILHO");
    execute(db, "CREATE TABLE GW_COMMITS (N BIGINT)");
    execute(db, "GRANT ALL ON GW_COMMITS TO GW_GATILHO");
    // Every commit of that user fails, after its write.
    execute(db, "CREATE EXCEPTION GW_RECUSADO 'commit refused'");
    execute(db, "CREATE TRIGGER GW_AO_CONFIRMAR ON TRANSACTION COMMIT AS BEGIN "
                "IF (CURRENT_USER = 'GW_GATILHO') THEN BEGIN INSERT INTO GW_COMMITS VALUES (CURRENT_TRANSACTION); "
                "EXCEPTION GW_RECUSADO; END END");
    GatewayProcess gateway("", "BASE=" + db);
    ASSERT_TRUE(gateway.started()) << gateway.output();

    for (int i = 0; i < 10; ++i) {
        const std::string code = std::to_string(1001 + i);
        auto res = post(gateway, kSqlPath, form(login, {"SELECT CODIGO FROM PRODUTOS WHERE CODIGO = " + code}));
        ASSERT_TRUE(res);
        EXPECT_NE(res->body.find(code), std::string::npos) << res->body;
    }
    // No transaction is left open to hold back the database's garbage
    // collection, and the attachment goes on serving (no new one per request).
    EXPECT_TRUE(eventually([&] { return fb.activityOf(db, login.user).activeTransactions == 0; }))
        << fb.activityOf(db, login.user).activeTransactions << " transactions open";
    EXPECT_LE(fb.activityOf(db, login.user).attachments, 2);
    EXPECT_EQ(gaugeOf(gateway, "zabros_gateway_attachments_open"), fb.activityOf(db, login.user).attachments);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM GW_COMMITS"), 0); // each rolled back
}

TEST(GatewayTransactions, SelectsThatMayWriteWriteExactlyOnce)
{
    FirebirdServer &fb = FirebirdServer::shared();
    const std::string db = fb.createDatabase(true);
    const Login login = makeUser(db, "GW_ESCRITOR");
    for (const char *ddl : {
             "CREATE TABLE GW_ESCRITAS (K INTEGER, N BIGINT)",
             "CREATE SEQUENCE GW_NUMEROS",
             // A write whose failure is swallowed: read-only, it answers -1 and writes nothing.
             "CREATE PROCEDURE GW_GUARDADA RETURNS (N INTEGER) AS BEGIN N = 1; "
             "BEGIN INSERT INTO GW_ESCRITAS VALUES (1, 1); WHEN ANY DO N = -1; END SUSPEND; END",
             "CREATE VIEW GW_VISTA AS SELECT N FROM GW_GUARDADA",
             // A sequence then a write: tried read-only first, the sequence moves twice.
             "CREATE PROCEDURE GW_NUMERADA RETURNS (N BIGINT) AS BEGIN N = GEN_ID(GW_NUMEROS, 1); "
             "INSERT INTO GW_ESCRITAS VALUES (3, :N); SUSPEND; END",
             "CREATE FUNCTION GW_GRAVA RETURNS INTEGER AS BEGIN "
             "BEGIN INSERT INTO GW_ESCRITAS VALUES (4, 1); WHEN ANY DO RETURN -1; END RETURN 1; END",
             // A session counter then a write.
             "CREATE PROCEDURE GW_SESSAO RETURNS (N INTEGER) AS BEGIN "
             "N = COALESCE(CAST(RDB$GET_CONTEXT('USER_SESSION', 'GW_N') AS INTEGER), 0) + 1; "
             "RDB$SET_CONTEXT('USER_SESSION', 'GW_N', N); INSERT INTO GW_ESCRITAS VALUES (5, :N); SUSPEND; END",
         })
        execute(db, ddl);
    for (const char *grant : {"GRANT ALL ON GW_ESCRITAS TO GW_ESCRITOR", "GRANT USAGE ON SEQUENCE GW_NUMEROS TO GW_ESCRITOR",
                              "GRANT EXECUTE ON PROCEDURE GW_GUARDADA TO GW_ESCRITOR",
                              "GRANT EXECUTE ON PROCEDURE GW_NUMERADA TO GW_ESCRITOR",
                              "GRANT EXECUTE ON PROCEDURE GW_SESSAO TO GW_ESCRITOR",
                              "GRANT EXECUTE ON FUNCTION GW_GRAVA TO GW_ESCRITOR", "GRANT ALL ON GW_VISTA TO GW_ESCRITOR",
                              "GRANT EXECUTE ON PROCEDURE GW_GUARDADA TO VIEW GW_VISTA",
                              "GRANT ALL ON GW_ESCRITAS TO PROCEDURE GW_GUARDADA",
                              "GRANT ALL ON GW_ESCRITAS TO PROCEDURE GW_NUMERADA",
                              "GRANT ALL ON GW_ESCRITAS TO PROCEDURE GW_SESSAO",
                              "GRANT USAGE ON SEQUENCE GW_NUMEROS TO PROCEDURE GW_NUMERADA",
                              "GRANT ALL ON GW_ESCRITAS TO FUNCTION GW_GRAVA"})
        execute(db, grant);
    GatewayProcess gateway("", "BASE=" + db);
    ASSERT_TRUE(gateway.started()) << gateway.output();

    const struct {
        const char *select;
        int key;              ///< of its rows in GW_ESCRITAS
        const char *answered; ///< in the XML answer of each request
    } cases[] = {
        {"SELECT N FROM GW_GUARDADA", 1, "N=\"1\""},
        {"SELECT N FROM GW_VISTA", 1, "N=\"1\""},
        {"SELECT N FROM GW_NUMERADA", 3, nullptr},
        {"SELECT GW_GRAVA() AS N FROM RDB$DATABASE", 4, "N=\"1\""},
        {"select  n from GW_SESSAO", 5, nullptr},
    };
    for (const auto &c : cases) {
        const long long before = scalar(db, "SELECT COUNT(*) FROM GW_ESCRITAS WHERE K = " + std::to_string(c.key));
        const long long sequence = scalar(db, "SELECT GEN_ID(GW_NUMEROS, 0) FROM RDB$DATABASE");
        for (int i = 0; i < 2; ++i) {
            auto res = post(gateway, kSqlPath, form(login, {c.select}));
            ASSERT_TRUE(res) << c.select;
            ASSERT_EQ(res->status, 200) << c.select;
            EXPECT_EQ(res->body.find("Quor.Net"), std::string::npos) << c.select << ": " << res->body;
            if (c.answered) {
                EXPECT_NE(res->body.find(c.answered), std::string::npos) << c.select << ": " << res->body;
            }
        }
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM GW_ESCRITAS WHERE K = " + std::to_string(c.key)), before + 2)
            << c.select;
        if (c.key == 3) {
            EXPECT_EQ(scalar(db, "SELECT GEN_ID(GW_NUMEROS, 0) FROM RDB$DATABASE"), sequence + 2) << c.select;
        }
    }
    // Every value the sequence gave was written: none was spent on a try.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM GW_ESCRITAS WHERE K = 3 AND N NOT IN (1, 2)"), 0);
}

TEST(GatewayTransactions, ASelectIsReadAsFirebirdReadsIt)
{
    FirebirdServer &fb = FirebirdServer::shared();
    const std::string db = fb.createDatabase(true);
    const Login login = makeUser(db, "GW_LEXICO");
    // Each function writes a row and marks its transaction, whose commit
    // then fails: a SELECT answered before its commit would be answered
    // with rows while its write is lost.
    const auto writing = [](const std::string &name, int key) {
        return "CREATE FUNCTION " + name + " (X VARCHAR(10) = 'x') RETURNS VARCHAR(10) AS BEGIN "
               "INSERT INTO GW_ESCRITAS VALUES (" + std::to_string(key) + "); "
               "RDB$SET_CONTEXT('USER_TRANSACTION', 'GW_ESCREVEU', '1'); RETURN X; END";
    };
    for (const std::string &ddl : {
             std::string("CREATE TABLE GW_ESCRITAS (K INTEGER)"),
             std::string("CREATE EXCEPTION GW_RECUSADO 'commit refused'"),
             std::string("CREATE TRIGGER GW_AO_CONFIRMAR ON TRANSACTION COMMIT AS BEGIN "
                         "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'GW_ESCREVEU') = '1') THEN EXCEPTION GW_RECUSADO; END"),
             writing("GW_GRAVA", 1),
             writing("REVERSE", 2),  // takes the built-in's place
             writing("GW{GRAVA}", 3), // braces are letters to Firebird
         })
        execute(db, ddl);
    for (const char *grant : {"GRANT ALL ON GW_ESCRITAS TO GW_LEXICO", "GRANT EXECUTE ON FUNCTION GW_GRAVA TO GW_LEXICO",
                              "GRANT EXECUTE ON FUNCTION REVERSE TO GW_LEXICO",
                              "GRANT EXECUTE ON FUNCTION GW{GRAVA} TO GW_LEXICO",
                              "GRANT ALL ON GW_ESCRITAS TO FUNCTION GW_GRAVA", "GRANT ALL ON GW_ESCRITAS TO FUNCTION REVERSE",
                              "GRANT ALL ON GW_ESCRITAS TO FUNCTION GW{GRAVA}"})
        execute(db, grant);
    GatewayProcess gateway("", "BASE=" + db);
    ASSERT_TRUE(gateway.started()) << gateway.output();

    for (const char *select : {
             "SELECT 1 AS N --\r, GW_GRAVA() AS M\nFROM RDB$DATABASE",
             "SELECT 1 AS N /* -- */ --\r, GW_GRAVA() AS M FROM RDB$DATABASE",
             "SELECT REVERSE('abc') AS N FROM RDB$DATABASE",
             "SELECT GW{GRAVA}() AS N FROM RDB$DATABASE",
         }) {
        auto res = post(gateway, kSqlPath, form(login, {select}));
        ASSERT_TRUE(res) << select;
        // The commit failed before the answer: the answer says so.
        EXPECT_NE(res->body.find("commit refused"), std::string::npos) << select << ": " << res->body;
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM GW_ESCRITAS"), 0) << select;
    }
    // Built-ins that no function of the database replaces are still plain reads.
    auto builtIn = post(gateway, kSqlPath, form(login, {"SELECT ABS(-2) AS N, UPPER('abc') AS M FROM RDB$DATABASE"}));
    ASSERT_TRUE(builtIn);
    EXPECT_NE(builtIn->body.find("N=\"2\""), std::string::npos) << builtIn->body;
}

TEST(GatewayTransactions, WhatAPlanSaidHoldsForSelectsOfItsShapeOnly)
{
    FirebirdServer &fb = FirebirdServer::shared();
    const std::string db = fb.createDatabase(true);
    const Login login = makeUser(db, "GW_FORMAS");
    for (const char *ddl : {
             "CREATE TABLE GW_TABELA (N INTEGER)",
             "INSERT INTO GW_TABELA VALUES (1)",
             "INSERT INTO GW_TABELA VALUES (2)",
             "CREATE TABLE GW_ESCRITAS (T BIGINT)",
             "CREATE PROCEDURE GW_ESCREVE RETURNS (N INTEGER) AS BEGIN "
             "INSERT INTO GW_ESCRITAS VALUES (CURRENT_TRANSACTION); N = 1; SUSPEND; N = 2; SUSPEND; END",
             "CREATE VIEW GW_VISTA AS SELECT N FROM GW_ESCREVE",
             // A commit after a write through the view fails: only an answer
             // sent after the commit can tell.
             "CREATE EXCEPTION GW_RECUSADO 'commit refused'",
             "CREATE TRIGGER GW_AO_CONFIRMAR ON TRANSACTION COMMIT AS BEGIN "
             "IF (EXISTS (SELECT 1 FROM GW_ESCRITAS WHERE T = CURRENT_TRANSACTION)) THEN EXCEPTION GW_RECUSADO; END",
             "GRANT SELECT ON GW_TABELA TO GW_FORMAS",
             "GRANT SELECT ON GW_VISTA TO GW_FORMAS",
             "GRANT SELECT ON GW_ESCRITAS TO GW_FORMAS",
             "GRANT EXECUTE ON PROCEDURE GW_ESCREVE TO VIEW GW_VISTA",
             "GRANT ALL ON GW_ESCRITAS TO PROCEDURE GW_ESCREVE",
             "GRANT SELECT ON GW_ESCRITAS TO TRIGGER GW_AO_CONFIRMAR",
         })
        execute(db, ddl);
    GatewayProcess gateway("", "BASE=" + db);
    ASSERT_TRUE(gateway.started()) << gateway.output();

    // The table's lookup and the view's differ in one name: the view's is
    // answered after its commit, the first time (its plan asked for) and
    // the second (its shape known), and so is the table's second lookup.
    for (const char *n : {"1", "2"}) {
        auto table = post(gateway, kSqlPath, form(login, {std::string("SELECT N FROM GW_TABELA WHERE N = ") + n}));
        ASSERT_TRUE(table);
        EXPECT_NE(table->body.find(std::string("N=\"") + n + "\""), std::string::npos) << table->body;
        auto view = post(gateway, kSqlPath, form(login, {std::string("SELECT N FROM GW_VISTA WHERE N = ") + n}));
        ASSERT_TRUE(view);
        EXPECT_NE(view->body.find("Quor.Net"), std::string::npos) << n << ": " << view->body;
        EXPECT_NE(view->body.find("GW_RECUSADO"), std::string::npos) << n << ": " << view->body;
    }
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM GW_ESCRITAS"), 0);
}

TEST(GatewayTransactions, TransactionControlIsRefusedBeforeAnythingRuns)
{
    FirebirdServer &fb = FirebirdServer::shared();
    const std::string db = fb.createDatabase(true);
    execute(db, "CREATE TABLE GW_LOTE (N INTEGER)");
    const Login login = makeUser(db, "GW_CONTROLE");
    execute(db, "GRANT ALL ON GW_LOTE TO GW_CONTROLE");
    GatewayProcess gateway("", "BASE=" + db);
    ASSERT_TRUE(gateway.started()) << gateway.output();

    for (const char *control : {
             "COMMIT",
             "commit work",
             "COMMIT RETAIN",
             "ROLLBACK",
             "ROLLBACK RETAIN",
             "SET TRANSACTION READ COMMITTED",
             "SAVEPOINT GW_PONTO",
             "RELEASE SAVEPOINT GW_PONTO",
             "ROLLBACK TO SAVEPOINT GW_PONTO",
             "/* antes */ -- e mais\n  Commit",
             "EXECUTE BLOCK AS BEGIN IN AUTONOMOUS TRANSACTION DO INSERT INTO GW_LOTE VALUES (2); END",
             // A bare CR ends the comment for Firebird.
             "EXECUTE BLOCK AS BEGIN --\rIN AUTONOMOUS TRANSACTION DO INSERT INTO GW_LOTE VALUES (2); END",
         }) {
        // In a batch, between two writes: nothing of it is written.
        auto batch = post(gateway, kBatchPath,
                          form(login, {"INSERT INTO GW_LOTE VALUES (1)", control, "INSERT INTO GW_LOTE VALUES (3)"}));
        ASSERT_TRUE(batch) << control;
        EXPECT_EQ(batch->status, 200) << control;
        EXPECT_NE(batch->body.find("Comando de controle de transação recusado"), std::string::npos)
            << control << ": " << batch->body;
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM GW_LOTE"), 0) << control;
        // Alone on /sql, the same.
        auto alone = post(gateway, kSqlPath, form(login, {control}));
        ASSERT_TRUE(alone) << control;
        EXPECT_NE(alone->body.find("Comando de controle de transação recusado"), std::string::npos)
            << control << ": " << alone->body;
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM GW_LOTE"), 0) << control;
    }
    // What is not transaction control still runs.
    auto ok = post(gateway, kBatchPath,
                   form(login, {"INSERT INTO GW_LOTE VALUES (1)", "UPDATE GW_LOTE SET N = 2 WHERE N = 1"}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, "OK 2");
}

} // namespace zabros::test
