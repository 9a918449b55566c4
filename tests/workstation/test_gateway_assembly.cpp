// The whole road of one assembly in gateway mode, switched on by the host's
// settings file, against the real zabros-gateway in front of the private
// Firebird server: it must leave the database exactly as the same road does
// in direct mode, and a statement the database refuses must stop it with the
// server's own message.
#include "HostStartUp.h"
#include "PostingsFixture.h"
#include "WindowDriver.h"

#include "gateway/GatewayProcess.h"
#include "support/FirebirdServer.h"
#include "workstation/UpgradeScript.h"
#include "support/LoopbackRelay.h"
#include "support/SelfSignedCertificate.h"
#include "support/TempDir.h"

#include "workstation/AssemblyPosting.h"

#include <httplib.h>

#include <QDate>
#include <QLabel>
#include <QString>
#include <QPointer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace zabros::test {
namespace {

/// A TCP proxy in front of the gateway that can cut the network at one
/// chosen request: before the request reaches the gateway, or after the
/// gateway has answered (the answer is lost on the way back). It can also
/// stand for a gateway without the batch route, answering 404 itself. One
/// connection at a time, as the module makes them.
class CuttingProxy
{
public:
    enum class Cut { None, BeforeRequest, AnswerLost };

    explicit CuttingProxy(int upstreamPort) : m_upstreamPort(upstreamPort)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_listener, 8) != 0)
            return;
        socklen_t len = sizeof addr;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~CuttingProxy()
    {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        if (m_thread.joinable())
            m_thread.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    /// Cuts the `n`-th request from now (1-based) the chosen way.
    void cutRequest(int n, Cut how)
    {
        std::lock_guard lock(m_mutex);
        m_counted = 0;
        m_cutAt = n;
        m_how = how;
        m_cutPath.clear();
    }
    /// The path of the request that was cut, empty when none was.
    std::string cutPath() const
    {
        std::lock_guard lock(m_mutex);
        return m_cutPath;
    }
    void setBatchRouteMissing(bool missing) { m_batchMissing = missing; }
    /// The next batch reaches the gateway only up to the start of its
    /// `statement`-th statement (1-based); then the connection drops.
    void cutBatchAtStatement(int statement)
    {
        std::lock_guard lock(m_mutex);
        m_cutAtStatement = statement;
        m_cutPath.clear();
    }
    /// Requests that asked for the batch route, since this proxy started.
    int batchRequests() const { return m_batchRequests; }
    /// Every request, since this proxy started.
    int requests() const { return m_requests; }
    /// The module's questions whether the batch route is there, since this
    /// proxy started.
    int probes() const { return m_probes; }
    /// The next batch is answered with an ordinary 200 page, as a web server
    /// of another make answers an address it does not know; with
    /// `afterRunningIt` the gateway runs the batch first (a front that
    /// replaced the gateway's answer).
    void answerNextBatchWithAPage(bool afterRunningIt)
    {
        m_pageNext = true;
        m_pageAfterRunning = afterRunningIt;
    }

private:
    static bool sendAll(int fd, const std::string &data)
    {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    /// The whole request: headers and the body its Content-Length announces.
    static std::string readRequest(int fd)
    {
        std::string data;
        char buf[65536];
        std::size_t bodyFrom = std::string::npos;
        std::size_t length = 0;
        while (true) {
            if (bodyFrom != std::string::npos && data.size() >= bodyFrom + length)
                return data;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return data;
            data.append(buf, static_cast<std::size_t>(n));
            if (bodyFrom == std::string::npos) {
                const std::size_t end = data.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                bodyFrom = end + 4;
                std::string headers = data.substr(0, end);
                for (char &c : headers)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                const std::size_t at = headers.find("content-length:");
                if (at != std::string::npos)
                    length = std::stoul(headers.substr(at + 15));
            }
        }
    }

    void serve()
    {
        while (!m_stopping) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                return;
            handle(client);
            ::close(client);
        }
    }

    void handle(int client)
    {
        const std::string request = readRequest(client);
        const std::string firstLine = request.substr(0, request.find("\r\n"));
        const std::string path = firstLine.substr(firstLine.find(' ') + 1,
                                                  firstLine.rfind(' ') - firstLine.find(' ') - 1);
        const bool batch = path.ends_with("/batch");
        // The module's question whether the route is there (a batch of
        // nothing) is none of the posting's requests: answered as the
        // gateway answers it, or 404 where the route is missing, and counted
        // apart.
        if (batch && request.find("&q=", request.find("\r\n\r\n")) == std::string::npos) {
            ++m_probes;
            if (m_batchMissing)
                sendAll(client, "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nNot Found");
            else
                sendAll(client, forward(request, std::string::npos));
            return;
        }
        ++m_requests;
        if (batch)
            ++m_batchRequests;
        if (batch && m_batchMissing) {
            sendAll(client, "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nNot Found");
            return;
        }
        const bool page = batch && m_pageNext.exchange(false);
        if (page && m_pageAfterRunning)
            forward(request, std::string::npos);
        if (page) {
            sendAll(client, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                                + std::to_string(kPage.size()) + "\r\n\r\n" + kPage);
            return;
        }
        std::size_t truncateAt = std::string::npos;
        if (batch) {
            std::lock_guard lock(m_mutex);
            if (m_cutAtStatement > 0) {
                // A statement starts every q field and follows every ";" and
                // line break of a block: the body goes as far as the start of
                // the chosen one.
                std::vector<std::size_t> starts;
                const std::size_t body = request.find("\r\n\r\n");
                for (const std::string mark : {"&q=", "%3B%0A"})
                    for (std::size_t at = request.find(mark, body); at != std::string::npos;
                         at = request.find(mark, at + 1))
                        starts.push_back(at + (mark == "&q=" ? 1 : mark.size()));
                std::sort(starts.begin(), starts.end());
                if (m_cutAtStatement <= static_cast<int>(starts.size())) {
                    truncateAt = starts[static_cast<std::size_t>(m_cutAtStatement - 1)];
                    m_cutPath = path + "#" + std::to_string(m_cutAtStatement);
                }
                m_cutAtStatement = 0;
            }
        }
        Cut how = Cut::None;
        {
            std::lock_guard lock(m_mutex);
            if (++m_counted == m_cutAt && m_how != Cut::None) {
                how = m_how;
                m_cutPath = path;
            }
        }
        if (how == Cut::BeforeRequest)
            return;

        const std::string answer = forward(request, truncateAt);
        if (how == Cut::AnswerLost || truncateAt != std::string::npos)
            return; // the gateway has done its work; the module hears nothing
        sendAll(client, answer);
    }

    /// Sends the request (up to `truncateAt`) to the gateway; its answer.
    std::string forward(const std::string &request, std::size_t truncateAt)
    {
        const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(m_upstreamPort));
        if (::connect(upstream, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(upstream);
            return {};
        }
        if (truncateAt != std::string::npos) {
            sendAll(upstream, request.substr(0, truncateAt));
            ::close(upstream);
            return {};
        }
        sendAll(upstream, request);
        std::string answer;
        char buf[65536];
        ssize_t n;
        while ((n = ::recv(upstream, buf, sizeof buf, 0)) > 0)
            answer.append(buf, static_cast<std::size_t>(n));
        ::close(upstream);
        return answer;
    }

public:
    static inline const std::string kPage =
        "<html><head><title>Bem-vindo ao servidor</title></head><body><p>Sem novidades.</p></body></html>";

private:

    int m_upstreamPort;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_batchMissing{false};
    std::atomic<int> m_batchRequests{0};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_probes{0};
    std::atomic<bool> m_pageNext{false};
    std::atomic<bool> m_pageAfterRunning{false};
    mutable std::mutex m_mutex;
    int m_counted = 0;
    int m_cutAt = 0;
    Cut m_how = Cut::None;
    int m_cutAtStatement = 0;
    std::string m_cutPath;
};

const std::string kUser = "ZB_MONTADOR";
const std::string kUserPassword = "m0ntad0r-7";

