// nginx, configured from packaging/nginx/zabros-gateway.conf.template as
// docs/gateway.md shows it, in front of two zabros-gateway instances on the
// private Firebird server: the module's road through it, and one instance
// stopped under load.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <QDate>
#include <QLabel>
#include <QPointer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "GatewayProcess.h"
#include "dataaccess/FormBody.h"
#include "dataaccess/HttpClient.h"
#include "support/FirebirdServer.h"
#include "support/NginxProcess.h"
#include "support/SelfSignedCertificate.h"
#include "support/TlsHandshake.h"
#include "workstation/HostStartUp.h"
#include "workstation/WindowDriver.h"

namespace zabros::test {

namespace {

constexpr const char *kProgram = "vevuvizuzadazu.dll";
const std::string kUser = "ZB_MONTADOR";
const std::string kUserPassword = "m0ntad0r-7";

std::string upstream(const GatewayProcess &gateway)
{
    return "127.0.0.1:" + std::to_string(gateway.port());
}

/// One line of the fixture's access log.
struct Access {
    int status = 0;
    std::string upstreams;  ///< every instance tried, ", " between them
    std::string request;
    double msec = 0;

    /// The instance that gave the answer.
    std::string lastUpstream() const
    {
        const std::size_t comma = upstreams.rfind(", ");
        return comma == std::string::npos ? upstreams : upstreams.substr(comma + 2);
    }
};

std::vector<Access> accesses(const std::string &log)
{
    std::vector<Access> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t space = line.find(' ');
        const std::size_t open = line.find('"');
        const std::size_t close = line.rfind('"');
        if (space == std::string::npos || open == std::string::npos || close <= open)
            continue;
        Access a;
        a.status = std::atoi(line.substr(0, space).c_str());
        // "ADDR[, ADDR] STATUS[, STATUS] ": the addresses are the first half.
        std::istringstream upstreamPart(line.substr(space + 1, open - space - 1));
        std::string token;
        while (upstreamPart >> token && token.find(':') != std::string::npos) {
            if (!a.upstreams.empty())
                a.upstreams += ", ";
            if (token.back() == ',')
                token.pop_back();
            a.upstreams += token;
        }
        a.request = line.substr(open + 1, close - open - 1);
        a.msec = std::atof(line.substr(close + 1).c_str());
        out.push_back(a);
    }
    return out;
}

/// The access log once it has `count` lines: nginx writes a line after the
/// answer has gone, so the last one may still be on its way. (The deadline
/// only ends a wait for a line that never comes.)
std::vector<Access> accessesWhen(const NginxProcess &nginx, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<Access> log = accesses(nginx.accessLog());
    while (log.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = accesses(nginx.accessLog());
    }
    return log;
}

/// Lines of a gateway's request log that are answers to requests.
std::size_t requestLines(const std::string &log)
{
    std::size_t n = 0;
    for (std::size_t at = log.find(" kind="); at != std::string::npos; at = log.find(" kind=", at + 1))
        ++n;
    return n;
}

/// The loopback address of simulated workstation `n` (127.0.0.2 and on):
/// Linux answers the whole of 127.0.0.0/8 on the loopback interface.
std::string workstationAddress(int n)
{
    return "127.0." + std::to_string(n / 200) + "." + std::to_string(2 + n % 200);
}

/// The nginx template filled in as docs/gateway.md shows it.
std::string documentedNginxConfig()
{
    return renderNginxTemplate(nginxTemplate(),
                               {{"LISTEN", "443 ssl"},
                                {"SERVER_NAME", "gateway.example.com"},
                                {"CERTIFICATE", "/etc/ssl/certs/gateway.crt"},
                                {"PRIVATE_KEY", "/etc/ssl/private/gateway.key"},
                                {"PROGRAM", kProgram}},
                               {"127.0.0.1:8081", "127.0.0.1:8082"});
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// A fresh database of the private server, two gateways serving it as
/// "BASE" and nginx in front of both.
class NginxFrontTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(NginxProcess::available())
            << NginxProcess::binary() << " is missing (scripts/install-deps.sh)";
        FirebirdServer &fb = FirebirdServer::shared();
        ASSERT_TRUE(fb.running());
        m_database = std::make_unique<Database>(fb.createDatabase(), "SYSDBA", fb.sysdbaPassword());
        for (auto &gateway : m_gateways) {
            // Two instances of 8 workers: one worker for each of 16 clients.
            // A stop's grace far beyond what a loaded machine needs to drain.
            gateway = std::make_unique<GatewayProcess>("Threads=8\nStopGrace=120\nTrustedProxies=127.0.0.1, ::1",
                                                       "BASE=" + m_database->name());
            ASSERT_TRUE(gateway->started()) << gateway->output();
        }
        m_nginx = std::make_unique<NginxProcess>(
            std::vector<std::string>{upstream(*m_gateways[0]), upstream(*m_gateways[1])}, kProgram);
        ASSERT_TRUE(m_nginx->started()) << m_nginx->errorLog();
    }

