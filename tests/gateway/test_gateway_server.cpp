/*
 * Starts real gateway processes and checks them from the client's side, with the dataset and
 * database components as well as with plain HTTP and raw sockets. The GatewayTest cases share one
 * database and one gateway, so changed rows, pooled attachments and log lines of one test are
 * still there for the next. Tests of limits, shutdown, configuration and HTTPS start a gateway of
 * their own, since they need other settings or stop the process. The ModuleLogin test puts a small
 * local server in the gateway's place to choose the exact answer the component reads.
 */
#include "GatewayProcess.h"
#include "RawHttp.h"

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "dataaccess/FormBody.h"
#include "dataaccess/HttpClient.h"
#include "dataaccess/TKavuIBDatabase.h"
#include "dataaccess/TQuorAppDataSet.h"
#include "dataaccess/TextRoutines.h"
#include "platform/CompactDataPacket.h"

#include "support/FirebirdServer.h"
#include "support/LocalHttpServer.h"
#include "support/RecordingDialogs.h"
#include "support/SelfSignedCertificate.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zabros::test {

namespace {

/// One database on the private server and one gateway in front of it for
/// the whole suite; tests that change rows use rows of their own.
class GatewayTest : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite. The order matters: the grants need the
    // database and the user, and the gateway's configuration needs the database's path.
    static void SetUpTestSuite()
    {
        FirebirdServer &fb = FirebirdServer::shared();
        s_database = new std::string(fb.createDatabase(true));
        // The password contains & and =, so a login with it works only if the client encodes the
        // field and the gateway decodes it.
        fb.createUser("GW_VENDEDOR", "v3nd&dor=1");
        fb.grantTables(*s_database, "GW_VENDEDOR");
        s_gateway = new GatewayProcess("Threads=8\nMaxBodyBytes=65536", "BASE=" + *s_database);
    }
    // Runs once, after the last test. The gateway goes before the path of its database, and both
    // pointers return to null so that neither dangles.
    static void TearDownTestSuite()
    {
        delete s_gateway;
        s_gateway = nullptr;
        delete s_database;
        s_database = nullptr;
    }

    // A fatal failure in SetUp keeps the test body from running, so a gateway that did not start
    // shows its own output here instead of a connection error in each test.
    void SetUp() override { ASSERT_TRUE(s_gateway->started()) << s_gateway->output(); }

    static GatewayProcess &gateway() { return *s_gateway; }
    static const std::string &sysdbaPassword() { return FirebirdServer::shared().sysdbaPassword(); }

    /// A dataset pointed at the suite's gateway as SYSDBA.
    static std::unique_ptr<TQuorAppDataSet> dataSet(bool compressed = false)
    {
        // Every call builds a new dataset and only reads the shared gateway, which lets the
        // threads of ServesConcurrentClients call it side by side.
        auto ds = std::make_unique<TQuorAppDataSet>("Qry_Produtos");
        ds->URL = gateway().url();
        ds->DataBaseName = "BASE";
        ds->User = "SYSDBA";
        ds->Password = sysdbaPassword();
        ds->Compressed = compressed;
        return ds;
    }

    static std::string post(const std::string &path, const std::vector<std::string> &fields)
    {
        // Goes round the dataset, so a test sees the answer's body as it was sent. Entries are
        // "name=value" with the value still unencoded.
        HttpClient http;
        return http.post(gateway().url() + path, encodeFormBody(fields));
    }

    // Both are valid only between SetUpTestSuite and TearDownTestSuite.
    static std::string *s_database;
    static GatewayProcess *s_gateway;
};

std::string *GatewayTest::s_database = nullptr;
GatewayProcess *GatewayTest::s_gateway = nullptr;

// XCODIGO has to be added to the dataset's parameters before Execute.
const char *kLookup = "SELECT CODIGO, CODIGO_REFERENCIA, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR\r\n"
                      "FROM PRODUTOS WHERE CODIGO = :XCODIGO\r\n";

} // namespace