/// Two fresh databases of the private server with the same rows, one used
/// directly and one behind a gateway that serves it as "BASE", and the
/// assembler's login on both.
class GatewayAssemblyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pinRegionalFormats();
        setErrorLogDirectory(m_dir.path());
        FirebirdServer &server = FirebirdServer::shared();
        ASSERT_TRUE(server.running());
        server.createUser(kUser, kUserPassword);
        for (auto *db : {&m_direct, &m_behindGateway}) {
            *db = seededServerDatabase(server, 20);
            server.grantOperator((*db)->name(), kUser);
        }
        m_gateway = std::make_unique<GatewayProcess>("", "BASE=" + m_behindGateway->name());
        ASSERT_TRUE(m_gateway->started()) << m_gateway->output();
    }

    void TearDown() override
    {
        closeWindow();
        setErrorLogDirectory({});
    }

    /// The window as the host opens it, in the mode the settings file says.
    TFormPrincipal *open(bool gatewayMode)
    {
        closeWindow();
        ScopedEnv settings("QUOR_INI", writeHostSettings(m_dir.file("Quor.ini"),
                                                         gatewayMode ? m_gateway->url() : std::string()));
        m_window = startWorkstation(gatewayMode ? "BASE" : m_direct->name(), kUser, kUserPassword);
        if (m_window)
            showAndActivate(*m_window);
        return m_window;
    }

    void closeWindow()
    {
        delete m_window.data();
        m_window = nullptr;
    }

    /// Kit 100 once, from one each of PARAFUSO, PORCA and ARRUELA.
    static void enterOneOfEachPart(TFormPrincipal &window)
    {
        enterEntry(window, QStringLiteral("100"), QStringLiteral("1"));
        addLine(window, QStringLiteral("1"), QStringLiteral("1"));
        addLine(window, QStringLiteral("2"), QStringLiteral("1"));
        addLine(window, QStringLiteral("3"), QStringLiteral("1"));
    }

    /// Kit 100 twice, from two of PARAFUSO and three of PORCA, leaving on a
    /// chosen date; a line of ARRUELA is added and deleted again on the way.
    void runTheRoad(TFormPrincipal &window)
    {
        enterEntry(window, QStringLiteral("100"), QStringLiteral("2"));
        EXPECT_EQ(window.LNome->text().toStdString(), "KIT FABR MONT AZ");
        window.eData->setDate(QDate(2024, 5, 10));
        addLine(window, QStringLiteral("1"), QStringLiteral("2"));
        addLine(window, QStringLiteral("2"), QStringLiteral("3"));
        EXPECT_EQ(window.LEstoque->text().toStdString(), "20");
        addLine(window, QStringLiteral("3"), QStringLiteral("1"));
        ASSERT_EQ(window.CS_Produtos.recordCount(), 3);
        window.CS_Produtos.setRecNo(3);
        QTest::mouseClick(window.BtExcluir2, Qt::LeftButton);
        settle();
        ASSERT_EQ(window.CS_Produtos.recordCount(), 2);
        clickPost(window);
    }

    /// The database holds `postings` postings of kit 100 (quantity 1) from
    /// one each of PARAFUSO, PORCA and ARRUELA, with their keys.
    static void expectOnePosting(const Database &db, int postings)
    {
        EXPECT_EQ(db.stock(100), 5 + postings);
        for (int code = 1; code <= 3; ++code)
            EXPECT_EQ(db.stock(code), 20 - postings) << code;
        EXPECT_EQ(db.count("ENTRADAS"), std::size_t(postings));
        EXPECT_EQ(db.count("ZABROS"), std::size_t(3 * postings));
        EXPECT_EQ(db.count("MONTAGENS"), std::size_t(postings));
        EXPECT_EQ(db.count("MONTAGENS_ITENS"), std::size_t(3 * postings));
        EXPECT_EQ(db.query("SELECT COUNT(*) FROM ZABROS Z JOIN MONTAGENS M ON M.CHAVE = Z.CHAVE_MONTAGEM")
                      .rows.at(0).at(0).toInt64(),
                  3 * postings);
    }

    RecordingDialogs dialogs;
    TempDir m_dir;
    std::unique_ptr<Database> m_direct;
    std::unique_ptr<Database> m_behindGateway;
    std::unique_ptr<GatewayProcess> m_gateway;
    QPointer<TFormPrincipal> m_window;
};

TEST_F(GatewayAssemblyTest, LeavesTheDatabaseAsDirectModeDoes)
{
    ASSERT_EQ(m_direct->snapshot(), m_behindGateway->snapshot()) << "the two databases start alike";

    TFormPrincipal *direct = open(false);
    ASSERT_NE(direct, nullptr);
    ASSERT_FALSE(direct->AIBQuor.gatewayMode());
    runTheRoad(*direct);
    ASSERT_EQ(boxTexts(dialogs), "[confirm] Deseja realmente excluir essa entrada?\n[information] " + kPostedMessage + "\n")
        << errorLogText();

    dialogs.boxes.clear();
    TFormPrincipal *gateway = open(true);
    ASSERT_NE(gateway, nullptr);
    ASSERT_TRUE(gateway->AIBQuor.gatewayMode());
    runTheRoad(*gateway);
    ASSERT_EQ(boxTexts(dialogs), "[confirm] Deseja realmente excluir essa entrada?\n[information] " + kPostedMessage + "\n")
        << errorLogText();
    EXPECT_FALSE(gateway->BtLancar2->isEnabled());
    EXPECT_FALSE(gateway->BtExcluir2->isEnabled());

    const std::vector<DataPacket> expected = m_direct->snapshot();
    EXPECT_EQ(m_behindGateway->snapshot(), expected);
    // Not two empty tables that happen to agree.
    EXPECT_EQ(m_behindGateway->count("ZABROS"), 2u);
    EXPECT_EQ(m_behindGateway->count("ENTRADAS"), 1u);
    EXPECT_EQ(m_behindGateway->stock(100), 7);
    EXPECT_EQ(m_behindGateway->stock(2), 17);
    EXPECT_EQ(m_behindGateway->query("SELECT USUARIO FROM ZABROS").rows.at(0).at(0).toString(), kUser);
    EXPECT_EQ(errorLogText(), "");
}

TEST_F(GatewayAssemblyTest, RefusedInsertStopsThePostingWithTheServersMessage)
{
    m_behindGateway->execute("CREATE EXCEPTION E_TESTE_RECUSA 'Saida de PORCA recusada: a < b & c'");
    m_behindGateway->execute("CREATE TRIGGER TR_TESTE_RECUSA FOR ZABROS BEFORE INSERT AS BEGIN "
                             "IF (NEW.CODPRO = 2) THEN EXCEPTION E_TESTE_RECUSA; END");
    m_behindGateway->execute("GRANT USAGE ON EXCEPTION E_TESTE_RECUSA TO " + kUser);

    TFormPrincipal *window = open(true);
    ASSERT_NE(window, nullptr);
    enterOneOfEachPart(*window);
    const std::vector<DataPacket> before = m_behindGateway->snapshot();
    dialogs.boxes.clear();
    clickPost(*window);

    ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
    EXPECT_EQ(dialogs.boxes[0].kind, "information");
    EXPECT_NE(dialogs.boxes[0].text.find("Saida de PORCA recusada: a < b & c"), std::string::npos)
        << dialogs.boxes[0].text;
    EXPECT_TRUE(dialogs.boxes[0].text.ends_with(kAdvice));
    const std::string log = errorLogText();
    EXPECT_EQ(occurrences(log, "DATA/HORA"), 1u) << log;
    EXPECT_NE(log.find("Saida de PORCA recusada: a < b & c"), std::string::npos) << log;
    EXPECT_TRUE(window->BtLancar2->isEnabled());
    EXPECT_TRUE(window->BtExcluir2->isEnabled());

    // The gateway ran the posting as one transaction: nothing of it stays.
    EXPECT_EQ(m_behindGateway->snapshot(), before);
    EXPECT_EQ(m_behindGateway->count("MONTAGENS"), 0u);

    // Once the database takes the line again, the operator's retry posts
    // the assembly once, whole.
    m_behindGateway->execute("DROP TRIGGER TR_TESTE_RECUSA");
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    expectOnePosting(*m_behindGateway, 1);
}

