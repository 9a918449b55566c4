// Which road a posting takes through a gateway: a capture server stands in
// front of the real zabros-gateway and answers the batch route the way
// gateways of other makes do (404, 500, a page, a redirect, a cut), or lets
// the real one answer it. Every request that reaches the real gateway is
// recorded and checked byte for byte against the texts the workstation sent
// before the road was learned by a probe (tests/workstation/data).
#include <QLabel>
#include <QPointer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "HostStartUp.h"
#include "PostingsFixture.h"
#include "WindowDriver.h"
#include "dataaccess/FormBody.h"
#include "gateway/GatewayProcess.h"
#include "support/FirebirdServer.h"
#include "support/LocalHttpServer.h"
#include "support/TempDir.h"
#include "workstation/AssemblyReversal.h"
#include "workstation/FormLancamentos.h"

namespace zabros::test {
namespace {

const std::string kUser = "ZB_ROTAS";
const std::string kUserPassword = "r0tas-5";

/// How the capture server answers the batch route.
enum class BatchRoute { Ours, NotFound, ServerError, Page, Redirect, Cut };

const char *nameOf(BatchRoute r)
{
    switch (r) {
        case BatchRoute::Ours:
            return "ours";
        case BatchRoute::NotFound:
            return "404";
        case BatchRoute::ServerError:
            return "500";
        case BatchRoute::Page:
            return "page";
        case BatchRoute::Redirect:
            return "redirect";
        case BatchRoute::Cut:
            return "cut";
    }
    return "?";
}

struct Request {
    std::string path;
    std::string body;
    bool answeredHere = false;  ///< a batch the capture server answered itself

    /// The module's question whether the route is there: a batch of nothing.
    bool probe() const { return path.ends_with("/batch") && body.find("&q=") == std::string::npos; }
};

/// In front of the real gateway: records every request; the batch route is
/// answered as set, every other request goes on to the gateway.
class CaptureGateway
{
public:
    explicit CaptureGateway(int gatewayPort)
        : m_gatewayPort(gatewayPort), m_server([this](httplib::Server &s) {
              s.Post(".*", [this](const httplib::Request &req, httplib::Response &res) {
                  handle(req, res);
              });
          })
    {
    }

    void answerBatch(BatchRoute how) { m_route = how; }
    std::string url() const { return m_server.url(); }
    std::vector<Request> requests()
    {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }
    void forget()
    {
        const std::lock_guard lock(m_mutex);
        m_requests.clear();
    }

private:
    void handle(const httplib::Request &req, httplib::Response &res)
    {
        const bool batch = req.path.ends_with("/batch");
        const bool here = batch && m_route != BatchRoute::Ours;
        {
            const std::lock_guard lock(m_mutex);
            m_requests.push_back({req.path, req.body, here});
        }
        if (here) {
            switch (m_route) {
                case BatchRoute::NotFound:
                    res.status = 404;
                    res.set_content("Not Found", "text/plain");
                    return;
                case BatchRoute::ServerError:
                    res.status = 500;
                    res.set_content("Internal Server Error", "text/plain");
                    return;
                case BatchRoute::Page:
                    res.set_content("<html><body><p>Bem-vindo.</p></body></html>", "text/html");
                    return;
                case BatchRoute::Redirect:
                    res.status = 302;
                    res.set_header("Location", "/entrar");
                    return;
                case BatchRoute::Cut:
                    // The head goes out, the connection closes before the body.
                    res.set_content_provider(
                        64, "text/plain",
                        [](std::size_t, std::size_t, httplib::DataSink &) { return false; });
                    return;
                case BatchRoute::Ours:
                    break;
            }
        }
        httplib::Client gateway("127.0.0.1", m_gatewayPort);
        gateway.set_read_timeout(240, 0);
        const httplib::Result answer = gateway.Post(req.path, req.body, kForm);
        if (!answer) {
            res.status = 502;
            return;
        }
        res.status = answer->status;
        res.set_content(answer->body, answer->get_header_value("Content-Type"));
    }