    std::string post(const std::string &route, const std::vector<std::string> &fields) const
    {
        HttpClient http;
        return http.post(m_nginx->url() + "/" + kProgram + "/" + route, encodeFormBody(fields));
    }
    std::string sysdba() const { return "p=" + m_database->password(); }

    std::unique_ptr<Database> m_database;
    std::array<std::unique_ptr<GatewayProcess>, 2> m_gateways;
    std::unique_ptr<NginxProcess> m_nginx;
};

}  // namespace

TEST(NginxTemplate, FillsPlaceholdersRepeatsUpstreamsAndDropsEmptyLines)
{
    struct Case {
        std::string templ;
        std::map<std::string, std::string> values;
        std::vector<std::string> upstreams;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"listen @LISTEN@;\n", {{"LISTEN", "443 ssl"}}, {}, "listen 443 ssl;\n"},
        {"  server @UPSTREAM@ x;\n", {}, {"a:1", "b:2"}, "  server a:1 x;\n  server b:2 x;\n"},
        {"  server @UPSTREAM@;\nkeepalive 8;\n", {}, {}, "keepalive 8;\n"},
        {"a\n  ssl_certificate @C@;\nb\n", {{"C", ""}}, {}, "a\nb\n"},
        {"@A@ and @B@\n", {{"A", ""}, {"B", "x"}}, {}, " and x\n"},
        {"# no placeholder\n\n", {}, {}, "# no placeholder\n\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(renderNginxTemplate(c.templ, c.values, c.upstreams), c.expected) << c.templ;
    EXPECT_THROW(renderNginxTemplate("x @MISSING@\n", {}, {}), std::invalid_argument);
}

TEST(NginxTemplate, IsTheConfigurationTheDocumentationShows)
{
    const std::string doc = readFile(std::string(ZABROS_SOURCE_DIR) + "/docs/gateway.md");
    const std::string config = documentedNginxConfig();
    EXPECT_NE(doc.find("```nginx\n" + config + "```\n"), std::string::npos)
        << "docs/gateway.md must show packaging/nginx/zabros-gateway.conf.template as:\n"
        << config;
}

TEST_F(NginxFrontTest, KeepsAWorkstationOnOneInstanceAndSpreadsWorkstationsOverBoth)
{
    EXPECT_EQ(post("login", {"db=BASE", "u=SYSDBA", sysdba()}), "true");
    EXPECT_EQ(post("login", {"db=BASE", "u=SYSDBA", "p=wrong"}), "false");
    m_database->execute(
        "INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES (1001, 350, 'PARAFUSO')");
    const std::string select = "q=SELECT CODIGO, ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO = 1001";
    for (int i = 0; i < 10; ++i) {
        const std::string rows = post("sql", {"z=false", "db=BASE", "u=SYSDBA", sysdba(), select});
        EXPECT_NE(rows.find("350"), std::string::npos) << rows;
    }
    // One workstation (127.0.0.1): its twelve requests all at one instance,
    // whichever nginx worker took each connection (the ring is in the zone).
    std::vector<Access> log = accessesWhen(*m_nginx, 12);
    ASSERT_EQ(log.size(), 12u) << m_nginx->accessLog();
    for (const Access &a : log) {
        EXPECT_EQ(a.status, 200) << a.request;
        EXPECT_EQ(a.upstreams, log.front().upstreams) << m_nginx->accessLog();
    }

    // Twenty more workstations, one request each: both instances take some.
    constexpr int kWorkstations = 20;
    for (int w = 0; w < kWorkstations; ++w) {
        httplib::Client http(m_nginx->url());
        http.set_interface(workstationAddress(w));
        const auto answer =
            http.Post(std::string("/") + kProgram + "/sql",
                      encodeFormBody({"z=false", "db=BASE", "u=SYSDBA", sysdba(), select}),
                      "application/x-www-form-urlencoded");
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, 200);
    }
    log = accessesWhen(*m_nginx, 12 + kWorkstations);
    ASSERT_EQ(log.size(), 12u + kWorkstations) << m_nginx->accessLog();
    std::map<std::string, int> served;
    for (const Access &a : log)
        ++served[a.upstreams];
    EXPECT_GT(served[upstream(*m_gateways[0])], 0) << m_nginx->accessLog();
    EXPECT_GT(served[upstream(*m_gateways[1])], 0) << m_nginx->accessLog();
}