TEST_F(GatewayAssemblyTest, APostingLargerThanTheGatewayTakesIsRefusedWithNothingWritten)
{
    m_gateway = std::make_unique<GatewayProcess>("MaxBodyBytes=1024", "BASE=" + m_behindGateway->name());
    ASSERT_TRUE(m_gateway->started()) << m_gateway->output();
    TFormPrincipal *window = open(true);
    ASSERT_NE(window, nullptr);
    enterOneOfEachPart(*window);
    const std::vector<DataPacket> before = m_behindGateway->snapshot();
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
    EXPECT_EQ(dialogs.boxes[0].text.rfind("O lançamento é grande demais para o WebServer: ", 0), 0u)
        << dialogs.boxes[0].text;
    EXPECT_NE(dialogs.boxes[0].text.find("Nada foi lançado."), std::string::npos);
    EXPECT_EQ(m_behindGateway->snapshot(), before);
    EXPECT_EQ(m_behindGateway->count("MONTAGENS"), 0u);
    EXPECT_TRUE(window->BtLancar2->isEnabled());

    // Far larger than the limit: the gateway refuses it while it still
    // arrives, and the module still tells the refusal from a lost connection.
    window->CS_ProdutosPedido->onChange = nullptr;
    window->CS_Produtos.afterPost = nullptr;
    for (int i = 0; i < 600; ++i) {
        window->CS_Produtos.append();
        window->CS_ProdutosCodigo->setAsInteger(i % 3 + 1);
        window->CS_ProdutosQuantidade->setAsInteger(0);
        window->CS_ProdutosNome->setAsString("PECA");
        window->CS_ProdutosNome_Produto->setAsString("PECA");
        window->CS_Produtos.post();
    }
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
    EXPECT_EQ(dialogs.boxes[0].text.rfind("O lançamento é grande demais para o WebServer: ", 0), 0u)
        << dialogs.boxes[0].text;
    EXPECT_EQ(m_behindGateway->snapshot(), before);
}

// The gateway attaches its pool again when a statement finds the pooled
// attachment lost before it ran, so the operator never sees the restart.
// The gateway stopped between two postings: the second never leaves the
// workstation (the connection is refused), so the operator is told it
// failed, as a statement would, and not that it may have been made; the
// stock shown stays true, and once the gateway is back "Baixar Zabros" posts
// it once.
TEST_F(GatewayAssemblyTest, AGatewayGoneBeforeThePostingFailsItWithNothingSent)
{
    TFormPrincipal *window = open(true);
    ASSERT_NE(window, nullptr);
    enterOneOfEachPart(*window);
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();

    QTest::keyClick(window->ECodEntrada, Qt::Key_A, Qt::ControlModifier);
    enterOneOfEachPart(*window);
    const int port = m_gateway->port();
    m_gateway.reset();
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
    EXPECT_EQ(dialogs.boxes[0].text.find("pode não ter sido feito"), std::string::npos) << dialogs.boxes[0].text;
    EXPECT_NE(dialogs.boxes[0].text.find(kAdvice), std::string::npos) << dialogs.boxes[0].text;
    EXPECT_EQ(window->LEstoque->text(), QStringLiteral("19"));
    EXPECT_TRUE(window->BtLancar2->isEnabled());
    expectOnePosting(*m_behindGateway, 1);

    m_gateway = std::make_unique<GatewayProcess>("Port=" + std::to_string(port), "BASE=" + m_behindGateway->name());
    ASSERT_TRUE(m_gateway->started()) << m_gateway->output();
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    expectOnePosting(*m_behindGateway, 2);
}

// A statement that fails under the operator's fingers (the gateway gone as
// the component quantity's Enter reads the cost sheet) leaves the box it
// failed in with its text selected: the quantity typed again once the
// gateway is back replaces the one that failed ("2" stays 2, never 22).
TEST_F(GatewayAssemblyTest, TheQuantityTypedAgainAfterAFailedStatementReplacesTheOneThatFailed)
{
    TFormPrincipal *window = open(true);
    ASSERT_NE(window, nullptr);
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
    enterText(window->ECodigo, QStringLiteral("1"));
    ASSERT_EQ(focusName(), "EQuantidade");
    const int port = m_gateway->port();
    m_gateway.reset();
    dialogs.boxes.clear();
    enterText(window->EQuantidade, QStringLiteral("2"));
    ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
    EXPECT_NE(dialogs.boxes[0].text.find(kAdvice), std::string::npos) << dialogs.boxes[0].text;
    ASSERT_EQ(focusName(), "EQuantidade");
    EXPECT_EQ(window->EQuantidade->selectedText(), QStringLiteral("2"));

    m_gateway = std::make_unique<GatewayProcess>("Port=" + std::to_string(port), "BASE=" + m_behindGateway->name());
    ASSERT_TRUE(m_gateway->started()) << m_gateway->output();
    dialogs.boxes.clear();
    enterText(window->EQuantidade, QStringLiteral("2"));
    ASSERT_EQ(boxTexts(dialogs), "");
    ASSERT_EQ(window->CS_Produtos.recordCount(), 1);
    EXPECT_EQ(window->CS_ProdutosQuantidade->asInteger(), 2);
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(m_behindGateway->stock(1), 18);
}

TEST_F(GatewayAssemblyTest, ServerRestartedWhileIdleCostsTheOperatorNothing)
{
    TFormPrincipal *window = open(true);
    ASSERT_NE(window, nullptr);
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
    addLine(*window, QStringLiteral("1"), QStringLiteral("1"));
    dialogs.boxes.clear();

    // The gateway's pooled attachment is lost with the restart; the gateway
    // attaches again before the lookup's statement runs.
    FirebirdServer::shared().stop();
    FirebirdServer::shared().start();
    addLine(*window, QStringLiteral("2"), QStringLiteral("1"));
    EXPECT_EQ(boxTexts(dialogs), "");
    EXPECT_EQ(window->LNome2->text().toStdString(), "PORCA ACME M6 AZ");

    FirebirdServer::shared().stop();
    FirebirdServer::shared().start();
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(m_behindGateway->stock(100), 6);
    EXPECT_EQ(m_behindGateway->stock(2), 19);
    EXPECT_EQ(errorLogText(), "");
}