TEST_F(GatewayTest, PlainSelectLoadsTheRows)
{
    auto ds = dataSet();
    ds->params().add("XCODIGO").setAsInteger(1001);
    ds->Execute(kLookup, false);
    ASSERT_TRUE(ds->active());
    ASSERT_EQ(ds->recordCount(), 1);
    EXPECT_EQ(ds->fieldByName("CODIGO").asInteger(), 1001);
    EXPECT_EQ(ds->fieldByName("ESTOQUE_ATUAL").asInteger(), 350);
    // The accented letters make this a check of the character set as well: a wrong conversion
    // between database and dataset would keep the row but change the text.
    EXPECT_EQ(ds->fieldByName("NOME").asString(), "PARAFUSO CABEÇA CHATA 4X40");
    EXPECT_EQ(ds->fieldByName("TIPO").asString(), "FIXAÇÃO");
}

TEST_F(GatewayTest, CompressedSelectGetsTheSameRowsThroughZlib)
{
    // Without the ORDER BY the two requests could return the same rows in different orders, and
    // comparing the packets would fail for no good reason.
    const std::string all = "SELECT * FROM PRODUTOS ORDER BY CODIGO";
    auto plain = dataSet(false);
    plain->Execute(all, false);
    auto compressed = dataSet(true);
    compressed->Execute(all, false);
    ASSERT_TRUE(compressed->active());
    // Guards the comparison below, which two empty results would pass too.
    EXPECT_GT(compressed->recordCount(), 10);
    EXPECT_EQ(compressed->data(), plain->data());

    // The answer really is zlib of the compact packet.
    const std::string answer = post(kSqlPath, {"z=true", "db=BASE", "u=SYSDBA", "p=" + sysdbaPassword(), "q=" + all});
    std::istringstream received(answer);
    std::stringstream inflated;
    DecompressStream(received, inflated);
    EXPECT_EQ(CompactDataPacket::read(inflated.str()), plain->data());
}

TEST_F(GatewayTest, OtherStatementsRunInATransactionOfTheirOwn)
{
    auto ds = dataSet();
    // Sets the stock to 77 and the name. The next request sets the stock to 78 on two rows, hence
    // "OK 2", and leaves the name alone. Reading back 78 together with the new name therefore
    // shows that both updates were committed, since another transaction sees only committed
    // changes.
    ds->Execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 77, NOME = 'AÇÚCAR ÀS 5' WHERE CODIGO = 1030", false);
    EXPECT_FALSE(ds->active());
    EXPECT_EQ(post(kSqlPath, {"z=false", "db=BASE", "u=SYSDBA", "p=" + sysdbaPassword(),
                              "q=UPDATE PRODUTOS SET ESTOQUE_ATUAL = 78 WHERE CODIGO IN (1029, 1030)"}),
              "OK 2");

    auto check = dataSet();
    check->Execute("SELECT ESTOQUE_ATUAL, NOME FROM PRODUTOS WHERE CODIGO = 1030", false);
    ASSERT_EQ(check->recordCount(), 1);
    EXPECT_EQ(check->fieldByName("ESTOQUE_ATUAL").asInteger(), 78);
    EXPECT_EQ(check->fieldByName("NOME").asString(), "AÇÚCAR ÀS 5");
}

TEST_F(GatewayTest, SelectsThatWriteOrLockWorkAndWriteOnce)
{
    // A SELECT that cannot write is answered before its snapshot ends;
    // these are the ones that must be committed first.
    {
        // Lives in a block of its own, so this attachment is out of scope before the gateway's
        // first request.
        FbAttachment admin = FbAttachment::attach(*s_database, "SYSDBA", sysdbaPassword());
        admin.executeImmediate("CREATE TABLE GW_GRAVADOS (N INTEGER)");
        admin.executeImmediate("CREATE SEQUENCE GW_CONTADOR");
        admin.executeImmediate("CREATE PROCEDURE GW_GRAVA RETURNS (N INTEGER) AS BEGIN "
                               "INSERT INTO GW_GRAVADOS VALUES (1); "
                               "SELECT COUNT(*) FROM GW_GRAVADOS INTO :N; SUSPEND; END");
    }
    // The order of the cases counts. The procedure inserts a row and returns the count: 1, then 2
    // if the first insert was committed. The third case must still find 2; a statement run twice
    // in a request would have left more. The sequence works the same way, and as its steps are not
    // undone by a rollback, 2 on the second call also means that nothing ran it an extra time.
    const struct {
        const char *select;
        std::int64_t expected;
    } cases[] = {
        {"SELECT N FROM GW_GRAVA", 1}, // a selectable procedure that writes
        {"SELECT N FROM GW_GRAVA", 2}, // its row written once per request
        {"SELECT COUNT(*) FROM GW_GRAVADOS", 2},
        {"SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1002 WITH LOCK", 1002},
        {"SELECT GEN_ID(GW_CONTADOR, 1) FROM RDB$DATABASE", 1},
        {"SELECT GEN_ID(GW_CONTADOR, 1) FROM RDB$DATABASE", 2},
    };
    for (const auto &c : cases) {
        auto ds = dataSet();
        ASSERT_NO_THROW(ds->Execute(c.select, false)) << c.select;
        ASSERT_EQ(ds->recordCount(), 1) << c.select;
        // Read by position, because the column's name differs from case to case.
        EXPECT_EQ(ds->data().rows[0][0].toInt64(), c.expected) << c.select;
    }
}