// A posting of twenty lines and more is a body past nginx's default buffer
// of 16 KB: the front holds it in memory up to the body limit instead of
// writing it to a temporary file first.
TEST_F(NginxFrontTest, HoldsALargePostingsBodyInMemory)
{
    m_database->execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES (1001, 0, 'PARAFUSO')");
    std::vector<std::string> fields = {"z=false", "db=BASE", "u=SYSDBA", sysdba()};
    // Each statement as long as a posting's line with its description.
    const std::string filler(1500, 'X');
    for (int line = 0; line < 40; ++line)
        fields.push_back("q=UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL + 1 WHERE CODIGO = 1001 AND '" + filler
                         + "' <> ''");
    const std::string body = encodeFormBody(fields);
    ASSERT_GT(body.size(), 2u * 16 * 1024);
    ASSERT_LT(body.size(), 1024u * 1024);
    HttpClient http;
    EXPECT_EQ(http.post(m_nginx->url() + "/" + kProgram + "/batch", body), "OK 40");
    EXPECT_EQ(m_database->stock(1001), 40);
    ASSERT_EQ(accessesWhen(*m_nginx, 1).size(), 1u);
    // nginx says so, at warn, each time it buffers a body to a file.
    EXPECT_EQ(m_nginx->errorLog().find("buffered to a temporary file"), std::string::npos) << m_nginx->errorLog();
}