TEST_F(GatewayAssemblyTest, WebServerCAFileTrustsTheGatewaysPrivateAuthority)
{
    const SelfSignedCertificate issued(SelfSignedCertificate::Issuer::PrivateAuthority);
    ASSERT_TRUE(issued.made()) << issued.output();
    GatewayProcess secure("Certificate=" + issued.certificate() + "\nPrivateKey=" + issued.key(),
                          "BASE=" + m_behindGateway->name());
    ASSERT_TRUE(secure.started()) << secure.output();
    ScopedEnv noVariable("ZABROS_CA_FILE", nullptr);
    const struct {
        const char *what;
        std::string moreSettings;
        bool opens;
    } cases[] = {
        {"the system's store alone", "", false},
        {"the authority's certificate", "WebServerCAFile=" + issued.authority() + "\n", true},
        {"the authority's certificate, kept alive",
         "WebServerCAFile=" + issued.authority() + "\nWebServerKeepAlive=1\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        closeWindow();
        dialogs.boxes.clear();
        {
            ScopedEnv settings("QUOR_INI", writeHostSettings(m_dir.file("Quor.ini"), secure.url(true), c.moreSettings));
            m_window = startWorkstation("BASE", kUser, kUserPassword);
        }
        ASSERT_NE(m_window.data(), nullptr);
        if (!c.opens) {
            // The company could not be read: the start-up stops with the reason.
            ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
            EXPECT_EQ(dialogs.boxes[0].kind, "information");
            EXPECT_NE(dialogs.boxes[0].text.find("certificate"), std::string::npos) << dialogs.boxes[0].text;
            EXPECT_TRUE(m_window->Grupo2->isHidden());
            continue;
        }
        EXPECT_EQ(boxTexts(dialogs), "");
        EXPECT_FALSE(m_window->Grupo2->isHidden());
        showAndActivate(*m_window);
        enterEntry(*m_window, QStringLiteral("100"), QStringLiteral("1"));
        addLine(*m_window, QStringLiteral("1"), QStringLiteral("1"));
        EXPECT_EQ(m_window->LNome2->text().toStdString(), "PARAFUSO ACME M6 AZ");
        EXPECT_EQ(boxTexts(dialogs), "");
    }
}

// --- The network fails ------------------------------------------------------------

/// The window talks to the gateway through a proxy that cuts the network.
class CutNetworkTest : public GatewayAssemblyTest
{
protected:
    void SetUp() override
    {
        GatewayAssemblyTest::SetUp();
        m_proxy = std::make_unique<CuttingProxy>(m_gateway->port());
    }

    /// A counter of the gateway's /metrics, -1 when absent.
    long long gatewayMetric(const std::string &name) const
    {
        httplib::Client client("127.0.0.1", m_gateway->port());
        const auto res = client.Get("/metrics");
        if (!res || res->status != 200)
            return -1;
        std::istringstream in(res->body);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(name + " ", 0) == 0)
                return std::atoll(line.c_str() + name.size() + 1);
        return -1;
    }

    TFormPrincipal *openThroughProxy()
    {
        closeWindow();
        ScopedEnv settings("QUOR_INI", writeHostSettings(m_dir.file("Quor.ini"), m_proxy->url()));
        m_window = startWorkstation("BASE", kUser, kUserPassword);
        if (m_window)
            showAndActivate(*m_window);
        return m_window;
    }

    /// Kit 100 once, from one each of PARAFUSO, PORCA and ARRUELA.
    void typeAssembly(TFormPrincipal &window)
    {
        enterEntry(window, QStringLiteral("100"), QStringLiteral("1"));
        addLine(window, QStringLiteral("1"), QStringLiteral("1"));
        addLine(window, QStringLiteral("2"), QStringLiteral("1"));
        addLine(window, QStringLiteral("3"), QStringLiteral("1"));
    }

    struct State {
        std::int32_t kit, parafuso, porca, arruela;
        std::size_t entradas, zabros, montagens;
        bool operator==(const State &) const = default;
    };
    State state(const Database &db) const
    {
        return {db.stock(100), db.stock(1), db.stock(2), db.stock(3), db.count("ENTRADAS"), db.count("ZABROS"),
                keyed ? db.count("MONTAGENS") : 0};
    }
    State plus(State s, int postings) const
    {
        s.kit += postings;
        s.parafuso -= postings;
        s.porca -= postings;
        s.arruela -= postings;
        s.entradas += static_cast<std::size_t>(postings);
        s.zabros += static_cast<std::size_t>(3 * postings);
        if (keyed)
            s.montagens += static_cast<std::size_t>(postings);
        return s;
    }

    /// Cuts each request of one posting in turn, the chosen way, until a
    /// posting goes through uncut; after each cut the operator presses
    /// "Baixar Zabros" again. `expectAfterCut` says how many postings the
    /// database holds after the cut of the `n`-th request, with that path.
    void cutEachRequestInTurn(CuttingProxy::Cut how,
                              const std::function<int(const std::string &path, int n)> &expectAfterCut,
                              int expectAfterRetry = 1)
    {
        for (int n = 1; n < 40; ++n) {
            SCOPED_TRACE("request " + std::to_string(n));
            TFormPrincipal *window = openThroughProxy();
            ASSERT_NE(window, nullptr);
            typeAssembly(*window);
            const State before = state(*m_behindGateway);
            dialogs.boxes.clear();
            m_proxy->cutRequest(n, how);
            clickPost(*window);
            const std::string cut = m_proxy->cutPath();
            m_proxy->cutRequest(0, CuttingProxy::Cut::None);
            if (cut.empty()) {
                // Past the last request: the posting went through whole.
                ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
                EXPECT_EQ(state(*m_behindGateway), plus(before, 1));
                EXPECT_GT(n, 1);
                return;
            }
            SCOPED_TRACE("cut " + cut);
            ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
            if (dialogs.boxes[0].text == kPostedMessage) {
                // The cut request was the stock of the component on the
                // screen, read again after the posting had gone through:
                // that costs the figure, which is not shown at all.
                EXPECT_EQ(cut.substr(cut.size() - 4), "/sql");
                EXPECT_EQ(window->LEstoque->text(), QString());
                EXPECT_EQ(state(*m_behindGateway), plus(before, 1));
                EXPECT_FALSE(window->BtLancar2->isEnabled());
                EXPECT_GT(n, 1);
                return;
            }
            EXPECT_TRUE(window->BtLancar2->isEnabled());
            EXPECT_EQ(state(*m_behindGateway), plus(before, expectAfterCut(cut, n)));

            dialogs.boxes.clear();
            clickPost(*window);
            ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
            EXPECT_EQ(state(*m_behindGateway), plus(before, expectAfterRetry == 1 ? 1 : expectAfterCut(cut, n) + 1));
            EXPECT_FALSE(window->BtLancar2->isEnabled());
        }
        FAIL() << "the posting never went through";
    }

    bool keyed = true;
    std::unique_ptr<CuttingProxy> m_proxy;
};

TEST_F(CutNetworkTest, CutBeforeAnyRequestReachesTheGatewayLeavesNothingAndTheRetryPostsOnce)
{
    cutEachRequestInTurn(CuttingProxy::Cut::BeforeRequest, [](const std::string &, int) { return 0; });
    EXPECT_GT(m_proxy->batchRequests(), 0);
}

TEST_F(CutNetworkTest, CutAtEachStatementOfTheBatchLeavesNothingAndTheRetryPostsOnce)
{
    // The posting's batch: its MONTAGENS row, the lock of its products'
    // rows, the entry's two statements, two for each of the three lines, the
    // three lines of MONTAGENS_ITENS. Cut before each of them, then once
    // after the last (before the end of its block), then not at all.
    constexpr int kStatements = 1 + 1 + 2 + 6 + 3;
    constexpr int kCuts = kStatements + 1;
    int postings = 0;
    for (int k = 1; k <= kCuts + 1; ++k) {
        SCOPED_TRACE("statement " + std::to_string(k));
        TFormPrincipal *window = openThroughProxy();
        ASSERT_NE(window, nullptr);
        typeAssembly(*window);
        const State before = state(*m_behindGateway);
        m_proxy->cutBatchAtStatement(k);
        dialogs.boxes.clear();
        clickPost(*window);
        ++postings;
        if (k == kCuts + 1) {
            EXPECT_EQ(m_proxy->cutPath(), "");
            ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
            EXPECT_EQ(state(*m_behindGateway), plus(before, 1));
            break;
        }
        ASSERT_EQ(m_proxy->cutPath(), "/vevuvizuzadazu.dll/batch#" + std::to_string(k));
        ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
        EXPECT_NE(dialogs.boxes[0].text, kPostedMessage);
        EXPECT_EQ(state(*m_behindGateway), before);

        dialogs.boxes.clear();
        clickPost(*window);
        ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
        EXPECT_EQ(state(*m_behindGateway), plus(before, 1));
    }
    // Every posting whole and once.
    expectOnePosting(*m_behindGateway, postings);
}

TEST_F(CutNetworkTest, AnswerLostAfterTheGatewayCommittedTheRetryWritesNothingMore)
{
    // The batch's answer lost: the gateway had committed the whole posting;
    // the retry meets its key and only says it is done.
    cutEachRequestInTurn(CuttingProxy::Cut::AnswerLost,
                         [](const std::string &path, int) { return path.ends_with("/batch") ? 1 : 0; });
}

TEST_F(CutNetworkTest, WithoutTheUpgradeTheBatchStillHoldsButALostAnswerPostsTwice)
{
    keyed = false;
    for (const char *sql : {"DROP TABLE MONTAGENS_ITENS", "DROP TABLE MONTAGENS", "ALTER TABLE ENTRADAS DROP CHAVE_MONTAGEM",
                            "ALTER TABLE ZABROS DROP CHAVE_MONTAGEM"})
        m_behindGateway->execute(sql);
    // A cut on the way there still leaves none of the posting ...
    cutEachRequestInTurn(CuttingProxy::Cut::BeforeRequest, [](const std::string &, int) { return 0; });
    // ... but with no key a lost answer makes the retry a second posting:
    // today's behaviour, which the log says how to end. A new window tries
    // the keyed batch first (refused by the database: no MONTAGENS), then
    // the plain one.
    cutEachRequestInTurn(
        CuttingProxy::Cut::AnswerLost,
        [](const std::string &path, int n) { return n == 2 && path.ends_with("/batch") ? 1 : 0; }, 2);
    const std::string log = errorLogText();
    EXPECT_NE(log.find(AssemblyPosting::missingTableMessage()), std::string::npos) << log;
}

