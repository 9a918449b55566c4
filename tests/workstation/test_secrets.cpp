// The login password stays a secret on every road the workstation takes:
// no message box, no error log and no gateway log ever carries it, whether
// the login is refused, a statement fails or the connection is lost, and an
// https gateway whose certificate nobody vouches for gets nothing at all.
#include "HostStartUp.h"
#include "WindowDriver.h"

#include "gateway/GatewayProcess.h"
#include "support/ChildProcess.h"
#include "support/FirebirdServer.h"
#include "support/SelfSignedCertificate.h"
#include "support/TempDir.h"
#include "workstation/EventGuard.h"

#include <httplib.h>

#include <QPointer>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

namespace zabros::test {
namespace {

const std::string kPassword = "S3nh@-Secreta#42";

/// What would give the password away: any text that keeps its letters
/// (as typed, percent-encoded as "S3nh%40%2DSecreta%2342", quoted for SQL or
/// XML) holds "Secreta"; base64 would hide them.
const std::vector<std::string> kRevealing = {"Secreta", "UzNuaEAtU2VjcmV0YSM0Mg"};

void expectNoPassword(const std::string &text, const std::string &where)
{
    for (const std::string &form : kRevealing)
        EXPECT_EQ(text.find(form), std::string::npos) << where << " gives the password away:\n" << text;
}

/// A database of the private server with the kit and its components, a
/// cashier ZB_CAIXA whose password is the secret one, a user ZB_OUTRO whose
/// password is another, and a test-only refusal of exit records of product 3.
/// The window is opened by the module's own start-up, as the host opens it.
class SecretsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pinRegionalFormats();
        setErrorLogDirectory(m_logDir.path());
        FirebirdServer &server = FirebirdServer::shared();
        ASSERT_TRUE(server.running());
        m_db = seededServerDatabase(server, 50);
        m_db->execute("CREATE EXCEPTION E_TESTE_RECUSA 'saida recusada'");
        m_db->execute("CREATE TRIGGER TR_TESTE_RECUSA FOR ZABROS BEFORE INSERT AS BEGIN "
                      "IF (NEW.CODPRO = 3) THEN EXCEPTION E_TESTE_RECUSA; END");
        server.createUser("ZB_CAIXA", kPassword);
        server.createUser("ZB_OUTRO", "outra-senha-7");
        server.grantOperator(m_db->name(), "ZB_CAIXA");
        server.grantOperator(m_db->name(), "ZB_OUTRO");
        m_db->execute("GRANT USAGE ON EXCEPTION E_TESTE_RECUSA TO ZB_CAIXA");
    }

    void TearDown() override
    {
        closeWindow();
        setErrorLogDirectory({});
        FirebirdServer::shared().start();
    }

    /// A settings file for the start-up: direct mode, or gateway mode at `url`.
    std::string settingsFile(const std::string &url = {}) const
    {
        return writeHostSettings(m_logDir.file("Quor.ini"), url);
    }

    TFormPrincipal *startUp(const std::string &database, const std::string &user, const std::string &password)
    {
        closeWindow();
        m_window = startWorkstation(database, user, password);
        return m_window;
    }

    void closeWindow()
    {
        delete m_window.data();
        m_window = nullptr;
    }

    /// Posts kit 100 with components 1 and 3: the database refuses the
    /// exit record of product 3.
    void postRefusedAssembly(TFormPrincipal &window)
    {
        showAndActivate(window);
        enterEntry(window, QStringLiteral("100"), QStringLiteral("1"));
        addLine(window, QStringLiteral("1"), QStringLiteral("2"));
        addLine(window, QStringLiteral("3"), QStringLiteral("1"));
        clickPost(window);
    }

    RecordingDialogs dialogs;
    TempDir m_logDir;
    std::unique_ptr<Database> m_db;
    QPointer<TFormPrincipal> m_window;
};