TEST_F(GatewayTest, LookupsReadInSnapshotsThatSeeEveryRow)
{
    // Firebird 3 now and then misses a row that others update and commit
    // meanwhile, several times as often in a read-only snapshot
    // (bench/snapshot_reads counts them): a lookup answered before its
    // commit reads in a read-write one.
    auto ds = dataSet();
    // The query looks up its own transaction in the monitoring table, so it reports the very
    // settings the gateway chose for this lookup. It must therefore be a plain SELECT like any
    // other lookup.
    ASSERT_NO_THROW(ds->Execute("SELECT MON$READ_ONLY AS SOMENTE_LEITURA, MON$ISOLATION_MODE AS ISOLAMENTO FROM MON$TRANSACTIONS "
                                "WHERE MON$TRANSACTION_ID = CURRENT_TRANSACTION",
                                false));
    ASSERT_EQ(ds->recordCount(), 1);
    EXPECT_EQ(ds->data().rows[0][0].toInt64(), 0) << "a read-only snapshot";
    EXPECT_EQ(ds->data().rows[0][1].toInt64(), 1) << "not a snapshot (concurrency)";
}

TEST_F(GatewayTest, BackToBackLookupsShareAnAttachmentAndLeaveNoTransactionOpen)
{
    // A lookup is answered before its snapshot ends; the next one, sent at
    // once, waits for that attachment rather than opening another. Sent in
    // one write on one connection, each request is read the moment the one
    // before it is answered.
    auto lookupBy = [](int i) {
        // The codes run from 1001 to 1010 and start again, so the 30 requests read ten rows three
        // times and neighbouring requests have different texts.
        return encodeFormBody({"z=false", "db=BASE", "u=GW_VENDEDOR", "p=v3nd&dor=1",
                               "q=SELECT CODIGO FROM PRODUTOS WHERE CODIGO = " + std::to_string(1001 + i % 10)});
    };
    std::string requests;
    for (int i = 0; i < 30; ++i) {
        const std::string body = lookupBy(i);
        // The length must be exact and in bytes: the next request follows directly in the same
        // stream, and a wrong count would make the server look for its first line in the wrong
        // place.
        requests += rawRequest("POST", kSqlPath,
                               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n",
                               body);
    }
    RawSocket raw(gateway().port());
    ASSERT_TRUE(raw.send(requests));
    raw.readAnswers(30, std::chrono::seconds(60));
    const std::vector<RawAnswer> answers = answersIn(raw.received());
    // Checked before the loop, which would otherwise pass quietly over answers that never came.
    ASSERT_EQ(answers.size(), 30u);
    for (const RawAnswer &a : answers) {
        EXPECT_EQ(a.status, 200);
        EXPECT_NE(a.body.find("<ROW "), std::string::npos) << a.body;
    }
    // And as the module sends them, a connection each.
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(post(kSqlPath, {"z=false", "db=BASE", "u=GW_VENDEDOR", "p=v3nd&dor=1",
                                  "q=SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1001"})
                      .find("<ROW "),
                  std::string::npos);

    FbAttachment admin = FbAttachment::attach(*s_database, "SYSDBA", sysdbaPassword());
    auto count = [&](const std::string &select) {
        // Each count needs a new transaction. Firebird fixes what the monitoring tables show at
        // their first use in a transaction, so a single one would give the waiting loop below the
        // same number for ever.
        FbTransaction tr(admin);
        FbStatement st(admin);
        st.prepare(tr, select);
        const DataPacket rows = st.query(tr);
        tr.commit();
        return rows.rows.at(0)[0].toInt64();
    };
    // One attachment has served all 40 requests, the 30 sent together and the 10 on connections of
    // their own. The count goes by user, so it holds only while no test before this one leaves
    // another GW_VENDEDOR attachment open; the administrator's own is under SYSDBA.
    const auto attachments = count("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$USER = 'GW_VENDEDOR'");
    EXPECT_EQ(attachments, 1);
    const std::string open = "SELECT COUNT(*) FROM MON$TRANSACTIONS t JOIN MON$ATTACHMENTS a "
                             "ON a.MON$ATTACHMENT_ID = t.MON$ATTACHMENT_ID WHERE a.MON$USER = 'GW_VENDEDOR'";
    // The read-only snapshots end just after their answers (the limit only
    // ends a wait that has failed).
    std::int64_t left = count(open);
    // 3000 rounds of 20 ms make a limit of at least one minute; the loop ends as soon as the count
    // is zero.
    for (int i = 0; i < 3000 && left > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = count(open);
    }
    EXPECT_EQ(left, 0);
}

