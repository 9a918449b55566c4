/*
 * Checks the data-access components against a fresh test database, a settings file written for the
 * case, and a local HTTP server that plays the gateway. A typical case ties a database, a
 * transaction and a settings path together, connects, and then looks at which mode the connect
 * chose: direct, with an attachment, or gateway, where queries travel as HTTP requests. The
 * settings are read at connect, so a file rewritten between two connects takes effect at the
 * second. The direct-mode cases run the prepared statements with parameters filled by position and
 * read the outcome back from the database.
 */
#include "dataaccess/ParamParser.h"
#include "dataaccess/TKavuIBDatabase.h"
#include "dataaccess/TKavuIBQuery.h"
#include "dataaccess/TKavuIBTransaction.h"
#include "support/LocalHttpServer.h"
#include "support/LoopbackRelay.h"
#include "support/RecordingDialogs.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "workstation/Statements.h"
#include "platform/XmlDataPacket.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>

namespace zabros::test {
namespace {

// --- The parameter parser -------------------------------------------------

struct ParserCase {
    const char *text;
    // One entry for each marker in the text, so a name used twice is expected twice.
    std::vector<std::string> names;
};

// Empty on purpose: TEST_P needs a class derived from TestWithParam, which supplies GetParam().
class ParamParserTest : public ::testing::TestWithParam<ParserCase>
{
};

TEST_P(ParamParserTest, FindsTheNamesInTextOrder)
{
    EXPECT_EQ(parseParamNames(GetParam().text), GetParam().names);
}

// The cases fix where a marker starts and ends. Text inside single quotes, double quotes or
// backticks is skipped, so ':NOT' gives no name. In "a::b, :C;" the doubled colon starts no
// parameter and the semicolon ends the name, which leaves just C. A name in double quotes right
// after the colon may hold blanks and comes back without its quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParamParserTest,
    ::testing::Values(
        ParserCase{"WHERE CODIGO =:XCODIGO", {"XCODIGO"}},
        ParserCase{"(CODIGO=:XCODIGO)", {"XCODIGO"}},
        ParserCase{"SET A = :X, B = :X", {"X", "X"}},
        ParserCase{"WHERE A = ':NOT' AND B = :Y", {"Y"}},
        ParserCase{"WHERE A = \"x:y\" AND B = `:z` AND C = :W", {"W"}},
        ParserCase{"SELECT a::b, :C;", {"C"}},
        ParserCase{"VALUES(:A,:B)\r\n:C\n", {"A", "B", "C"}},
        ParserCase{"WHERE X = :\"Quoted name\" ", {"Quoted name"}},
        ParserCase{"no parameters at all", {}},
        ParserCase{":P", {"P"}}));

// Callers fill these parameters by index, so their order is part of the contract. Reordering the
// markers in a statement text would put values into the wrong columns without any error about a
// missing name.
TEST(ParamParser, PostingStatementsHaveTheirParametersInPositionOrder)
{
    TKavuIBQuery q("Qry_IncluirSaida");
    Statements::setUp(q, StatementId::IncluirSaida);
    std::vector<std::string> names;
    for (const Param &p : q.params())
        names.push_back(p.name());
    EXPECT_EQ(names, (std::vector<std::string>{"XDATA", "XCODPRO", "XDESCRICAO", "XQUANT",
                                               "XCUSTO_SAIDA", "XUSUARIO", "XPRO_ENTRADA",
                                               "XQUANT_ENTRADA"}));

    TKavuIBQuery e("Qry_Entrada");
    Statements::setUp(e, StatementId::Entrada);
    // An assertion that stops the test, because the next lines index up to position 3.
    ASSERT_EQ(e.params().size(), 4u);
    EXPECT_EQ(e.params()[0].name(), "XQUANT");
    EXPECT_EQ(e.params()[3].name(), "XCODPRO");
}

// --- The query's statement text -------------------------------------------

TEST(TKavuIBQuery, SameTextKeepsParametersAndValues)
{
    TKavuIBQuery q("Q");
    q.setSQL({"SELECT * FROM T", "WHERE A = :XA"});
    q.params()[0].setAsInteger(7);
    // Assigning identical lines must leave the parameter list alone: the 7 set above and its
    // Integer type are still there afterwards.
    q.setSQL({"SELECT * FROM T", "WHERE A = :XA"});
    ASSERT_EQ(q.params().size(), 1u);
    EXPECT_EQ(q.params()[0].value(), Variant(7));
    EXPECT_EQ(q.params()[0].dataType(), FieldType::Integer);

    // One trailing blank makes it a different text, so the parameters are built anew and XA is
    // back to an empty value of unknown type.
    q.setSQL({"SELECT * FROM T", "WHERE A = :XA "});
    ASSERT_EQ(q.params().size(), 1u);
    EXPECT_TRUE(q.params()[0].value().isEmpty());
    EXPECT_EQ(q.params()[0].dataType(), FieldType::Unknown);
}

// The empty middle line keeps its own CR LF and the last line gets one too, so three lines always
// give three line ends.
TEST(TKavuIBQuery, StatementTextEndsEveryLineWithCrLf)
{
    TKavuIBQuery q("Q");
    q.setSQL({"SELECT *", "", "FROM T"});
    EXPECT_EQ(q.statementText(), "SELECT *\r\n\r\nFROM T\r\n");
}

// --- Settings and modes ---------------------------------------------------

std::string writeSettings(const TempDir &dir, const std::string &body)
{
    const std::string path = dir.path() + "/Quor.ini";
    // Binary mode keeps CR LF and zero bytes exactly as given, which the UTF-16 case relies on.
    // The unnamed stream closes at the end of the statement, so the file is complete before its
    // path is handed on. Calling this again for the same folder replaces the whole file.
    std::ofstream(path, std::ios::binary) << body;
    return path;
}

// Members are destroyed in reverse order: the transaction goes before the database it points to,
// and both go before the test database and the folder that holds the settings file.
class KavuDatabaseTest : public ::testing::Test
{
protected:
    // Prepares everything for a connect but does not connect, so a test can still change
    // properties or watch the first connect happen. It has to run before the database or the
    // transaction is used.
    void bind(const std::string &settings)
    {
        db.setSettingsPath(writeSettings(dir, settings));
        db.setDatabaseName(fresh.path());
        db.params() = {"user_name=" + fresh.user(), "password=" + fresh.password()};
        tr.setDefaultDatabase(&db);
    }