TEST_F(CutNetworkTest, AGatewayWithoutTheBatchRouteGoesStatementByStatementAndALostLastAnswerIsHarmless)
{
    m_proxy->setBatchRouteMissing(true);
    m_behindGateway->execute("UPDATE PRODUTOS SET QTDADE_CHEGADA = 9, ULTIMA_CHEGADA = '2024-01-15' WHERE CODIGO = 100");
    TFormPrincipal *window = openThroughProxy();
    ASSERT_NE(window, nullptr);
    typeAssembly(*window);
    const State before = state(*m_behindGateway);

    // The posting's last request is its MONTAGENS row; its answer is lost.
    // Requests that reach the gateway: the key lookup, the products lookup,
    // 8 statements, the 3 lines, the key row (the refused batch is answered
    // by the proxy and not counted).
    m_proxy->cutRequest(14, CuttingProxy::Cut::AnswerLost);
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
    ASSERT_TRUE(m_proxy->cutPath().ends_with("/sql")) << m_proxy->cutPath();
    EXPECT_EQ(state(*m_behindGateway), plus(before, 1));
    m_proxy->cutRequest(0, CuttingProxy::Cut::None);

    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(state(*m_behindGateway), plus(before, 1));
    // The posting's row, written last on this road, keeps the last arrival
    // as found before its first statement.
    EXPECT_EQ(rowsOf(m_behindGateway->query("SELECT QTDADE_CHEGADA_ANTES, ULTIMA_CHEGADA_ANTES, LINHAS FROM MONTAGENS")),
              rowsOf(m_behindGateway->query("SELECT CAST(9 AS INTEGER), CAST('2024-01-15' AS DATE), CAST(3 AS INTEGER) "
                                            "FROM RDB$DATABASE")));

    // A short stock is found before anything is sent.
    addLine(*window, QStringLiteral("3"), QStringLiteral("1"));
    m_behindGateway->execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 0 WHERE CODIGO = 3");
    const State refusedBefore = state(*m_behindGateway);
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
    EXPECT_EQ(dialogs.boxes[0].text.rfind("Estoque insuficiente. Nenhuma entrada foi lançada.\r3 ARRUELA", 0), 0u)
        << dialogs.boxes[0].text;
    EXPECT_EQ(state(*m_behindGateway), refusedBefore);
}

TEST_F(CutNetworkTest, ACompositionIsNeverSavedHalfThroughAGatewayWithoutTheBatchRoute)
{
    m_behindGateway->execute("INSERT INTO COMPOSICOES (CODIGO_ENTRADA, ALTERADO_EM) VALUES (100, CURRENT_TIMESTAMP)");
    m_behindGateway->execute("INSERT INTO COMPOSICOES_ITENS (CODIGO_ENTRADA, ORDEM, CODIGO, QUANTIDADE) VALUES (100, 1, 3, 5)");
    const DataPacket before = m_behindGateway->query("SELECT * FROM COMPOSICOES_ITENS");
    m_proxy->setBatchRouteMissing(true);
    TFormPrincipal *window = openThroughProxy();
    ASSERT_NE(window, nullptr);
    dialogs.confirmAnswer = false; // the stored composition is not loaded
    typeAssembly(*window);
    dialogs.boxes.clear();
    dialogs.confirmAnswer = true;
    QTest::keyClick(window->ECodigo, Qt::Key_F7);
    settle();
    // Replacing it one statement at a time could leave it half replaced.
    EXPECT_EQ(boxTexts(dialogs), "[confirmNo] Substituir a composição cadastrada de 100 KIT FABR MONT AZ?\n"
                                 "[information] O WebServer não aceita lotes: a composição não foi gravada, para que "
                                 "não fique pela metade. Atualize o WebServer.\n");
    EXPECT_EQ(m_proxy->probes(), 1);
    EXPECT_EQ(m_proxy->batchRequests(), 0);
    EXPECT_EQ(m_behindGateway->query("SELECT * FROM COMPOSICOES_ITENS"), before);
    EXPECT_EQ(errorLogText(), "");
}

TEST_F(CutNetworkTest, AConflictAtTheGatewayIsRepeatedThereAndTheWorkstationIsAnsweredOnce)
{
    TFormPrincipal *window = openThroughProxy();
    ASSERT_NE(window, nullptr);
    typeAssembly(*window);
    const State before = state(*m_behindGateway);
    const long long repeatsBefore = gatewayMetric("zabros_gateway_batch_repeats_total");

    // Another workstation changes the PORCA and commits while the batch waits
    // for it: the batch fails on the update conflict and is rolled back.
    FbAttachment other = m_behindGateway->attach();
    FbTransaction holding(other);
    FbStatement take(other);
    take.prepare(holding, "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 1 WHERE CODIGO = 2");
    take.execute(holding);
    const std::int64_t held = transactionNumber(other, holding);
    std::thread committer([&] {
        try {
            waitUntilTransactionIsWaitedFor(FirebirdServer::shared(), *m_behindGateway, held);
        } catch (...) {
            // Swallowed: the commit below ends the wait all the same, and the
            // assertions tell what the posting then did.
        }
        holding.commit();
    });
    dialogs.boxes.clear();
    const int batchesBefore = m_proxy->batchRequests();
    clickPost(*window);
    committer.join();

    // The gateway ran the batch again, its guard with it: one request, one answer, posted once.
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(m_proxy->batchRequests() - batchesBefore, 1);
    State afterOther = before;
    afterOther.porca -= 1;
    EXPECT_EQ(state(*m_behindGateway), plus(afterOther, 1));
    EXPECT_GE(gatewayMetric("zabros_gateway_batch_repeats_total"), repeatsBefore + 1);
    EXPECT_FALSE(window->BtLancar2->isEnabled());
    EXPECT_EQ(errorLogText(), "");
}

TEST_F(CutNetworkTest, TheBatchTakesItsProductsRowsInCodeOrderBeforeChangingAny)
{
    // Held at PORCA (2), the batch holds PARAFUSO (1) below it and neither
    // the ARRUELA (3) nor the kit (100) above it, though its statements
    // change the kit first.
    TFormPrincipal *window = openThroughProxy();
    ASSERT_NE(window, nullptr);
    typeAssembly(*window);
    const State before = state(*m_behindGateway);
    dialogs.boxes.clear();
    const std::vector<std::int32_t> held =
        rowsHeldWhileWaiting(FirebirdServer::shared(), *m_behindGateway, 2, {1, 3, 100}, [&] { clickPost(*window); });
    EXPECT_EQ(held, std::vector<std::int32_t>{1});
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(state(*m_behindGateway), plus(before, 1));
}

TEST_F(CutNetworkTest, TheGuardRefusesAtTheGatewayAndNothingIsWritten)
{
    TFormPrincipal *window = openThroughProxy();
    ASSERT_NE(window, nullptr);
    typeAssembly(*window);
    // Another workstation takes the PORCA meanwhile.
    m_behindGateway->execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 0 WHERE CODIGO = 2");
    const State before = state(*m_behindGateway);
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] Estoque insuficiente. Nenhuma entrada foi lançada.\r"
                                 "2 PORCA ACME M6 AZ: estoque 0, necessário 1\n");
    EXPECT_EQ(state(*m_behindGateway), before);
    EXPECT_TRUE(window->BtLancar2->isEnabled());
    EXPECT_EQ(errorLogText(), "");
}


// --- Every product, every road -------------------------------------------------

/// The same case directly and through the gateway.
class BothRoadsTest : public GatewayAssemblyTest, public ::testing::WithParamInterface<bool>
{
protected:
    Database &db() { return GetParam() ? *m_behindGateway : *m_direct; }
    TFormPrincipal *openWindow()
    {
        TFormPrincipal *window = open(GetParam());
        if (window) {
            EXPECT_EQ(window->AIBQuor.gatewayMode(), GetParam());
        }
        return window;
    }

    /// `text` padded with `fill` (or cut) to exactly `characters` characters.
    static std::string exactly(const std::string &text, int characters, const QString &fill = QStringLiteral("X"))
    {
        QString s = QString::fromUtf8(text);
        while (s.size() < characters)
            s += fill;
        return s.left(characters).toStdString();
    }
};