TEST_F(GatewayTest, FailedStatementRaisesTheEngineMessage)
{
    auto ds = dataSet();
    // A try block instead of EXPECT_THROW, because the message has to be read: it must name the
    // missing table, which shows that the engine's own text came through.
    try {
        ds->Execute("SELECT * FROM NAO_EXISTE", false);
        ADD_FAILURE() << "no error";
    } catch (const GatewayError &e) {
        EXPECT_NE(std::string(e.what()).find("NAO_EXISTE"), std::string::npos) << e.what();
    }
    // A failed Execute leaves no rows open, and the same dataset can be used for the next
    // statement.
    EXPECT_FALSE(ds->active());

    // A refused UPDATE (a NOT NULL column) stops the caller as well.
    try {
        // The engine refuses the change, so row 1001 keeps its code for the other tests that look
        // it up.
        ds->Execute("UPDATE PRODUTOS SET CODIGO = NULL WHERE CODIGO = 1001", false);
        ADD_FAILURE() << "no error";
    } catch (const GatewayError &e) {
        EXPECT_NE(std::string(e.what()).find("validation error for column"), std::string::npos) << e.what();
    }

    // Compressed, the failure is an HTTP status.
    auto compressed = dataSet(true);
    // The same statement raises another type here. Uncompressed, the failure comes as a page the
    // dataset turns into GatewayError; compressed, it is known by the status alone and no message
    // is checked.
    try {
        compressed->Execute("SELECT * FROM NAO_EXISTE", false);
        ADD_FAILURE() << "no error";
    } catch (const HttpError &e) {
        EXPECT_EQ(e.status(), 500);
    }
}

TEST_F(GatewayTest, ErrorPageCarriesTheMessageBetweenTheMarkers)
{
    const std::string page = post(kSqlPath, {"z=false", "db=BASE", "u=SYSDBA", "p=" + sysdbaPassword(),
                                             "q=SELECT <b> FROM NAO_EXISTE"});
    EXPECT_NE(page.find("<TITLE>Quor.Net</TITLE>"), std::string::npos);
    // Uses the client's own extraction, so the page is tested against the code that has to read it
    // and not against a copy of its layout.
    const std::string message = TQuorAppDataSet::ExtractServerMessage(page);
    EXPECT_NE(message.find("Dynamic SQL Error"), std::string::npos) << page;
    // Markup in the engine's text cannot end the message early.
    EXPECT_EQ(message.find("<b>"), std::string::npos) << message;
}