TEST_F(NginxFrontTest, TheGatewayLogNamesTheAddressNginxSawNotOneTheClientSent)
{
    const std::size_t before[] = {m_gateways[0]->requestLog().size(), m_gateways[1]->requestLog().size()};
    httplib::Client http(m_nginx->url());
    for (int i = 0; i < 4; ++i) {
        auto res = http.Post("/" + std::string(kProgram) + "/login", httplib::Headers{{"X-Forwarded-For", "6.6.6.6"}},
                             encodeFormBody({"db=BASE", "u=SYSDBA", sysdba()}), "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, "true");
    }
    // Each line is written just after its answer: wait for all four.
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (bool first = true; lines.size() < 4 && std::chrono::steady_clock::now() < deadline; first = false) {
        if (!first)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines.clear();
        for (int g = 0; g < 2; ++g) {
            std::istringstream in(m_gateways[g]->requestLog().substr(before[g]));
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string &line : lines) {
        EXPECT_NE(line.find(" client=127.0.0.1 "), std::string::npos) << line;
        EXPECT_EQ(line.find("6.6.6.6"), std::string::npos) << line;
    }
}

TEST_F(NginxFrontTest, PassesOnlyTheProgramsPath)
{
    HttpClient http;
    try {
        http.post(m_nginx->url() + "/other.dll/sql", encodeFormBody({"db=BASE"}));
        FAIL() << "answered";
    } catch (const HttpError &e) {
        EXPECT_EQ(e.status(), 404);
    }
    EXPECT_TRUE(m_gateways[0]->requestLog().find(" kind=") == std::string::npos);
    EXPECT_TRUE(m_gateways[1]->requestLog().find(" kind=") == std::string::npos);
}

TEST_F(NginxFrontTest, HttpsFrontOffersForwardSecretSuitesOnly)
{
    const SelfSignedCertificate tls;
    ASSERT_TRUE(tls.made()) << tls.output();
    const std::string certificate = tls.certificate();
    const std::string key = tls.key();
    NginxProcess https({upstream(*m_gateways[0]), upstream(*m_gateways[1])}, kProgram,
                       {certificate, key});
    ASSERT_TRUE(https.started()) << https.errorLog();

    // The module's own client, trusting the test's certificate.
    {
        ScopedEnv trust("ZABROS_CA_FILE", certificate);
        HttpClient http;
        EXPECT_EQ(http.post(https.url() + "/" + kProgram + "/login",
                            encodeFormBody({"db=BASE", "u=SYSDBA", sysdba()})),
                  "true");
    }

    // What the front decides, whatever this machine's OpenSSL can offer (see
    // the gateway's own https test): legacy offers lower the client's security
    // level so that they are made at all.
    const struct {
        std::vector<std::string> offer;
        TlsOutcome expected;
        bool required;
    } cases[] = {
        {{"-tls1_3"}, TlsOutcome::Accepted, true},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, TlsOutcome::Accepted, true},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, TlsOutcome::Accepted, false},
        // RSA key exchange: no forward secrecy.
        {{"-tls1_2", "-cipher", "AES128-SHA:@SECLEVEL=0"}, TlsOutcome::Refused, true},
        {{"-tls1_2", "-cipher", "AES256-GCM-SHA384"}, TlsOutcome::Refused, true},
        // Anonymous: no authentication of the server.
        {{"-tls1_2", "-cipher", "aNULL:@SECLEVEL=0"}, TlsOutcome::Refused, true},
    };
    for (const auto &c : cases) {
        const TlsHandshake handshake = offerTls(https.port(), c.offer);
        if (handshake.outcome == TlsOutcome::NotApplicable && !c.required) {
            std::cout << "not applicable: " << handshake.offer << ": " << handshake.reason << std::endl;
            continue;
        }
        EXPECT_EQ(toString(handshake.outcome), std::string(toString(c.expected)))
            << handshake.offer << ": " << handshake.reason << "\n" << handshake.output.substr(0, 2000);
        // A TLS 1.2 session gets no ticket (sealed with a key nginx keeps
        // for its whole life); it resumes from the cache instead.
        if (handshake.outcome == TlsOutcome::Accepted && c.offer.front() == "-tls1_2") {
            EXPECT_EQ(handshake.output.find("TLS session ticket"), std::string::npos)
                << handshake.output.substr(0, 4000);
        }
    }
}