    int m_gatewayPort;
    std::atomic<BatchRoute> m_route{BatchRoute::Ours};
    std::mutex m_mutex;
    std::vector<Request> m_requests;
    LocalHttpServer m_server;
};

/// The request as the golden file holds it: its path and body, with what
/// changes from run to run (posting keys, today's date in both of its
/// spellings) written as placeholders.
std::string normalised(const Request &r)
{
    std::string text = r.path + " " + r.body;
    text = std::regex_replace(text, std::regex("%27[0-9a-f]{32}%27"), "%27<CHAVE>%27");
    const DateTime::Parts today = DateTime::today().parts();
    char monthFirst[32];
    char dayFirst[32];
    std::snprintf(monthFirst, sizeof monthFirst, "%02d%%2F%02d%%2F%04d", today.month, today.day,
                  today.year);
    std::snprintf(dayFirst, sizeof dayFirst, "%02d%%2F%02d%%2F%04d", today.day, today.month,
                  today.year);
    for (const std::string &date : {std::string(monthFirst), std::string(dayFirst)}) {
        for (std::size_t at = text.find(date); at != std::string::npos; at = text.find(date, at))
            text.replace(at, date.size(), "<HOJE>");
    }
    return text;
}

/// The requests that reached the real gateway, as the golden file holds them.
std::string reachingTheGateway(const std::vector<Request> &requests)
{
    std::string text;
    for (const Request &r : requests)
        if (!r.answeredHere && !r.probe())
            text += normalised(r) + "\n";
    return text;
}

std::string goldenPath(const std::string &name)
{
    return std::string(ZABROS_TEST_DATA_DIR) + "/" + name;
}

/// The golden file's text; with ZABROS_WRITE_GOLDEN set, `actual` is written
/// into it first (to record the texts the workstation sends today).
std::string golden(const std::string &name, const std::string &actual)
{
    if (const char *write = std::getenv("ZABROS_WRITE_GOLDEN"); write && *write)
        std::ofstream(goldenPath(name), std::ios::binary) << actual;
    std::ifstream in(goldenPath(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class GatewayRoadsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pinRegionalFormats();
        setErrorLogDirectory(m_dir.path());
        FirebirdServer &server = FirebirdServer::shared();
        ASSERT_TRUE(server.running());
        server.createUser(kUser, kUserPassword);
        m_db = seededServerDatabase(server, 20);
        server.grantOperator(m_db->name(), kUser);
        m_gateway = std::make_unique<GatewayProcess>("", "BASE=" + m_db->name());
        ASSERT_TRUE(m_gateway->started()) << m_gateway->output();
        m_capture = std::make_unique<CaptureGateway>(m_gateway->port());
    }

    void TearDown() override
    {
        closeWindow();
        setErrorLogDirectory({});
    }

    TFormPrincipal *open()
    {
        closeWindow();
        ScopedEnv settings("QUOR_INI", writeHostSettings(m_dir.file("Quor.ini"), m_capture->url()));
        m_window = startWorkstation("BASE", kUser, kUserPassword);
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
    static void typeAssembly(TFormPrincipal &window)
    {
        enterEntry(window, QStringLiteral("100"), QStringLiteral("1"));
        addLine(window, QStringLiteral("1"), QStringLiteral("1"));
        addLine(window, QStringLiteral("2"), QStringLiteral("1"));
        addLine(window, QStringLiteral("3"), QStringLiteral("1"));
    }

    /// The stock of the kit and its three parts, and the history rows.
    std::vector<std::int64_t> state() const
    {
        return {m_db->stock(100),
                m_db->stock(1),
                m_db->stock(2),
                m_db->stock(3),
                static_cast<std::int64_t>(m_db->count("ENTRADAS")),
                static_cast<std::int64_t>(m_db->count("ZABROS")),
                static_cast<std::int64_t>(m_db->count("MONTAGENS"))};
    }
    static std::vector<std::int64_t> posted(std::vector<std::int64_t> s, int postings)
    {
        s[0] += postings;
        for (int i = 1; i <= 3; ++i) s[static_cast<std::size_t>(i)] -= postings;
        s[4] += postings;
        s[5] += 3 * postings;
        s[6] += postings;
        return s;
    }

    RecordingDialogs dialogs;
    TempDir m_dir;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<GatewayProcess> m_gateway;
    std::unique_ptr<CaptureGateway> m_capture;
    QPointer<TFormPrincipal> m_window;
};

// A line reads its cost sheet once: the order price it writes needs the same
// sheet a moment later, answered by that read. An order price edited after
// that reads it again, for that line's product.
TEST_F(GatewayRoadsTest, ALineReadsItsCostSheetOnceAndAnEditedOrderPriceReadsItAgain)
{
    m_capture->answerBatch(BatchRoute::Ours);
    TFormPrincipal *window = open();
    ASSERT_NE(window, nullptr);
    const auto costSheetReads = [&] {
        int n = 0;
        for (const Request &r : m_capture->requests())
            n += r.body.find("FROM+CALCULO") != std::string::npos ? 1 : 0;
        return n;
    };
    typeAssembly(*window);
    EXPECT_EQ(costSheetReads(), 3);
    EXPECT_EQ(boxTexts(dialogs), "") << errorLogText();
    // The figures of the sheet (PEDIDO 100, IPI 10, VLR_FINANCEIRO 5, FRETE 2,
    // ICM_ENTRADA 12), as two reads gave them.
    window->CS_Produtos.first();
    for (int line = 0; line < 3; ++line, window->CS_Produtos.next()) {
        EXPECT_DOUBLE_EQ(window->CS_ProdutosPedido->asFloat(), 100);
        EXPECT_DOUBLE_EQ(window->CS_ProdutosVlr_IPI->asFloat(), 10);
        EXPECT_DOUBLE_EQ(window->CS_ProdutosVlr_Fin->asFloat(), 5);
        EXPECT_DOUBLE_EQ(window->CS_ProdutosVlr_Frete->asFloat(), 2);
        EXPECT_DOUBLE_EQ(window->CS_ProdutosVlr_ICME->asFloat(), 12);
    }
    EXPECT_EQ(window->LT2->text(), QStringLiteral("30,0000"));

    // The second line's order price edited to 200: its sheet is read again.
    window->CS_Produtos.first();
    window->CS_Produtos.next();
    window->CS_Produtos.edit();
    window->CS_ProdutosPedido->setAsFloat(200);
    window->CS_Produtos.post();
    EXPECT_EQ(costSheetReads(), 4);
    const std::vector<Request> requests = m_capture->requests();
    EXPECT_NE(requests.back().body.find("CODIGO%3D+2%29"), std::string::npos) << requests.back().body;
    EXPECT_DOUBLE_EQ(window->CS_ProdutosVlr_IPI->asFloat(), 20);
    EXPECT_DOUBLE_EQ(window->CS_ProdutosVlr_ICME->asFloat(), 24);
}

// Our gateway: the lookups, one batch for the posting, the list and one batch
// for the reversal, each text as the workstation has always sent it.
TEST_F(GatewayRoadsTest, OurGatewayTakesThePostingAndTheReversalInOneBatchEach)
{
    m_capture->answerBatch(BatchRoute::Ours);
    TFormPrincipal *window = open();
    ASSERT_NE(window, nullptr);
    typeAssembly(*window);
    const std::vector<std::int64_t> before = state();
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(state(), posted(before, 1));

    ASSERT_TRUE(withPostingsList(*window, [&](FormLancamentos &form) {
        dialogs.boxes.clear();
        QTest::keyClick(form.GradeLancamentos, Qt::Key_Return);
        settle();
        EXPECT_EQ(boxTexts(dialogs),
                  "[confirmNo] Deseja realmente estornar esta montagem?\n"
                  "[information] Montagem estornada com sucesso.\n")
            << errorLogText();
    }));
    const std::vector<Request> requests = m_capture->requests();
    const std::string sent = reachingTheGateway(requests);
    EXPECT_EQ(sent, golden("gateway-batch-road.txt", sent));
    // Asked once, right before the posting's batch, and answered by our gateway.
    std::size_t probes = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (!requests[i].probe())
            continue;
        ++probes;
        EXPECT_EQ(requests[i].body, "z=false&db=BASE&");
        ASSERT_LT(i + 1, requests.size());
        EXPECT_EQ(requests[i + 1].path, kBatchPath);
    }
    EXPECT_EQ(probes, 1u);
    const std::string log = errorLogWithNotes();
    EXPECT_EQ(errorLogText(), "") << log;
    EXPECT_NE(log.find("Tipo de Erro.........: GatewayBatchRoute"), std::string::npos) << log;
    EXPECT_NE(
        log.find("tem a rota de transa\xC3\xA7\xC3\xA3o \xC3\xBAnica (batch), respondeu \"OK 0\""),
        std::string::npos)
        << log;
}

// A gateway that answers the batch route with anything but its own "OK 0" to
// the probe gets the posting statement by statement through /sql, each
// request as the workstation has always sent it on that road; the posting
// ends posted once, the window asks no second time, the log says which road,
// and a reversal is refused with nothing sent.
TEST_F(GatewayRoadsTest, AnyOtherAnswerToTheProbeMeansStatementByStatement)
{
    for (const BatchRoute how : {BatchRoute::NotFound, BatchRoute::ServerError, BatchRoute::Page,
                                 BatchRoute::Redirect, BatchRoute::Cut}) {
        SCOPED_TRACE(nameOf(how));
        std::filesystem::remove(errorLogPath());
        // The posting's row keeps the last arrival it found: the same one,
        // NULL, for every kind of gateway.
        m_db->execute(
            "UPDATE PRODUTOS SET QTDADE_CHEGADA = NULL, ULTIMA_CHEGADA = NULL WHERE CODIGO = 100");
        m_capture->answerBatch(how);
        TFormPrincipal *window = open();
        ASSERT_NE(window, nullptr);
        typeAssembly(*window);
        const std::vector<std::int64_t> before = state();
        m_capture->forget();
        dialogs.boxes.clear();
        clickPost(*window);
        ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
        EXPECT_EQ(state(), posted(before, 1));

        const std::vector<Request> requests = m_capture->requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.front().path, kBatchPath);
        EXPECT_EQ(requests.front().body, "z=false&db=BASE&")
            << "the probe sends no statement and no password";
        for (std::size_t i = 1; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].path, kSqlPath) << i;
        const std::string sent = reachingTheGateway(requests);
        EXPECT_EQ(sent, golden("gateway-statement-road.txt", sent));

        // The next posting of the window goes the same road without asking.
        addLine(*window, QStringLiteral("1"), QStringLiteral("1"));
        m_capture->forget();
        dialogs.boxes.clear();
        clickPost(*window);
        ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
        for (const Request &r : m_capture->requests()) EXPECT_EQ(r.path, kSqlPath);

        const std::string log = errorLogWithNotes();
        EXPECT_EQ(errorLogText(), "") << log;
        EXPECT_EQ(occurrences(log, "rota de transa\xC3\xA7\xC3\xA3o \xC3\xBAnica"), 1u) << log;
        EXPECT_NE(log.find("comando a comando"), std::string::npos) << log;

        ASSERT_TRUE(withPostingsList(*window, [&](FormLancamentos &form) {
            const std::vector<DataPacket> snapshot = fullSnapshot(*m_db);
            m_capture->forget();
            dialogs.boxes.clear();
            QTest::keyClick(form.GradeLancamentos, Qt::Key_Return);
            settle();
            EXPECT_EQ(boxTexts(dialogs),
                      "[confirmNo] Deseja realmente estornar esta montagem?\n[information] " +
                          std::string(AssemblyReversal::kNoBatchRouteMessage) + "\n");
            EXPECT_TRUE(m_capture->requests().empty());
            EXPECT_EQ(fullSnapshot(*m_db), snapshot);
        }));
    }
}

// A settings file that cannot be read is named in the window's error log;
// the window goes on in direct mode, the settings' defaults.
TEST_F(GatewayRoadsTest, AnUnreadableSettingsFileIsNamedInTheErrorLog)
{
    closeWindow();
    const std::string folder = m_dir.file("Pasta.ini");
    std::filesystem::create_directory(folder);
    ScopedEnv settings("QUOR_INI", folder);
    m_window = startWorkstation(m_db->name(), kUser, kUserPassword);
    ASSERT_NE(m_window, nullptr);
    EXPECT_TRUE(m_window->AIBQuor.connected());
    EXPECT_FALSE(m_window->AIBQuor.gatewayMode());
    const std::string log = errorLogWithNotes();
    EXPECT_NE(log.find("Tipo de Erro.........: SettingsFile\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("O arquivo de configura\xC3\xA7\xC3\xA3o " + folder +
                       " n\xC3\xA3o p\xC3\xB4"
                       "de ser lido"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace zabros::test