TEST_F(GatewayTest, UnknownDatabaseAndWrongPasswordGetNoRows)
{
    // Each case has one thing wrong. The first two carry the right password, so only the database
    // can be the reason, and the second names the very file that BASE stands for: a path is
    // refused even when it leads to a listed database.
    const struct {
        const char *what;
        std::string db;
        std::string user;
        std::string password;
    } cases[] = {
        {"database not on the list", "OUTRA", "SYSDBA", sysdbaPassword()},
        {"a path instead of a name", *s_database, "SYSDBA", sysdbaPassword()},
        {"wrong password", "BASE", "SYSDBA", "errada"},
        {"no password", "BASE", "SYSDBA", ""},
        {"unknown user", "BASE", "NINGUEM", "x"},
    };
    for (const auto &c : cases) {
        auto ds = dataSet();
        ds->DataBaseName = c.db;
        ds->User = c.user;
        ds->Password = c.password;
        EXPECT_THROW(ds->Execute("SELECT * FROM PRODUTOS", false), GatewayError) << c.what;
        EXPECT_FALSE(ds->active()) << c.what;
        // Opening the dataset by hand after the failure must not work either, as there are no rows
        // to show.
        EXPECT_THROW(ds->open(), DatabaseError) << c.what;

        // The same case again with compression: the refusal stays, but arrives as HttpError
        // instead of GatewayError.
        ds->Compressed = true;
        EXPECT_THROW(ds->Execute("SELECT * FROM PRODUTOS", false), HttpError) << c.what;
        EXPECT_FALSE(ds->active()) << c.what;
    }
}

TEST_F(GatewayTest, PooledAttachmentIsNotReusedWithAnotherPassword)
{
    // A first request opens (and pools) an attachment for this user...
    auto ds = dataSet();
    ds->User = "GW_VENDEDOR";
    ds->Password = "v3nd&dor=1";
    ds->Execute("SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1001", false);
    ASSERT_EQ(ds->recordCount(), 1);
    // ...which a caller with the same name and another password never gets.
    for (const std::string wrong : {"v3nd&dor=2", "", "V3ND&DOR=1"}) {
        // The three wrong passwords differ in the last character, are empty, or differ only in
        // case, so the comparison has to be exact. A pool that looked at the user name alone would
        // hand out the open attachment and return a row.
        auto other = dataSet();
        other->User = "GW_VENDEDOR";
        other->Password = wrong;
        EXPECT_THROW(other->Execute("SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1001", false), GatewayError) << wrong;
    }
    // The refusals in between must not have cost the rightful user access.
    ds->Execute("SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1002", false);
    EXPECT_EQ(ds->recordCount(), 1);
}