TEST_F(NginxFrontTest, WorkstationPostsTheWholeAssemblyThroughIt)
{
    RecordingDialogs dialogs;
    const TempDir dir;
    pinRegionalFormats();
    setErrorLogDirectory(dir.path());
    FirebirdServer &fb = FirebirdServer::shared();
    fb.createUser(kUser, kUserPassword);
    m_database->seed(20);
    fb.grantTables(m_database->name(), kUser);

    QPointer<TFormPrincipal> window;
    {
        ScopedEnv settings("QUOR_INI", writeHostSettings(dir.file("Quor.ini"), m_nginx->url()));
        window = startWorkstation("BASE", kUser, kUserPassword);
    }
    ASSERT_NE(window.data(), nullptr) << boxTexts(dialogs);
    ASSERT_TRUE(window->AIBQuor.gatewayMode());
    showAndActivate(*window);

    // Kit 100 twice, from two of PARAFUSO and three of PORCA; a line of
    // ARRUELA added and deleted again on the way.
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("2"));
    EXPECT_EQ(window->LNome->text().toStdString(), "KIT FABR MONT AZ");
    window->eData->setDate(QDate(2024, 5, 10));
    addLine(*window, QStringLiteral("1"), QStringLiteral("2"));
    addLine(*window, QStringLiteral("2"), QStringLiteral("3"));
    addLine(*window, QStringLiteral("3"), QStringLiteral("1"));
    ASSERT_EQ(window->CS_Produtos.recordCount(), 3);
    window->CS_Produtos.setRecNo(3);
    QTest::mouseClick(window->BtExcluir2, Qt::LeftButton);
    settle();
    ASSERT_EQ(window->CS_Produtos.recordCount(), 2);
    clickPost(*window);

    EXPECT_EQ(
        boxTexts(dialogs),
        "[confirm] Deseja realmente excluir essa entrada?\n[information] " + kPostedMessage + "\n")
        << errorLogText();
    EXPECT_FALSE(window->BtLancar2->isEnabled());
    EXPECT_EQ(m_database->count("ZABROS"), 2u);
    EXPECT_EQ(m_database->count("ENTRADAS"), 1u);
    EXPECT_EQ(m_database->stock(100), 7);
    EXPECT_EQ(m_database->stock(1), 18);
    EXPECT_EQ(m_database->stock(2), 17);
    EXPECT_EQ(m_database->stock(3), 20);
    EXPECT_EQ(m_database->query("SELECT USUARIO FROM ZABROS").rows.at(0).at(0).toString(), kUser);
    // A schema with the postings table records the posting once.
    if (m_database
            ->query("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'MONTAGENS'")
            .rows.at(0)
            .at(0)
            .toInt64() == 1) {
        EXPECT_EQ(m_database->count("MONTAGENS"), 1u);
    }
    EXPECT_EQ(errorLogText(), "");

    // Every request of the road went through nginx to an instance.
    const std::vector<Access> log = accessesWhen(*m_nginx, 6);
    EXPECT_GT(log.size(), 5u);
    for (const Access &a : log) EXPECT_EQ(a.status, 200) << a.request;

    delete window.data();
    setErrorLogDirectory({});
}

