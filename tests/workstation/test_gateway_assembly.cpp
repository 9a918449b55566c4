// The whole road of one assembly in gateway mode, switched on by the host's
// settings file, against the real zabros-gateway in front of the private
// Firebird server: it must leave the database exactly as the same road does
// in direct mode, and a statement the database refuses must stop it with the
// server's own message.
#include "HostStartUp.h"
#include "WindowDriver.h"

#include "gateway/GatewayProcess.h"
#include "support/FirebirdServer.h"
#include "support/TempDir.h"

#include <QDate>
#include <QLabel>
#include <QPointer>

namespace zabros::test {
namespace {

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
            *db = std::make_unique<Database>(server.createDatabase(), "SYSDBA", server.sysdbaPassword());
            (*db)->seed(20);
            server.grantTables((*db)->name(), kUser);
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
    m_behindGateway->execute("CREATE EXCEPTION E_TESTE_RECUSA 'Saida de PORCA recusada pelo teste'");
    m_behindGateway->execute("CREATE TRIGGER TR_TESTE_RECUSA FOR ZABROS BEFORE INSERT AS BEGIN "
                             "IF (NEW.CODPRO = 2) THEN EXCEPTION E_TESTE_RECUSA; END");
    m_behindGateway->execute("GRANT USAGE ON EXCEPTION E_TESTE_RECUSA TO " + kUser);

    TFormPrincipal *window = open(true);
    ASSERT_NE(window, nullptr);
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
    addLine(*window, QStringLiteral("1"), QStringLiteral("1"));
    addLine(*window, QStringLiteral("2"), QStringLiteral("1"));
    addLine(*window, QStringLiteral("3"), QStringLiteral("1"));
    dialogs.boxes.clear();
    clickPost(*window);

    ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
    EXPECT_EQ(dialogs.boxes[0].kind, "information");
    EXPECT_NE(dialogs.boxes[0].text.find("Saida de PORCA recusada pelo teste"), std::string::npos)
        << dialogs.boxes[0].text;
    EXPECT_TRUE(dialogs.boxes[0].text.ends_with(kAdvice));
    const std::string log = errorLogText();
    EXPECT_EQ(occurrences(log, "DATA/HORA"), 1u) << log;
    EXPECT_NE(log.find("Saida de PORCA recusada pelo teste"), std::string::npos) << log;
    EXPECT_TRUE(window->BtLancar2->isEnabled());
    EXPECT_TRUE(window->BtExcluir2->isEnabled());

    // The statements after the refused one never ran. (At the gateway every
    // statement stands alone, so those before it are in the database.)
    EXPECT_EQ(m_behindGateway->stock(3), 20);
    EXPECT_EQ(m_behindGateway->query("SELECT CODPRO FROM ZABROS ORDER BY ID").rows,
              (std::vector<std::vector<Variant>>{{Variant(std::int32_t(1))}}));
}

} // namespace
} // namespace zabros::test