// The widest texts the product columns allow, with letters of two bytes in
// UTF-8 at their ends: the line's description of 98 characters and the
// entry's of 96 are stored whole, and a reversal of a line whose product is
// gone cuts the text it copies by characters.
TEST_P(BothRoadsTest, TheWidestDescriptionsThatProductsAllowArePostedAndReversedWhole)
{
    const std::string nome = exactly("ARRUELA DE PRESSAO INOX", 30, QStringLiteral("Ç"));
    const std::string fabricante = exactly("FÁBRICA DE PEÇAS SÃO JOÃO", 30, QStringLiteral("Ã"));
    const std::string tipo = exactly("SEXTAVADO M12 X 1,75 AÇO", 30, QStringLiteral("É"));
    const std::string cor = "VMÇ";
    db().execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) VALUES (7, 10, '" + nome
                 + "', '" + fabricante + "', '" + tipo + "', '" + cor + "')");
    db().execute("INSERT INTO CALCULO (CODIGO, PEDIDO, IPI, VLR_FINANCEIRO, FINANCEIRO, FRETE, ICM_ENTRADA) "
                 "VALUES (7, 50, 10, 5, 5, 2, 12)");
    db().execute("UPDATE PRODUTOS SET NOME = '" + exactly("KIT DE MONTAGEM", 30, QStringLiteral("Õ")) + "', FABRICANTE = '"
                 + fabricante + "', TIPO = '" + tipo + "', COR = '" + cor + "' WHERE CODIGO = 100");
    const std::string line = nome + " " + fabricante + " - " + tipo + " " + cor;
    const std::string entry = exactly("KIT DE MONTAGEM", 30, QStringLiteral("Õ")) + " " + fabricante + " " + tipo + " " + cor;
    ASSERT_EQ(QString::fromUtf8(line).size(), 98);
    ASSERT_EQ(QString::fromUtf8(entry).size(), 96);
    // The kit's last arrival before the posting: 9 on 15/01/2024.
    db().execute("UPDATE PRODUTOS SET QTDADE_CHEGADA = 9, ULTIMA_CHEGADA = '2024-01-15' WHERE CODIGO = 100");
    const DataPacket arrival = db().query("SELECT QTDADE_CHEGADA, ULTIMA_CHEGADA FROM PRODUTOS WHERE CODIGO = 100");

    TFormPrincipal *window = openWindow();
    ASSERT_NE(window, nullptr);
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
    addLine(*window, QStringLiteral("7"), QStringLiteral("3"));
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(rowsOf(db().query("SELECT DESCRICAO, NOME FROM MONTAGENS_ITENS")), (Rows{{Variant(line), Variant(nome)}}));
    EXPECT_EQ(rowsOf(db().query("SELECT DESCRICAO FROM MONTAGENS")), (Rows{{Variant(entry)}}));
    EXPECT_EQ(rowsOf(db().query("SELECT DESCRICAO FROM ZABROS")), (Rows{{Variant(nome)}}));

    // The component is removed from PRODUTOS, and its line is one posted
    // before the bare name was kept: the reversal takes the start of the
    // line's description, 30 characters of it.
    db().execute("DELETE FROM CALCULO WHERE CODIGO = 7");
    db().execute("DELETE FROM PRODUTOS WHERE CODIGO = 7");
    db().execute("UPDATE MONTAGENS_ITENS SET NOME = NULL");
    dialogs.boxes.clear();
    ASSERT_TRUE(withPostingsList(*window, [&](FormLancamentos &form) {
        QTest::keyClick(form.GradeLancamentos, Qt::Key_Return);
        settle();
    }));
    ASSERT_EQ(boxTexts(dialogs), "[confirmNo] Deseja realmente estornar esta montagem?\n"
                                 "[information] Montagem estornada com sucesso.\n")
        << errorLogText();
    EXPECT_EQ(rowsOf(db().query("SELECT DESCRICAO, QUANT FROM ZABROS ORDER BY ID")),
              (Rows{{Variant(nome), Variant(3)}, {Variant(nome), Variant(-3)}}));
    EXPECT_EQ(db().stock(100), 5);
    // The last arrival as the posting found it.
    EXPECT_EQ(db().query("SELECT QTDADE_CHEGADA, ULTIMA_CHEGADA FROM PRODUTOS WHERE CODIGO = 100"), arrival);
}

// Looked up 100, typed 9999 over it without Enter, added a line, posted:
// the code posted is the one on the screen, looked up again.
TEST_P(BothRoadsTest, AnEntryCodeTypedOverTheLookedUpOneIsLookedUpAgain)
{
    TFormPrincipal *window = openWindow();
    ASSERT_NE(window, nullptr);
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
    addLine(*window, QStringLiteral("1"), QStringLiteral("1"));
    focus(window->ECodEntrada);
    window->ECodEntrada->selectAll();
    QTest::keyClicks(window->ECodEntrada, QStringLiteral("9999"));
    focus(window->ECodigo);
    addLine(*window, QStringLiteral("2"), QStringLiteral("1"));
    const std::vector<DataPacket> before = db().snapshot();
    dialogs.boxes.clear();
    clickPost(*window);
    EXPECT_EQ(boxTexts(dialogs), "[information] Código inválido.\n");
    EXPECT_EQ(focusName(), "ECodEntrada");
    EXPECT_EQ(window->ECodEntrada->selectedText().toStdString(), "9999");
    EXPECT_EQ(db().snapshot(), before);
    EXPECT_EQ(db().count("MONTAGENS"), 0u);

    // Another product's code over it: that product is the one posted, and
    // the label follows.
    window->ECodEntrada->selectAll();
    QTest::keyClicks(window->ECodEntrada, QStringLiteral("3"));
    focus(window->ECodigo);
    addLine(*window, QStringLiteral("1"), QStringLiteral("1"));
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(window->LNome->text().toStdString(), "ARRUELA ACME M6 AZ");
    EXPECT_EQ(rowsOf(db().query("SELECT CODPRO, QUANT FROM ENTRADAS")), (Rows{{Variant(3), Variant(1)}}));
    EXPECT_EQ(db().stock(3), 21);
    EXPECT_EQ(db().stock(100), 5);
}

// The entry product was removed after its lookup: its stock update changes
// no row, and the whole posting is rolled back.
TEST_P(BothRoadsTest, AnEntryProductRemovedSinceItsLookupPostsNothing)
{
    TFormPrincipal *window = openWindow();
    ASSERT_NE(window, nullptr);
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
    addLine(*window, QStringLiteral("1"), QStringLiteral("2"));
    db().execute("DELETE FROM PRODUTOS WHERE CODIGO = 100");
    const std::vector<DataPacket> before = db().snapshot();
    dialogs.boxes.clear();
    clickPost(*window);
    EXPECT_EQ(boxTexts(dialogs), "[information] Produto da entrada 100 não encontrado. Nenhuma entrada foi lançada.\n");
    EXPECT_EQ(db().snapshot(), before);
    EXPECT_EQ(db().count("MONTAGENS"), 0u);
    EXPECT_EQ(db().stock(1), 20);
    EXPECT_TRUE(window->BtLancar2->isEnabled());
}