    TempDir dir;
    TestDatabase fresh;
    TKavuIBDatabase db;
    TKavuIBTransaction tr;
};

TEST_F(KavuDatabaseTest, SettingsFileDecidesTheModeAtConnect)
{
    // Section and key names match in any letter case, blanks around a value are dropped, and a
    // number may be written in hexadecimal: 0x1F is 1 * 16 + 15 = 31.
    bind("[general]\nwebserveractive = 1\nURLBase= http://127.0.0.1:1 \nProxyPorta=0x1F\n");
    db.setConnected(true);
    EXPECT_TRUE(db.gatewayMode());
    EXPECT_TRUE(db.connected()) << "without AlwaysConnected no request is made";
    EXPECT_EQ(db.kavuMultiTierProps().URL, "http://127.0.0.1:1");
    EXPECT_EQ(db.kavuMultiTierProps().ProxyPort, 31);
    // The file names no module, so this is the default. The other gateway tests serve their routes
    // under the same name.
    EXPECT_EQ(db.kavuMultiTierProps().WebServer, "vevuvizuzadazu.dll");
    EXPECT_FALSE(db.kavuMultiTierProps().KeepAlive);
    EXPECT_EQ(db.kavuMultiTierProps().CAFile, "");
    // Without keep-alive there is no connection to share, even though gateway mode is on.
    EXPECT_EQ(db.connectionShare(), nullptr);
    db.setConnected(false);
    EXPECT_FALSE(db.connected());

    // The file is rewritten while disconnected, so the next connect picks it up. Only the keys
    // written here are in it now; nothing of the first file is left.
    writeSettings(dir, "[General]\nWebServerActive=1\nwebserverkeepalive=1\nWebServerCAFile = /etc/quor/ca.pem \n");
    db.setConnected(true);
    EXPECT_TRUE(db.kavuMultiTierProps().KeepAlive);
    EXPECT_EQ(db.kavuMultiTierProps().CAFile, "/etc/quor/ca.pem");
    EXPECT_NE(db.connectionShare(), nullptr);
    db.setConnected(false);
    EXPECT_EQ(db.connectionShare(), nullptr) << "the connection goes with the disconnect";

    // A word instead of a number reads as false: direct mode at the next connect.
    writeSettings(dir, "[General]\nWebServerActive=true\n");
    db.setConnected(true);
    EXPECT_FALSE(db.gatewayMode());
    EXPECT_TRUE(db.connected());
    // An attachment exists in direct mode; the gateway cases expect a null pointer here.
    EXPECT_NE(db.attachment(), nullptr);
}

// A settings file that Windows' own editors saved as UTF-16 decides the mode
// like any other; one that cannot be read is named in the log, and the
// connect goes on in direct mode, the settings' defaults.
TEST_F(KavuDatabaseTest, SettingsInUtf16DecideTheModeAndAnUnreadableFileIsLogged)
{
    std::vector<std::string> log;
    db.onLogRecord = [&](const std::string &message, const std::string &kind) { log.push_back(kind + ": " + message); };
    // The byte order mark of little-endian UTF-16. The loop then follows each character with a
    // zero byte, so '[' becomes 5B 00; this is enough because the text is plain ASCII.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("[General]\r\nWebServerActive=1\r\nURLBase=http://127.0.0.1:1\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    bind(utf16);
    db.setConnected(true);
    EXPECT_TRUE(db.gatewayMode());
    EXPECT_EQ(db.kavuMultiTierProps().URL, "http://127.0.0.1:1");
    EXPECT_TRUE(log.empty());
    db.setConnected(false);

    // A folder at the settings path exists but cannot be read as a file. That gives a read failure
    // which does not depend on file permissions or on the account running the tests.
    const std::string folder = dir.path() + "/Pasta.ini";
    std::filesystem::create_directory(folder);
    db.setSettingsPath(folder);
    db.setConnected(true);
    EXPECT_FALSE(db.gatewayMode());
    EXPECT_NE(db.attachment(), nullptr);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "SettingsFile: O arquivo de configuração " + folder
                          + " não pôde ser lido: Is a directory. Todas as configurações ficaram com o valor padrão, o "
                            "que quer dizer o modo direto.");
}