TEST_F(GatewayTest, LoginAnswersTrueOrFalse)
{
    // The answer is the bare word. A wrong password and an unlisted database both give "false", so
    // the caller cannot tell them apart. "base" shows that the listed name is matched in any case.
    const struct {
        std::string db;
        std::string user;
        std::string password;
        std::string answer;
    } cases[] = {
        {"BASE", "SYSDBA", sysdbaPassword(), "true"},
        {"base", "SYSDBA", sysdbaPassword(), "true"},
        {"BASE", "GW_VENDEDOR", "v3nd&dor=1", "true"},
        {"BASE", "GW_VENDEDOR", "errada", "false"},
        {"BASE", "SYSDBA", "", "false"},
        {"OUTRA", "SYSDBA", sysdbaPassword(), "false"},
        {*s_database, "SYSDBA", sysdbaPassword(), "false"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(post(kLoginPath, {"db=" + c.db, "u=" + c.user, "p=" + c.password}), c.answer) << c.db << "/" << c.user;
}

TEST_F(GatewayTest, LogHasOneLineWithoutPasswordsOrValues)
{
    // The suite's log already holds lines of earlier tests; its size at this point marks where
    // this test's own begin.
    const std::string before = gateway().requestLog();
    auto ds = dataSet();
    ds->params().add("XCODIGO").setAsInteger(1003);
    ds->Execute(kLookup, false);
    // No row has this code, so the line must say rows=0 and still end in ok: changing nothing is
    // not an error.
    ds->Execute("UPDATE PRODUTOS SET FABRICANTE = 'SEGREDO_X' WHERE CODIGO = 987654", false);
    EXPECT_THROW(ds->Execute("SELECT 'SEGREDO_Y' FROM NAO_EXISTE", false), GatewayError);
    post(kLoginPath, {"db=BASE", "u=SYSDBA", "p=errada_SEGREDO_Z"});

    // Four lines for four requests: the lookup, the update, the failed SELECT and the refused
    // login.
    const std::string added = gateway().requestLogAfter(before.size(), 4);
    std::vector<std::string> lines;
    std::istringstream in(added);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << added;
    // Each line is written just after its answer, so the next request's line
    // may come first: found by what it says, not by its place.
    const auto lineWith = [&](std::initializer_list<const char *> parts) {
        // All parts must stand in one and the same line; parts spread over several lines do not
        // count.
        for (const std::string &line : lines) {
            bool all = true;
            for (const char *part : parts)
                all = all && line.find(part) != std::string::npos;
            if (all)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(lineWith({" db=BASE kind=select rows=1 ms=", " ok"})) << added;
    EXPECT_TRUE(lineWith({" db=BASE kind=update rows=0 ms=", " ok"})) << added;
    EXPECT_TRUE(lineWith({"kind=select rows=0", "error sqlcode="})) << added;
    EXPECT_TRUE(lineWith({"kind=login", "refused"})) << added;
    // Besides passwords this covers a parameter's value, the literals and the table names.
    // NAO_EXISTE is in the engine's message to the client, so the log may give the error's code
    // but not its text.
    for (const std::string &secret : {sysdbaPassword(), std::string("SEGREDO"), std::string("1003"),
                                     std::string("PRODUTOS"), std::string("NAO_EXISTE")})
        EXPECT_EQ(added.find(secret), std::string::npos) << secret << " in " << added;
}

TEST_F(GatewayTest, ServesConcurrentClients)
{
    // Counted in an atomic because eight threads add to it, and judged once at the end.
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            try {
                for (int i = 0; i < 10; ++i) {
                    // Even threads ask for compressed answers and odd ones for plain, so both
                    // kinds are in progress at the same time.
                    auto ds = dataSet(t % 2 == 0);
                    // With t up to 7 and i up to 9 the codes run from 1001 to 1017, and
                    // neighbouring threads read mostly the same rows.
                    ds->params().add("XCODIGO").setAsInteger(1001 + (t + i) % 30);
                    ds->Execute(kLookup, false);
                    if (ds->recordCount() != 1)
                        ++failures;
                }
            } catch (...) {
                // An exception that left the thread's function would end the whole test program,
                // so it is counted as a failure instead.
                ++failures;
            }
        });
    }
    // The threads hold a reference to the counter, so they must be finished before it is read and
    // before it goes out of scope.
    for (std::thread &c : clients)
        c.join();
    EXPECT_EQ(failures.load(), 0);
}

namespace {

/// The workstation's database component in gateway mode, settings in the component.
std::unique_ptr<TKavuIBDatabase> gatewayDatabase(const std::string &url, const std::string &name,
                                                 const std::string &user, const std::string &password)
{
    auto db = std::make_unique<TKavuIBDatabase>();
    db->setUseRegProps(false);
    db->setAlwaysConnected(true);
    // The properties are filled in first and handed over as a whole. User and password go in as
    // "name=value" entries of the parameters. The callers make the login themselves with
    // setConnected.
    TKavuMultiTierProps props;
    props.Active = true;
    props.URL = url;
    db->setKavuMultiTierProps(props);
    db->setDatabaseName(name);
    db->params() = {"user_name=" + user, "password=" + password};
    return db;
}

} // namespace

TEST_F(GatewayTest, ModuleLoginThroughTheGateway)
{
    const struct {
        std::string db;
        std::string password;
        bool connected;
    } cases[] = {
        {"BASE", sysdbaPassword(), true},
        {"BASE", "errada", false},
        {"OUTRA", sysdbaPassword(), false},
    };
    for (const auto &c : cases) {
        // Created before the login, so that a message box raised by setConnected is recorded and
        // can be examined.
        RecordingDialogs dialogs;
        auto db = gatewayDatabase(gateway().url(), c.db, "SYSDBA", c.password);
        db->setConnected(true);
        EXPECT_EQ(db->connected(), c.connected) << c.db << "/" << c.password;
        if (c.connected) {
            EXPECT_TRUE(dialogs.boxes.empty());
        } else {
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            // The gateway's answer stands after the carriage return. A wrong password and an
            // unlisted database show the user the same text.
            EXPECT_EQ(dialogs.boxes[0].text, "Não foi possível conectar. Usuário/Senha inválidos\rfalse");
        }
    }
}

TEST(ModuleLogin, ReadsTheAnswerAsTheModuleDoes)
{
    // The whole answer is compared, in any case. "False" is refused with a box that repeats it as
    // it was received. Anything else, even "true" with a line break after it, leaves the component
    // unconnected without a message.
    const struct {
        std::string answer;
        bool connected;
        std::string box; ///< empty: no message
    } cases[] = {
        {"true", true, ""},
        {"TRUE", true, ""},
        {"False", false, "Não foi possível conectar. Usuário/Senha inválidos\rFalse"},
        {"true\n", false, ""},
        {"<html><body>true</body></html>", false, ""},
    };
    for (const auto &c : cases) {
        // The handler keeps a reference to the current case; the server lives for one round of the
        // loop, so the reference outlives it.
        LocalHttpServer server([&](httplib::Server &s) {
            s.Post("/vevuvizuzadazu.dll/login", [&](const httplib::Request &, httplib::Response &res) {
                res.set_content(c.answer, "text/plain");
            });
        });
        RecordingDialogs dialogs;
        auto db = gatewayDatabase(server.url(), "BASE", "SYSDBA", "x");
        db->setConnected(true);
        EXPECT_EQ(db->connected(), c.connected) << c.answer;
        if (c.box.empty()) {
            EXPECT_TRUE(dialogs.boxes.empty()) << c.answer;
        } else {
            ASSERT_EQ(dialogs.boxes.size(), 1u) << c.answer;
            EXPECT_EQ(dialogs.boxes[0].kind, "error");
            EXPECT_EQ(dialogs.boxes[0].text, c.box);
        }
    }
}

TEST(GatewayServer, RejectsAbuse)
{
    // The entry points to port 1, where no database is expected to answer. The refusals tested
    // first must come without one, and the last requests use it as the database that cannot be
    // reached.
    GatewayProcess gateway("MaxBodyBytes=1024", "BASE=127.0.0.1/1:/nowhere.fdb");
    ASSERT_TRUE(gateway.started()) << gateway.output();
    httplib::Client client("127.0.0.1", gateway.port());
    const std::string form = "application/x-www-form-urlencoded";

    // The body is well formed and 4096 bytes of statement are far over the limit of 1024, so the
    // size alone is the reason for the 413.
    auto big = client.Post(kSqlPath, "z=false&db=BASE&u=&p=&q=" + std::string(4096, 'A') + "&", form);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);

    auto unknown = client.Post("/outro.dll/sql", "z=false&", form);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);

    // The first body does not decode, the second has no q and the third no db. All three get the
    // same 400.
    for (const std::string body : {"z=false&db=BASE&q=%ZZ&", "db=BASE&u=&p=&", "q=SELECT+1&"}) {
        auto bad = client.Post(kSqlPath, body, form);
        ASSERT_TRUE(bad) << body;
        EXPECT_EQ(bad->status, 400) << body;
    }
    auto badLogin = client.Post(kLoginPath, "db=%G", form);
    ASSERT_TRUE(badLogin);
    EXPECT_EQ(badLogin->status, 400);

    // The body is not gzip at all, yet the answer is 415 and not 400: the header alone decides,
    // before any attempt to read the form.
    httplib::Headers gzip = {{"Content-Encoding", "gzip"}};
    auto encoded = client.Post(kSqlPath, gzip, "anything", form);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->status, 415);

    auto get = client.Get(kSqlPath);
    ASSERT_TRUE(get);
    EXPECT_NE(get->status, 200);

    // A database that cannot be reached is an error page, and login "false".
    auto down = client.Post(kSqlPath, "z=false&db=BASE&u=SYSDBA&p=x&q=SELECT+1+FROM+RDB%24DATABASE&", form);
    ASSERT_TRUE(down);
    // The status is 200 although the request failed: an uncompressed failure is told by the page's
    // title, not by the status.
    EXPECT_EQ(down->status, 200);
    EXPECT_NE(down->body.find("<TITLE>Quor.Net</TITLE>"), std::string::npos);
    auto login = client.Post(kLoginPath, "db=BASE&u=SYSDBA&p=x&", form);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->body, "false");

    // Exit code 0 also shows that none of the requests above brought the process down.
    EXPECT_EQ(gateway.terminate(), 0);
}