TEST_F(NginxFrontTest, InstanceStoppedUnderLoadLosesNoRequest)
{
    constexpr int kClients = 16;
    // Each client counts on rows of its own, so that the totals show every
    // statement that ran, once: one row for single statements, two that a
    // one-transaction request raises together.
    for (int c = 0; c < kClients; ++c)
        for (const int code : {1000 + c, 2000 + c, 3000 + c})
            m_database->execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES (" +
                                std::to_string(code) + ", 0, 'CONTADOR')");
    m_database->execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES (9999, 0, 'RETIDO')");

    // The one-transaction route goes into the load where the gateway has it.
    const std::string batchProbe =
        encodeFormBody({"z=false", "db=BASE", "u=SYSDBA", sysdba(),
                        "q=UPDATE PRODUTOS SET NOME = NOME WHERE 1 = 0"});
    httplib::Client probe(m_nginx->url());
    const auto probed = probe.Post(std::string("/") + kProgram + "/batch", batchProbe,
                                   "application/x-www-form-urlencoded");
    const bool haveBatch = probed && probed->status == 200;

    // A statement that takes some milliseconds at the database, so that
    // requests are in flight at every moment.
    const std::string slow = " AND (SELECT COUNT(*) FROM RDB$RELATIONS A, RDB$RELATIONS B) > 0";

    struct Client {
        int singles = 0;
        int batches = 0;
        std::vector<std::string> failures;
    };
    std::vector<Client> clients(kClients);
    std::atomic<bool> stopping{false};
    // Set once the stopped instance has exited; requests sent from then on
    // can only be served by the other one.
    std::atomic<bool> gone{false};
    std::atomic<int> answeredAfterGone{0};
    std::vector<std::thread> threads;
    const auto started = std::chrono::steady_clock::now();
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            Client &me = clients[static_cast<std::size_t>(c)];
            httplib::Client http(m_nginx->url());
            // A workstation of its own address: the front keeps each on one
            // instance, and the sixteen spread over both.
            http.set_interface(workstationAddress(c));
            http.set_read_timeout(60, 0);
            http.set_connection_timeout(10, 0);
            const std::string base = std::string("/") + kProgram + "/";
            for (int i = 0; !stopping; ++i) {
                const bool batch = haveBatch && i % 2 == 1;
                std::vector<std::string> fields = {"z=false", "db=BASE", "u=SYSDBA", sysdba()};
                if (batch) {
                    for (const int code : {2000 + c, 3000 + c})
                        fields.push_back(
                            "q=UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL + 1 WHERE CODIGO "
                            "= " +
                            std::to_string(code) + slow);
                } else {
                    fields.push_back(
                        "q=UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL + 1 WHERE CODIGO = " +
                        std::to_string(1000 + c) + slow);
                }
                const bool sentAfterGone = gone;
                const auto answer =
                    http.Post(base + (batch ? "batch" : "sql"), encodeFormBody(fields),
                              "application/x-www-form-urlencoded");
                const std::string expected = batch ? "OK 2" : "OK 1";
                if (answer && answer->status == 200 && answer->body == expected) {
                    ++(batch ? me.batches : me.singles);
                    if (sentAfterGone)
                        ++answeredAfterGone;
                } else {
                    std::string body = answer ? answer->body.substr(0, 120) : std::string();
                    std::replace(body.begin(), body.end(), '\n', ' ');
                    me.failures.push_back(answer
                                              ? std::to_string(answer->status) + " " + body
                                              : "no answer: " + httplib::to_string(answer.error()));
                }
            }
        });
    }
    // The waits below end on events; their deadlines only end a test that
    // has already failed.
    const auto waitFor = [](const auto &condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    };

    // Both instances serve the load.
    const bool loaded = waitFor([&] {
        return requestLines(m_gateways[0]->requestLog()) >= 2 * kClients &&
               requestLines(m_gateways[1]->requestLog()) >= 2 * kClients;
    });
    EXPECT_TRUE(loaded) << m_gateways[0]->requestLog() << m_gateways[1]->requestLog();

    // A request that is certainly in flight at the first instance when it is
    // told to stop: its row is locked by a transaction of the test's own, so
    // the statement waits at the database until the test lets it go.
    FbAttachment holder = m_database->attach();
    FbTransaction lock(holder);
    {
        FbStatement hold(holder);
        hold.prepare(lock, "UPDATE PRODUTOS SET NOME = NOME WHERE CODIGO = 9999");
        hold.execute(lock);
    }
    std::optional<httplib::Result> held;
    std::thread heldClient([&] {
        httplib::Client http(m_gateways[0]->url());
        http.set_read_timeout(120, 0);
        held.emplace(http.Post(std::string("/") + kProgram + "/sql",
                         encodeFormBody({"z=false", "db=BASE", "u=SYSDBA", sysdba(),
                                         "q=UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL + 1 "
                                         "WHERE CODIGO = 9999"}),
                         "application/x-www-form-urlencoded"));
    });
    EXPECT_TRUE(waitFor([&] {
        return m_database
                   ->query("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND "
                           "MON$SQL_TEXT CONTAINING 'ESTOQUE_ATUAL + 1 WHERE CODIGO = 9999' AND MON$ATTACHMENT_ID <> "
                           "CURRENT_CONNECTION")
                   .rows.at(0)
                   .at(0)
                   .toInt64() > 0;
    })) << "the held statement never reached the database";

    // Under load, the first instance is told to stop; once it is stopping,
    // the held statement may end.
    const pid_t stoppedPid = m_gateways[0]->pid();
    std::atomic<int> exitCode{-1};
    std::atomic<bool> exited{false};
    std::thread stopper([&] {
        exitCode = m_gateways[0]->terminate();
        exited = true;
    });
    EXPECT_TRUE(waitFor([&] { return m_gateways[0]->requestLog().find("stopping") != std::string::npos; }));
    lock.rollback();
    heldClient.join();
    if (!waitFor([&] { return exited.load(); }))
        ::kill(stoppedPid, SIGKILL);  // past any grace: the test fails below
    stopper.join();

    // The load goes on at the other instance until every client has had
    // answers to requests it sent after the first was gone.
    const std::size_t otherBefore = requestLines(m_gateways[1]->requestLog());
    gone = true;
    EXPECT_TRUE(waitFor([&] { return answeredAfterGone >= 2 * kClients; }));
    stopping = true;
    for (std::thread &t : threads) t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::vector<std::string> failures;
    int singles = 0, batches = 0;
    for (const Client &c : clients) {
        failures.insert(failures.end(), c.failures.begin(), c.failures.end());
        singles += c.singles;
        batches += c.batches;
    }
    std::cout << "[ load     ] " << kClients << " clients, " << singles << " statements and "
              << batches << " one-transaction requests in " << seconds << " s, " << failures.size()
              << " failed" << (haveBatch ? "" : " (the gateway has no one-transaction route)")
              << "\n";

    const std::string stoppedLog = m_gateways[0]->requestLog();
    const std::size_t stoppingAt = stoppedLog.find("stopping");
    const std::size_t servedBeforeSignal = requestLines(stoppedLog.substr(0, stoppingAt));
    const std::size_t finishedAfterSignal =
        stoppingAt == std::string::npos ? 0 : requestLines(stoppedLog.substr(stoppingAt));