// With the settings file switched off, the properties stored in the component decide. The file
// says 0 and the stored value says active, so gateway mode shows which of the two was used.
TEST_F(KavuDatabaseTest, WithoutRegPropsTheStoredSettingsHold)
{
    bind("[General]\nWebServerActive=0\n");
    db.setUseRegProps(false);
    TKavuMultiTierProps props;
    props.Active = true;
    db.setKavuMultiTierProps(props);
    db.setConnected(true);
    EXPECT_TRUE(db.gatewayMode());
    EXPECT_EQ(db.attachment(), nullptr);
}

// In gateway mode starting, activating and committing are accepted but have no effect: the
// transaction stays inactive and has no handle. Code written for direct mode can therefore make
// the same calls in both modes.
TEST_F(KavuDatabaseTest, GatewayTransactionsDoNothing)
{
    bind("[General]\nWebServerActive=1\n");
    db.setConnected(true);
    tr.setActive(true);
    EXPECT_FALSE(tr.active());
    tr.StartTransaction();
    EXPECT_FALSE(tr.active());
    tr.Commit();
    tr.StartTransaction(); // a second start is no "Transaction is active" either
    EXPECT_EQ(tr.handle(), nullptr);
}

TEST_F(KavuDatabaseTest, DirectTransactionsFollowTheClientLibrary)
{
    // An empty file leaves each setting at its default, which means direct mode.
    bind("");
    EXPECT_FALSE(db.connected());
    tr.setActive(false); // assigning either value connects first
    EXPECT_TRUE(db.connected());
    tr.StartTransaction();
    EXPECT_TRUE(tr.active());
    try {
        tr.StartTransaction();
        FAIL() << "starting an active transaction must fail";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Transaction is active");
    }
    // The refused second start does not get in the way of the first transaction, which can still
    // be committed.
    tr.Commit();
    EXPECT_FALSE(tr.active());
}

TEST_F(KavuDatabaseTest, OpenConnectsAndLeavesTheTransactionInactive)
{
    bind("");
    fresh.execute("INSERT INTO DADOS_EMPRESA (NOME_RAZAO) VALUES ('Comercial Ação')");
    TKavuIBQuery q("Qry_Empresa");
    Statements::setUp(q, StatementId::Empresa);
    q.setDatabase(&db);
    q.setTransaction(&tr);
    tr.setActive(false);
    tr.setActive(true);
    q.close();
    q.Open();
    EXPECT_TRUE(db.connected());
    // The transaction was set active just before, so it is Open that leaves it inactive. The rows
    // must be readable after that.
    EXPECT_FALSE(tr.active());
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.fieldByName("NOME_RAZAO").asString(), "Comercial Ação");
}

// --- The seven statements on a fresh database -----------------------------