TEST(GatewayServer, StopsCleanlyOnSigterm)
{
    FirebirdServer &fb = FirebirdServer::shared();
    GatewayProcess gateway("", "BASE=" + fb.createDatabase(false));
    ASSERT_TRUE(gateway.started()) << gateway.output();
    // Kept for the request after the stop, which needs to reach the same port.
    const int port = gateway.port();
    {
        // Leaves a pooled attachment behind, to be closed on the way out.
        HttpClient http;
        EXPECT_EQ(http.post(gateway.url() + kLoginPath, encodeFormBody({"db=BASE", "u=SYSDBA", "p=" + fb.sysdbaPassword()})),
                  "true");
    }
    EXPECT_EQ(gateway.terminate(), 0) << gateway.output();
    EXPECT_NE(gateway.requestLog().find("stopped"), std::string::npos) << gateway.requestLog();

    HttpClient http;
    try {
        http.post("http://127.0.0.1:" + std::to_string(port) + kLoginPath, "");
        ADD_FAILURE() << "still listening";
    } catch (const HttpError &e) {
        // Status 0 means that no HTTP answer came at all, which sets a closed port apart from a
        // server that answers with an error.
        EXPECT_EQ(e.status(), 0);
    }
}

TEST(GatewayServer, RefusesABadConfiguration)
{
    const struct {
        std::string server;
        std::string databases;
    } cases[] = {
        {"Port=70000", "BASE=x"},
        {"Program=a/b", "BASE=x"},
        {"Certificate=/nonexistent.pem", "BASE=x"},
        {"Threads=0", "BASE=x"},
    };
    for (const auto &c : cases) {
        GatewayProcess gateway(c.server, c.databases);
        EXPECT_FALSE(gateway.started()) << c.server;
        // The program's own prefix shows that it gave a reason, where a crash would also have
        // failed to start.
        EXPECT_NE(gateway.output().find("zabros-gateway: "), std::string::npos) << gateway.output();
    }
    // The queue's limits, with a database entry that would start; the
    // message names the key.
    const struct {
        // The last case is one byte short: the queue must be able to hold at least one body of the
        // largest size allowed, so 65535 is refused against 65536.
        const char *server;
        const char *key;
    } limits[] = {
        {"AttachQueue=0", "AttachQueue"},
        {"AttachWait=0", "AttachWait"},
        {"MaxQueuedBytes=0", "MaxQueuedBytes"},
        {"MaxBodyBytes=65536\nMaxQueuedBytes=65535", "MaxQueuedBytes"},
    };
    for (const auto &c : limits) {
        GatewayProcess gateway(c.server, "BASE=127.0.0.1/3050:/srv/quor/quor.fdb");
        EXPECT_FALSE(gateway.started()) << c.server;
        EXPECT_NE(gateway.output().find(c.key), std::string::npos) << gateway.output();
    }
    // The other side of each limit: a queue exactly as large as one body, and 1 for the two
    // settings that were refused at 0.
    GatewayProcess fine("MaxBodyBytes=65536\nMaxQueuedBytes=65536\nAttachQueue=1\nAttachWait=1",
                        "BASE=127.0.0.1/3050:/srv/quor/quor.fdb");
    EXPECT_TRUE(fine.started()) << fine.output();
}