TEST_F(SecretsTest, DirectModeShowsAndLogsNoPassword)
{
    ScopedEnv settings("QUOR_INI", settingsFile());

    // A login the server refuses, at start-up.
    startUp(m_db->name(), "ZB_OUTRO", kPassword);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_NE(dialogs.boxes[0].text.find("password"), std::string::npos) << dialogs.boxes[0].text;

    // The right login, then a statement the database refuses ...
    TFormPrincipal *window = startUp(m_db->name(), "ZB_CAIXA", kPassword);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
    postRefusedAssembly(*window);
    ASSERT_EQ(dialogs.boxes.size(), 2u) << boxTexts(dialogs);
    EXPECT_NE(dialogs.boxes[1].text.find("saida recusada"), std::string::npos) << dialogs.boxes[1].text;

    // ... a deadlock, which reconnects with the stored login ...
    window->Tr_Entrada.setActive(false);
    window->Tr_Entrada.StartTransaction();
    m_db->execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 60 WHERE CODIGO = 100");
    guarded([&] {
        TKavuIBQuery &q = window->Qry_Entrada;
        q.close();
        q.params()[0].setAsInteger(1);
        q.params()[1].setAsInteger(1);
        q.params()[2].setAsDateTime(DateTime::today());
        q.params()[3].setAsInteger(100);
        q.ExecSQL();
    });
    ASSERT_EQ(dialogs.boxes.size(), 3u) << boxTexts(dialogs);
    ASSERT_TRUE(window->AIBQuor.connected());

    // ... and a connection lost while idle, which the next lookup finds and
    // attaches again with the stored login, without a word.
    FirebirdServer::shared().stop();
    FirebirdServer::shared().start();
    focus(window->EQuantidade);
    enterText(window->ECodigo, QStringLiteral("2"));
    EXPECT_EQ(dialogs.boxes.size(), 3u) << boxTexts(dialogs);
    EXPECT_EQ(focusName(), "EQuantidade");

    // The refused login at start-up and the refused statement.
    const std::string log = errorLogText();
    EXPECT_EQ(occurrences(log, "DATA/HORA"), 2u) << log;
    expectNoPassword(boxTexts(dialogs), "a message box");
    expectNoPassword(log, "the error log");
}

TEST_F(SecretsTest, GatewayModeShowsAndLogsNoPassword)
{
    GatewayProcess gateway("", "BASE=" + m_db->name());
    ASSERT_TRUE(gateway.started()) << gateway.output();
    ScopedEnv settings("QUOR_INI", settingsFile(gateway.url()));

    // A password the server refuses: the start-up's first statement fails
    // at the gateway.
    startUp("BASE", "ZB_OUTRO", kPassword);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_NE(dialogs.boxes[0].text.find("password"), std::string::npos) << dialogs.boxes[0].text;

    // The right login, then a statement the database refuses.
    TFormPrincipal *window = startUp("BASE", "ZB_CAIXA", kPassword);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
    postRefusedAssembly(*window);
    ASSERT_EQ(dialogs.boxes.size(), 2u) << boxTexts(dialogs);
    EXPECT_NE(dialogs.boxes[1].text.find("saida recusada"), std::string::npos) << dialogs.boxes[1].text;

    // A database name the gateway does not serve.
    window->AIBQuor.setDatabaseName("OUTRA");
    focus(window->EQuantidade);
    enterText(window->ECodigo, QStringLiteral("2"));
    ASSERT_EQ(dialogs.boxes.size(), 3u) << boxTexts(dialogs);

    // A login check that the gateway answers with false.
    {
        TKavuIBDatabase login;
        login.setAlwaysConnected(true);
        login.setDatabaseName("BASE");
        login.params() = {"user_name=ZB_OUTRO", "password=" + kPassword};
        login.setConnected(true);
        EXPECT_FALSE(login.connected());
    }
    ASSERT_EQ(dialogs.boxes.size(), 4u) << boxTexts(dialogs);
    EXPECT_EQ(dialogs.boxes[3].kind, "error");

    closeWindow();
    gateway.terminate();
    const std::string requests = gateway.requestLog();
    EXPECT_GE(occurrences(requests, "\n"), 4u) << "the gateway logged the requests:\n" << requests;
    expectNoPassword(boxTexts(dialogs), "a message box");
    expectNoPassword(errorLogWithNotes(), "the error log");
    expectNoPassword(requests, "the gateway's request log");
    expectNoPassword(gateway.output(), "the gateway's output");
}