// The cost sheet of a new line is read twice while the line is written (for
// the line, then again for its order price); the second read fails here.
TEST_P(BothRoadsTest, ALineWhoseCostSheetCannotBeReadIsNotAddedAndTheRescanAddsItOnce)
{
    // CALCULO made a view over the cost sheets that fails the read the
    // test chooses, counted from when it arms it.
    Database &d = db();
    d.execute("CREATE TABLE CALCULO_DADOS (LOJA VARCHAR(20), CODIGO INTEGER NOT NULL PRIMARY KEY, DATA DATE, "
              "DT_ENTRADA DATE, NOTA_FISCAL DOUBLE PRECISION, IPI DOUBLE PRECISION, FINANCEIRO DOUBLE PRECISION, "
              "FRETE DOUBLE PRECISION, ICM_ENTRADA DOUBLE PRECISION, VALOR_FABRICA DOUBLE PRECISION, "
              "CAT_CALCULO INTEGER, CAT INTEGER, ICM_SAIDA DOUBLE PRECISION, ICM_DIFERENCA DOUBLE PRECISION, "
              "CUSTO_ENTRADA DOUBLE PRECISION, DESPESA DOUBLE PRECISION, CUSTO_SAIDA DOUBLE PRECISION, "
              "LUCRO DOUBLE PRECISION, VLR_AVISTA DOUBLE PRECISION, VLR_30DD DOUBLE PRECISION, "
              "VLR_3060DD DOUBLE PRECISION, VLR_306090DD DOUBLE PRECISION, VLR_FILIAL DOUBLE PRECISION, "
              "LANCADO VARCHAR(3), PEDIDO DOUBLE PRECISION, VLR_FRETE DOUBLE PRECISION, VLR_IPI DOUBLE PRECISION, "
              "VLR_FINANCEIRO DOUBLE PRECISION, VLR_ICME DOUBLE PRECISION)");
    d.execute("INSERT INTO CALCULO_DADOS SELECT * FROM CALCULO");
    d.execute("DROP TABLE CALCULO");
    d.execute("CREATE TABLE TESTE_FALHA (LEITURA INTEGER)");
    d.execute("CREATE SEQUENCE G_LEITURA");
    d.execute("CREATE EXCEPTION E_LEITURA 'Leitura do custo interrompida'");
    d.execute("CREATE FUNCTION F_LEITURA RETURNS INTEGER AS DECLARE N BIGINT; BEGIN N = GEN_ID(G_LEITURA, 1); "
              "IF (EXISTS (SELECT 1 FROM TESTE_FALHA WHERE LEITURA = :N)) THEN EXCEPTION E_LEITURA; RETURN 1; END");
    d.execute("CREATE VIEW CALCULO AS SELECT * FROM CALCULO_DADOS WHERE F_LEITURA() = 1");
    for (const char *grant : {"GRANT SELECT ON CALCULO TO PUBLIC", "GRANT SELECT ON CALCULO_DADOS TO PUBLIC",
                              "GRANT SELECT ON TESTE_FALHA TO PUBLIC", "GRANT USAGE ON SEQUENCE G_LEITURA TO PUBLIC",
                              "GRANT USAGE ON EXCEPTION E_LEITURA TO PUBLIC",
                              "GRANT EXECUTE ON FUNCTION F_LEITURA TO PUBLIC"})
        d.execute(grant);

    TFormPrincipal *window = openWindow();
    ASSERT_NE(window, nullptr);
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
    addLine(*window, QStringLiteral("1"), QStringLiteral("1"));
    ASSERT_EQ(window->CS_Produtos.recordCount(), 1);

    // The line's one read of its cost sheet fails.
    d.execute("ALTER SEQUENCE G_LEITURA RESTART WITH 0");
    d.execute("INSERT INTO TESTE_FALHA (LEITURA) VALUES (1)");
    dialogs.boxes.clear();
    enterText(window->ECodigo, QStringLiteral("2"));
    enterText(window->EQuantidade, QStringLiteral("1"));
    ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
    EXPECT_NE(dialogs.boxes[0].text.find("Leitura do custo interrompida"), std::string::npos) << dialogs.boxes[0].text;
    // Nothing of the line stays: the list, its grid and its buttons are as
    // they were with one line.
    EXPECT_EQ(window->CS_Produtos.state(), DataSetState::Browse);
    EXPECT_EQ(window->CS_Produtos.recordCount(), 1);
    EXPECT_EQ(window->CS_Produtos.viewRowCount(), 1);
    EXPECT_EQ(window->Grade->model()->rowCount(), 1);
    EXPECT_TRUE(window->BtLancar2->isEnabled());
    EXPECT_TRUE(window->BtExcluir2->isEnabled());

    // The natural retry, the code scanned again, adds it once.
    d.execute("DELETE FROM TESTE_FALHA");
    dialogs.boxes.clear();
    addLine(*window, QStringLiteral("2"), QStringLiteral("1"));
    EXPECT_EQ(boxTexts(dialogs), "");
    ASSERT_EQ(window->CS_Produtos.recordCount(), 2);
    // The sheet was read twice since the arming, once for the line refused
    // and once for the line added: writing its order price read nothing more.
    EXPECT_EQ(rowsOf(d.query("SELECT GEN_ID(G_LEITURA, 0) FROM RDB$DATABASE")), (Rows{{Variant(std::int64_t(2))}}));
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(d.stock(2), 19);
    EXPECT_EQ(rowsOf(d.query("SELECT LINHAS, (SELECT COUNT(*) FROM MONTAGENS_ITENS), (SELECT COUNT(*) FROM ZABROS) "
                             "FROM MONTAGENS")),
              (Rows{{Variant(2), Variant(std::int64_t(2)), Variant(std::int64_t(2))}}));
}