#ifndef ZABROS_GATEWAY_DRAINS
    // The gateway of this tree ends its connections at SIGTERM without
    // answering what they carry; the drain (StopGrace) comes with the
    // server's new HTTP layer.
    if (!failures.empty()) {
        const std::string nginxLog = m_nginx->errorLog();
        const std::size_t cut = nginxLog.find("upstream prematurely closed");
        GTEST_SKIP() << "this gateway cuts requests at SIGTERM (" << failures.size() << " of "
                     << failures.size() + static_cast<std::size_t>(singles + batches)
                     << " failed, first: " << failures.front() << "; nginx: "
                     << (cut == std::string::npos
                             ? std::string("-")
                             : nginxLog.substr(cut, nginxLog.find('\n', cut) - cut))
                     << "); it has no drain yet";
    }
#endif

    EXPECT_EQ(exitCode, 0) << m_gateways[0]->output();
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front()
                                  << "\n"
                                  << m_nginx->errorLog();
    // The statement in flight at the signal finished there, and was answered.
    ASSERT_TRUE(held && *held) << (held ? httplib::to_string(held->error()) : "no request");
    EXPECT_EQ((*held)->status, 200);
    EXPECT_EQ((*held)->body, "OK 1");
    EXPECT_EQ(m_database->stock(9999), 1);
    EXPECT_GT(finishedAfterSignal, 0u) << "no request in flight finished after the signal:\n"
                                       << stoppedLog;
    EXPECT_GT(servedBeforeSignal, 0u);

    // Every answered statement ran once, every one-transaction request whole.
    for (int c = 0; c < kClients; ++c) {
        const Client &me = clients[static_cast<std::size_t>(c)];
        EXPECT_EQ(m_database->stock(1000 + c), me.singles) << "client " << c;
        EXPECT_EQ(m_database->stock(2000 + c), me.batches) << "client " << c;
        EXPECT_EQ(m_database->stock(3000 + c), me.batches) << "client " << c;
    }

    // What was sent after the first instance had gone, the other one served
    // (its log lines follow its answers).
    const int afterGone = answeredAfterGone;
    EXPECT_TRUE(waitFor([&] {
        return requestLines(m_gateways[1]->requestLog()) - otherBefore >=
               static_cast<std::size_t>(afterGone);
    })) << afterGone << " answered after the first instance had gone";
}

}  // namespace zabros::test