class StatementsTest : public KavuDatabaseTest
{
protected:
    // Runs before each test and seeds product 15 with a stock of 40, its CALCULO row and one
    // company row. The expected figures in the tests below start from these values, and code 16 is
    // left out so that it finds nothing.
    void SetUp() override
    {
        bind("");
        fresh.execute("INSERT INTO PRODUTOS (CODIGO, CODIGO_REFERENCIA, ESTOQUE_ATUAL, NOME, "
                      "FABRICANTE, TIPO, COR) VALUES (15, 150, 40, 'PARAFUSO', 'FABR', 'M6', 'AZ')");
        fresh.execute("INSERT INTO CALCULO (CODIGO, PEDIDO, IPI, VLR_FINANCEIRO, FRETE, ICM_ENTRADA) "
                      "VALUES (15, 200, 10, 5, 2.5, 12)");
        fresh.execute("INSERT INTO DADOS_EMPRESA (NOME_RAZAO) VALUES ('ZORVAN Ltda')");
    }

    // Sets the statement text first, since that creates the parameters which the caller then fills
    // by index.
    void setUpQuery(TKavuIBQuery &q, StatementId id)
    {
        Statements::setUp(q, id);
        q.setDatabase(&db);
        q.setTransaction(&tr);
    }

    // Closing before opening makes the statement run again, so the same query object can be read
    // with 15 and then with 16.
    void read(TKavuIBQuery &q)
    {
        tr.setActive(false);
        tr.setActive(true);
        q.close();
        q.Open();
    }

    // The transaction is made inactive first because StartTransaction throws on an active one. The
    // commit comes last so that the change is stored before the test reads the tables back through
    // the test database.
    void write(TKavuIBQuery &q)
    {
        tr.setActive(false);
        tr.StartTransaction();
        q.close();
        q.ExecSQL();
        tr.Commit();
    }
};

TEST_F(StatementsTest, ReadingStatementsFillTheirFields)
{
    TKavuIBQuery produtos("Qry_Produtos");
    setUpQuery(produtos, StatementId::Produtos);
    produtos.params()[0].setAsInteger(15);
    read(produtos);
    ASSERT_EQ(produtos.recordCount(), 1);
    EXPECT_EQ(produtos.fieldByName("ESTOQUE_ATUAL").asInteger(), 40);
    EXPECT_EQ(produtos.fieldByName("NOME").asString(), "PARAFUSO");
    EXPECT_EQ(produtos.fieldByName("COR").asString(), "AZ");

    produtos.params()[0].setAsInteger(16);
    read(produtos);
    // On an empty result the fields still exist and read as 0 instead of throwing, so a caller
    // that needs to know whether the product exists must look at the record count.
    EXPECT_EQ(produtos.recordCount(), 0);
    EXPECT_EQ(produtos.fieldByName("ESTOQUE_ATUAL").asInteger(), 0);

    TKavuIBQuery calculo("Qry_Calculo");
    setUpQuery(calculo, StatementId::Calculo);
    // Checked before the query is opened: the field definitions come from the statement's setup,
    // not from the answer.
    EXPECT_EQ(calculo.fieldCount(), 29u);
    calculo.params()[0].setAsInteger(15);
    read(calculo);
    EXPECT_DOUBLE_EQ(calculo.fieldByName("PEDIDO").asFloat(), 200.0);
    EXPECT_DOUBLE_EQ(calculo.fieldByName("FRETE").asFloat(), 2.5);
    calculo.params()[0].setAsInteger(16);
    read(calculo);
    EXPECT_DOUBLE_EQ(calculo.fieldByName("ICM_ENTRADA").asFloat(), 0.0);

    TKavuIBQuery empresa("Qry_Empresa");
    setUpQuery(empresa, StatementId::Empresa);
    read(empresa);
    EXPECT_EQ(empresa.fieldByName("NOME_RAZAO").asString(), "ZORVAN Ltda");
}