// A start-up that fails shows its box as it always has, and writes the same
// message to the error log, the window's caption as the module, no control
// with the focus, and never the password.
TEST_F(SecretsTest, StartUpFailuresAreWrittenToTheErrorLogAsShown)
{
    GatewayProcess gateway("", "BASE=" + m_db->name());
    ASSERT_TRUE(gateway.started()) << gateway.output();
    const SelfSignedCertificate issued(SelfSignedCertificate::Issuer::PrivateAuthority);
    ASSERT_TRUE(issued.made()) << issued.output();
    GatewayProcess secure("Certificate=" + issued.certificate() + "\nPrivateKey=" + issued.key(),
                          "BASE=" + m_db->name());
    ASSERT_TRUE(secure.started()) << secure.output();
    const std::string notACertificate = m_logDir.file("not-a-certificate.pem");
    std::ofstream(notACertificate) << "no certificate here\n";
    ScopedEnv noVariable("ZABROS_CA_FILE", nullptr);

    const struct {
        const char *what;
        std::string url;
        std::string moreSettings;
        std::string database;
        const char *user;
        const char *inMessage;
    } cases[] = {
        // ZB_OUTRO's password is another: the secret one is wrong for it.
        {"a wrong password, direct", "", "", m_db->name(), "ZB_OUTRO", "password"},
        {"a wrong password, through the gateway", gateway.url(), "", "BASE", "ZB_OUTRO", "password"},
        {"a database name the gateway does not serve", gateway.url(), "", "OUTRA", "ZB_CAIXA", "desconhecido"},
        {"a CA file that is not there", secure.url(true), "WebServerCAFile=" + m_logDir.file("missing.pem") + "\n",
         "BASE", "ZB_CAIXA", "missing.pem"},
        {"a CA file that holds no certificate", secure.url(true), "WebServerCAFile=" + notACertificate + "\n",
         "BASE", "ZB_CAIXA", "not-a-certificate.pem"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(errorLogPath().c_str());
        dialogs.boxes.clear();
        {
            ScopedEnv settings("QUOR_INI", writeHostSettings(m_logDir.file("Quor.ini"), c.url, c.moreSettings));
            startUp(c.database, c.user, kPassword);
        }
        ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
        const std::string shown = dialogs.boxes[0].text;
        EXPECT_EQ(dialogs.boxes[0].kind, "information");
        EXPECT_NE(shown.find(c.inMessage), std::string::npos) << shown;

        const std::string log = errorLogText();
        EXPECT_EQ(occurrences(log, "DATA/HORA"), 1u) << log;
        EXPECT_NE(log.find("Descrição............: " + shown), std::string::npos) << log;
        EXPECT_NE(log.find("\r\nObjeto com foco......: \r\n"), std::string::npos) << log;
        EXPECT_NE(log.find("Módulo...............: Movimentação\r\n"), std::string::npos) << log;
        expectNoPassword(log, "the error log");
    }
}

TEST_F(SecretsTest, HttpsGatewayWithAnUntrustedCertificateGetsNothing)
{
    TempDir certificates;
    const std::string cert = certificates.file("cert.pem");
    const std::string key = certificates.file("key.pem");
    const CommandResult made = runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                                           "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1",
                                           "-keyout", key, "-out", cert});
    ASSERT_EQ(made.exitCode, 0) << made.output;

    httplib::SSLServer server(cert.c_str(), key.c_str());
    ASSERT_TRUE(server.is_valid());
    std::atomic<int> requests{0};
    std::string lastBody;
    server.Post(R"(/.*)", [&](const httplib::Request &req, httplib::Response &res) {
        lastBody = req.body;
        ++requests;
        res.set_content("", "text/html");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();

    const std::string url = "https://127.0.0.1:" + std::to_string(port);
    ScopedEnv settings("QUOR_INI", settingsFile(url));
    {
        ScopedEnv noExtraAuthority("ZABROS_CA_FILE", nullptr);
        startUp("BASE", "ZB_CAIXA", kPassword);
    }
    EXPECT_EQ(requests, 0) << "the login went to a server nobody vouches for";
    ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
    EXPECT_NE(dialogs.boxes[0].text.find("certificate"), std::string::npos) << dialogs.boxes[0].text;
    expectNoPassword(boxTexts(dialogs), "a message box");

    // The same server once its certificate is trusted: the refusal was the
    // certificate's, not the address's.
    {
        ScopedEnv trusted("ZABROS_CA_FILE", cert);
        startUp("BASE", "ZB_CAIXA", kPassword);
    }
    server.stop();
    listener.join();
    EXPECT_EQ(requests, 1);
    EXPECT_NE(lastBody.find("db=BASE"), std::string::npos) << lastBody;
}

} // namespace
} // namespace zabros::test