TEST(GatewayServer, ServesHttpsWithTheConfiguredCertificate)
{
    const SelfSignedCertificate tls;
    // Checked first, as the gateway cannot start with a certificate that was not made.
    ASSERT_TRUE(tls.made()) << tls.output();
    const std::string cert = tls.certificate();
    const std::string key = tls.key();

    FirebirdServer &fb = FirebirdServer::shared();
    GatewayProcess gateway("Certificate=" + cert + "\nPrivateKey=" + key, "BASE=" + fb.createDatabase(true));
    ASSERT_TRUE(gateway.started()) << gateway.output();

    // Has to be set before Execute, so that the client trusts the certificate when it connects.
    setenv("ZABROS_CA_FILE", cert.c_str(), 1);
    TQuorAppDataSet ds;
    ds.URL = gateway.url(true);
    ds.DataBaseName = "BASE";
    ds.User = "SYSDBA";
    ds.Password = fb.sysdbaPassword();
    ds.Execute("SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1001", false);
    // The environment belongs to the whole test program, so the variable is removed right after
    // the request. The last Execute then uses the same address and login, and a refusal can only
    // come from the missing trust.
    unsetenv("ZABROS_CA_FILE");
    EXPECT_EQ(ds.recordCount(), 1);

    // Without trusting the certificate the client refuses the server.
    EXPECT_THROW(ds.Execute("SELECT CODIGO FROM PRODUTOS", false), HttpError);
}

} // namespace zabros::test