TEST_F(StatementsTest, WritingStatementsChangeTheDatabase)
{
    const DateTime today = DateTime::fromDate(2026, 12, 22);
    // Carries a time of day on purpose: 14:30 is 52,200,000 ms after midnight, and the check on
    // ZABROS.DATA below compares exactly that part.
    const DateTime exitDate = DateTime::fromParts({2026, 12, 20, 14, 30, 0, 0});

    TKavuIBQuery entrada("Qry_Entrada");
    setUpQuery(entrada, StatementId::Entrada);
    entrada.params()[0].setAsInteger(3);
    entrada.params()[1].setAsInteger(3);
    entrada.params()[2].setAsDateTime(today);
    entrada.params()[3].setAsInteger(15);
    write(entrada);

    TKavuIBQuery incluirEntrada("Qry_IncluirEntrada");
    setUpQuery(incluirEntrada, StatementId::IncluirEntrada);
    incluirEntrada.params()[0].setAsDateTime(today);
    incluirEntrada.params()[1].setAsInteger(15);
    incluirEntrada.params()[2].setAsString("ENTRADA DE MONTAGEM(SAIDA)");
    incluirEntrada.params()[3].setAsInteger(3);
    incluirEntrada.params()[4].setAsString("ADM");
    write(incluirEntrada);

    TKavuIBQuery saida("Qry_SaidaEstoque");
    setUpQuery(saida, StatementId::SaidaEstoque);
    saida.params()[0].setAsInteger(5);
    saida.params()[1].setAsInteger(15);
    write(saida);

    TKavuIBQuery incluirSaida("Qry_IncluirSaida");
    setUpQuery(incluirSaida, StatementId::IncluirSaida);
    incluirSaida.params()[0].setAsDateTime(exitDate);
    incluirSaida.params()[1].setAsInteger(15);
    incluirSaida.params()[2].setAsString("PARAFUSO CABEÇA");
    incluirSaida.params()[3].setAsInteger(5);
    incluirSaida.params()[4].setAsFloat(0);
    incluirSaida.params()[5].setAsString("ADM");
    incluirSaida.params()[6].setAsInteger(99);
    incluirSaida.params()[7].setAsInteger(3);
    write(incluirSaida);

    const DataPacket produto =
        fresh.query("SELECT ESTOQUE_ATUAL, QTDADE_CHEGADA, ULTIMA_CHEGADA FROM PRODUTOS WHERE CODIGO = 15");
    ASSERT_EQ(produto.rows.size(), 1u);
    // The entry adds 3 and the exit takes 5, which gives 38. The two statements that insert log
    // rows must not touch the stock, or this sum would be off.
    EXPECT_EQ(produto.rows[0][0].toInt32(), 40 + 3 - 5);
    EXPECT_EQ(produto.rows[0][1].toInt32(), 3);
    // Compares whole days, since the arrival was written from a date without a time.
    EXPECT_EQ(produto.rows[0][2].toDateTime().toModifiedJulianDay(), today.toModifiedJulianDay());

    const DataPacket entradas = fresh.query("SELECT CODPRO, OBS, QUANT, USUARIO FROM ENTRADAS");
    ASSERT_EQ(entradas.rows.size(), 1u);
    EXPECT_EQ(entradas.rows[0][1].toString(), "ENTRADA DE MONTAGEM(SAIDA)");

    const DataPacket zabros =
        fresh.query("SELECT DATA, DESCRICAO, CUSTO_SAIDA, PRO_ENTRADA, QUANT_ENTRADA FROM ZABROS");
    ASSERT_EQ(zabros.rows.size(), 1u);
    EXPECT_EQ(zabros.rows[0][0].toDateTime().msecsOfDay(), exitDate.msecsOfDay());
    EXPECT_EQ(zabros.rows[0][1].toString(), "PARAFUSO CABEÇA");
    EXPECT_DOUBLE_EQ(zabros.rows[0][2].toDouble(), 0.0);
    EXPECT_EQ(zabros.rows[0][3].toInt32(), 99);
}

// --- The gateway login ----------------------------------------------------

struct LoginCase {
    const char *answer;
    bool connected;
    const char *box; ///< error box text, or nullptr for none
};

class LoginTest : public ::testing::TestWithParam<LoginCase>
{
};