// Postings tables of an earlier upgrade, without the columns added since:
// every posting is refused with a box that says what to run, nothing
// written; once upgraded, the same posting goes through.
TEST_P(BothRoadsTest, PostingsTablesOfAnEarlierUpgradeAreRefusedWithWhatToRun)
{
    db().execute("ALTER TABLE MONTAGENS DROP LANCADO");
    TFormPrincipal *window = openWindow();
    ASSERT_NE(window, nullptr);
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
    addLine(*window, QStringLiteral("1"), QStringLiteral("1"));
    const std::vector<DataPacket> before = db().snapshot();
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
    EXPECT_EQ(dialogs.boxes[0].text.rfind("As tabelas de lançamentos deste banco de dados são de uma versão anterior "
                                          "(falta a coluna LANCADO). Nada foi gravado. Para atualizá-las, execute "
                                              + upgradeScriptPath() + " com o nome",
                                          0),
              0u)
        << dialogs.boxes[0].text;
    EXPECT_EQ(db().snapshot(), before);

    db().execute("ALTER TABLE MONTAGENS ADD LANCADO VARCHAR(72)");
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(db().count("MONTAGENS"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Roads, BothRoadsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Gateway" : "Direct"; });

// --- One request, and nothing but OK n ------------------------------------------

TEST_F(CutNetworkTest, APostingAndItsReversalAreOneRequestEach)
{
    TFormPrincipal *window = openThroughProxy();
    ASSERT_NE(window, nullptr);
    typeAssembly(*window);
    const State before = state(*m_behindGateway);
    const int requests = m_proxy->requests();
    dialogs.boxes.clear();
    const int batches = m_proxy->batchRequests();
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    // The posting's batch, then the stock of the component on the screen
    // read again for LEstoque.
    EXPECT_EQ(m_proxy->batchRequests() - batches, 1);
    EXPECT_EQ(m_proxy->requests() - requests, 2);
    EXPECT_EQ(state(*m_behindGateway), plus(before, 1));

    // The next posting of the window as well.
    addLine(*window, QStringLiteral("1"), QStringLiteral("1"));
    const int again = m_proxy->requests();
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(m_proxy->requests() - again, 2);

    ASSERT_TRUE(withPostingsList(*window, [&](FormLancamentos &form) {
        const int listed = m_proxy->requests();
        const int batches = m_proxy->batchRequests();
        dialogs.boxes.clear();
        QTest::keyClick(form.GradeLancamentos, Qt::Key_Return);
        settle();
        EXPECT_EQ(boxTexts(dialogs), "[confirmNo] Deseja realmente estornar esta montagem?\n"
                                     "[information] Montagem estornada com sucesso.\n")
            << errorLogText();
        // The reversal's batch, then the list read again to show it.
        EXPECT_EQ(m_proxy->batchRequests() - batches, 1);
        EXPECT_EQ(m_proxy->requests() - listed, 2);
    }));
}

// A web server of another make answers the batch address with an ordinary
// page: whether or not something behind it ran the batch, the operator is
// told that the posting may not have been made, the log has the start of
// the answer, and the repeat posts it once.
TEST_F(CutNetworkTest, AGatewayThatAnswersTheBatchWithAPlainPageIsNotTakenAtItsWord)
{
    for (const bool ranIt : {false, true}) {
        SCOPED_TRACE(ranIt ? "the batch ran" : "the batch never ran");
        setErrorLogDirectory(m_dir.path());
        std::filesystem::remove(errorLogPath());
        TFormPrincipal *window = openThroughProxy();
        ASSERT_NE(window, nullptr);
        typeAssembly(*window);
        const State before = state(*m_behindGateway);
        m_proxy->answerNextBatchWithAPage(ranIt);
        dialogs.boxes.clear();
        clickPost(*window);
        ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
        EXPECT_EQ(dialogs.boxes[0].text,
                  "O WebServer não confirmou o lançamento (resposta sem a confirmação \"OK n\"). O lançamento pode "
                  "não ter sido feito: confira-o em \"Montagens lançadas\" (F6) e, se ele não estiver lá, repita-o; "
                  "repetido, ele não é lançado duas vezes.");
        EXPECT_TRUE(window->BtLancar2->isEnabled());
        EXPECT_EQ(state(*m_behindGateway), plus(before, ranIt ? 1 : 0));
        const std::string log = errorLogText();
        EXPECT_NE(log.find("Tipo de Erro.........: UnconfirmedBatchError"), std::string::npos) << log;
        EXPECT_NE(log.find("Resposta do WebServer: <html><head><title>Bem-vindo ao servidor</title>"), std::string::npos)
            << log;

        dialogs.boxes.clear();
        clickPost(*window);
        ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
        EXPECT_EQ(state(*m_behindGateway), plus(before, 1));
    }

    // A reversal answered so is not taken as done either.
    TFormPrincipal *window = m_window;
    ASSERT_NE(window, nullptr);
    const std::vector<DataPacket> posted = fullSnapshot(*m_behindGateway);
    ASSERT_TRUE(withPostingsList(*window, [&](FormLancamentos &form) {
        m_proxy->answerNextBatchWithAPage(false);
        dialogs.boxes.clear();
        QTest::keyClick(form.GradeLancamentos, Qt::Key_Return);
        settle();
        ASSERT_EQ(dialogs.boxes.size(), 2u) << boxTexts(dialogs);
        EXPECT_EQ(dialogs.boxes[1].text.rfind("O WebServer não confirmou o estorno (resposta sem a confirmação", 0), 0u)
            << dialogs.boxes[1].text;
        EXPECT_EQ(form.CS_Lancamentos.fieldByName("Situacao").asString(), "Lançada");
        EXPECT_EQ(fullSnapshot(*m_behindGateway), posted);

        dialogs.boxes.clear();
        QTest::keyClick(form.GradeLancamentos, Qt::Key_Return);
        settle();
        EXPECT_EQ(boxTexts(dialogs), "[confirmNo] Deseja realmente estornar esta montagem?\n"
                                     "[information] Montagem estornada com sucesso.\n");
    }));
}

// --- One kept-alive connection per window -----------------------------------------

/// The window talks to the gateway through a relay that counts the
/// connections and can drop them, with WebServerKeepAlive as the test says.
class KeptAliveTest : public CutNetworkTest
{
protected:
    void SetUp() override
    {
        CutNetworkTest::SetUp();
        // A gateway that never closes an idle connection by itself, however
        // slow the machine: only the test does.
        m_patient = std::make_unique<GatewayProcess>("KeepAliveTimeout=3600", "BASE=" + m_behindGateway->name());
        ASSERT_TRUE(m_patient->started()) << m_patient->output();
    }

    TFormPrincipal *openThroughRelay(bool keepAlive, const GatewayProcess *gateway = nullptr)
    {
        closeWindow();
        m_relay = std::make_unique<LoopbackRelay>((gateway ? *gateway : *m_patient).port());
        ScopedEnv settings("QUOR_INI",
                           writeHostSettings(m_dir.file("Quor.ini"), m_relay->url(),
                                             std::string("WebServerKeepAlive=") + (keepAlive ? "1" : "0") + "\n"));
        m_window = startWorkstation("BASE", kUser, kUserPassword);
        if (m_window)
            showAndActivate(*m_window);
        return m_window;
    }

    static int lines(const std::string &log) { return static_cast<int>(std::count(log.begin(), log.end(), '\n')); }

    std::unique_ptr<GatewayProcess> m_patient;
    std::unique_ptr<LoopbackRelay> m_relay;
};

TEST_F(KeptAliveTest, OneConnectionForTheWholeRoadWhenOnAndOneForEachRequestWhenOff)
{
    int requestsOff = 0;
    for (const bool keepAlive : {false, true}) {
        SCOPED_TRACE(keepAlive ? "WebServerKeepAlive=1" : "WebServerKeepAlive=0");
        const std::size_t logFrom = m_patient->requestLog().size();
        TFormPrincipal *window = openThroughRelay(keepAlive);
        ASSERT_NE(window, nullptr);
        const State before = state(*m_behindGateway);
        dialogs.boxes.clear();
        typeAssembly(*window);
        clickPost(*window);
        ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
        EXPECT_EQ(state(*m_behindGateway), plus(before, 1));
        const int connections = m_relay->accepted();
        if (!keepAlive) {
            // Start-up, the entry, three lines and the posting: a connection each.
            requestsOff = lines(m_patient->requestLogAfter(logFrom, connections));
            EXPECT_EQ(connections, requestsOff);
            EXPECT_GE(requestsOff, 1 + 1 + 3 * 3 + 1);
        } else {
            // The same requests, all on one connection.
            EXPECT_EQ(lines(m_patient->requestLogAfter(logFrom, requestsOff)), requestsOff);
            EXPECT_EQ(connections, 1);
        }
    }
}

TEST_F(KeptAliveTest, AConnectionClosedWhileIdleCostsTheOperatorNothing)
{
    GatewayProcess quick("KeepAliveTimeout=1", "BASE=" + m_behindGateway->name());
    ASSERT_TRUE(quick.started()) << quick.output();
    TFormPrincipal *window = openThroughRelay(true, &quick);
    ASSERT_NE(window, nullptr);
    const State before = state(*m_behindGateway);
    dialogs.boxes.clear();
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));

    // The gateway closes the connection the window left idle ...
    ASSERT_TRUE(m_relay->waitForClosedByServer(1));
    int accepted = m_relay->accepted();
    addLine(*window, QStringLiteral("1"), QStringLiteral("1"));
    EXPECT_GT(m_relay->accepted(), accepted);
    EXPECT_EQ(window->LNome2->text().toStdString(), "PARAFUSO ACME M6 AZ");

    // ... a proxy or a router on the way drops it ...
    m_relay->dropAll();
    accepted = m_relay->accepted();
    addLine(*window, QStringLiteral("2"), QStringLiteral("1"));
    EXPECT_GT(m_relay->accepted(), accepted);
    addLine(*window, QStringLiteral("3"), QStringLiteral("1"));

    // ... even right before the posting.
    m_relay->dropAll();
    accepted = m_relay->accepted();
    clickPost(*window);
    EXPECT_GT(m_relay->accepted(), accepted);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(state(*m_behindGateway), plus(before, 1));
    EXPECT_EQ(errorLogText(), "");
}

TEST_F(KeptAliveTest, ACutDuringAKeptAlivePostingLeavesExactlyOnePosting)
{
    const struct {
        const char *what;
        std::size_t passOn;
        bool afterHead;
        bool operatorRetries; ///< the operator sees a failure and presses again
    } cases[] = {
        // libcurl sends the batch again on a fresh connection; its key stops it there.
        {"nothing of the answer came back", 0, false, false},
        {"the answer cut after its head", 1, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TFormPrincipal *window = openThroughRelay(true);
        ASSERT_NE(window, nullptr);
        typeAssembly(*window);
        const State before = state(*m_behindGateway);
        dialogs.boxes.clear();
        // The posting's batch, not the question before it whether the route is there.
        m_relay->loseNextAnswer(c.passOn, c.afterHead, "&q=INSERT+INTO+MONTAGENS");
        clickPost(*window);
        EXPECT_EQ(m_relay->answersLost(), 1);
        // The gateway committed the posting before its answer was lost.
        EXPECT_EQ(state(*m_behindGateway), plus(before, 1));
        if (c.operatorRetries) {
            ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
            EXPECT_NE(dialogs.boxes[0].text, kPostedMessage);
            EXPECT_TRUE(window->BtLancar2->isEnabled());
            dialogs.boxes.clear();
            clickPost(*window);
        }
        ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
        EXPECT_EQ(state(*m_behindGateway), plus(before, 1));
        EXPECT_FALSE(window->BtLancar2->isEnabled());
    }
}

} // namespace
} // namespace zabros::test