TEST_P(LoginTest, AnswerDecidesTheConnectedFlag)
{
    std::string lastBody;
    const std::string answer = GetParam().answer;
    // The handlers capture the answer and the body by reference, so both are declared before the
    // server and outlive it.
    LocalHttpServer server([&](httplib::Server &s) {
        s.Post("/vevuvizuzadazu.dll/login", [&](const httplib::Request &req, httplib::Response &res) {
            lastBody = req.body;
            res.set_content(answer, "text/plain");
        });
    });
    TempDir dir;
    RecordingDialogs dialogs;
    TKavuIBDatabase db;
    db.setSettingsPath(writeSettings(dir, "[General]\nWebServerActive=1\nURLBase=" + server.url() + "\n"));
    // This is what makes the connect send the login; without it gateway mode connects without any
    // request.
    db.setAlwaysConnected(true);
    db.setDatabaseName("BASE");
    db.params() = {"user_name=caixa", "password=a&b=c d"};
    db.setConnected(true);

    EXPECT_EQ(db.connected(), GetParam().connected);
    // Values are form-encoded, so the '&' and '=' in the password become %26 and %3D and the blank
    // becomes '+'. Unencoded, the password would split into further fields.
    EXPECT_EQ(lastBody, "db=BASE&u=caixa&p=a%26b%3Dc+d&");
    if (GetParam().box) {
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, "error");
        EXPECT_EQ(dialogs.boxes[0].text, GetParam().box);
    } else {
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST(KavuGateway, KeepAliveGivesTheLoginAndEveryQueryOfTheDatabaseOneConnection)
{
    DataPacket codes;
    codes.fields = {{"CODIGO", FieldType::Integer, 0, false}};
    codes.rows = {{Variant(std::int32_t(1))}};
    const std::string packet = XmlDataPacket::write(codes);
    LocalHttpServer server([&](httplib::Server &s) {
        // The server's own limits are set high so that it does not end a connection in the middle
        // of the test; the number of connections then depends on the client.
        s.set_keep_alive_max_count(1000);
        s.set_keep_alive_timeout(3600);
        s.Post("/vevuvizuzadazu.dll/login",
               [](const httplib::Request &, httplib::Response &res) { res.set_content("true", "text/plain"); });
        s.Post("/vevuvizuzadazu.dll/sql",
               [&](const httplib::Request &, httplib::Response &res) { res.set_content(packet, "text/xml"); });
    });
    for (const bool keepAlive : {false, true}) {
        SCOPED_TRACE(keepAlive ? "WebServerKeepAlive=1" : "WebServerKeepAlive=0");
        // Stands between client and server and counts connections. Each pass gets its own relay,
        // so the counts start from zero.
        LoopbackRelay relay(server.port());
        TempDir dir;
        TKavuIBDatabase db;
        db.setSettingsPath(writeSettings(dir, "[General]\nWebServerActive=1\nURLBase=" + relay.url()
                                                  + "\nWebServerKeepAlive=" + (keepAlive ? "1" : "0") + "\n"));
        db.setAlwaysConnected(true);
        db.setDatabaseName("BASE");
        db.params() = {"user_name=caixa", "password=s3nha"};
        db.setConnected(true);
        ASSERT_TRUE(db.connected());
        TKavuIBQuery produtos("Qry_Produtos");
        TKavuIBQuery calculo("Qry_Calculo");
        produtos.setSQL({"SELECT CODIGO FROM PRODUTOS"});
        calculo.setSQL({"SELECT CODIGO FROM CALCULO"});
        for (int i = 0; i < 2; ++i) {
            for (TKavuIBQuery *q : {&produtos, &calculo}) {
                q->setDatabase(&db);
                q->close();
                q->Open();
                EXPECT_EQ(q->recordCount(), 1);
            }
        }
        // One login plus two rounds of two queries makes five requests: five connections without
        // keep-alive, a single one with it.
        EXPECT_EQ(relay.accepted(), keepAlive ? 1 : 5);
        if (!keepAlive)
            continue;
        // A reconnect (after a deadlock) starts a connection of its own; the
        // old one goes once no query holds it any more.
        db.setConnected(false);
        db.setConnected(true);
        for (TKavuIBQuery *q : {&produtos, &calculo}) {
            q->close();
            q->Open();
        }
        EXPECT_EQ(relay.accepted(), 2) << "the new login's connection serves the queries";
        // Waits instead of reading a count once, because the close of the old connection may reach
        // the relay a little later.
        EXPECT_TRUE(relay.waitForOpen(1));
    }
}

// "true" counts in any letter case, but the answer is not trimmed: a line break after it is enough
// to leave the database unconnected. "False" is the case that brings up an error box, with the
// answer repeated on the box's second line; other answers fail without one.
INSTANTIATE_TEST_SUITE_P(
    Answers, LoginTest,
    ::testing::Values(
        LoginCase{"true", true, nullptr}, LoginCase{"TRUE", true, nullptr},
        LoginCase{"False", false, "Não foi possível conectar. Usuário/Senha inválidos\rFalse"},
        LoginCase{"true\n", false, nullptr},
        LoginCase{"<html><body>true</body></html>", false, nullptr}));

} // namespace
} // namespace zabros::test
