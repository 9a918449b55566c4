// Postings that the database refuses half-way, and postings whose server
// goes away half-way: the database keeps no part of them, the failure is
// logged and shown, and the window goes on working.
#include "WindowDriver.h"

#include "platform/Field.h"
#include "support/FirebirdServer.h"
#include "support/TestDatabase.h"
#include "workstation/EventGuard.h"

#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace zabros::test {
namespace {

/// The window, shown and attached to `database()`, with its boxes recorded
/// and its error log in a folder of the test's own.
class PostingWindowTest : public ::testing::Test
{
protected:
    virtual const Database &database() const = 0;

    void openWindow()
    {
        pinRegionalFormats();
        ASSERT_TRUE(m_logDir.isValid());
        setErrorLogDirectory(m_logDir.path().toStdString());

        window = new TFormPrincipal();
        openAsOperator(*window, database());
        showAndActivate(*window);
    }

    void TearDown() override
    {
        delete window.data();
        setErrorLogDirectory({});
    }

    /// The failure reached the operator once, as a logged error: one
    /// information box with the advice and one record in the log, both
    /// carrying `expected`; no success box.
    void expectOneLoggedFailure(const std::string &expected) const
    {
        ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
        const RecordingDialogs::Box &box = dialogs.boxes.front();
        EXPECT_EQ(box.kind, "information");
        EXPECT_NE(box.text.find(expected), std::string::npos) << box.text;
        EXPECT_TRUE(box.text.ends_with(kAdvice)) << box.text;
        const std::string log = errorLogText();
        EXPECT_EQ(occurrences(log, "DATA/HORA............: "), 1u) << log;
        EXPECT_EQ(occurrences(log, "Módulo...............: Movimentação"), 1u) << log;
        EXPECT_NE(log.find(expected), std::string::npos) << log;
    }

    RecordingDialogs dialogs;
    QPointer<TFormPrincipal> window;

private:
    QTemporaryDir m_logDir;
};

// --- The database refuses one statement of the posting --------------------

struct RefusedStatement {
    const char *name;
    /// The table whose test-only trigger refuses the statement, and the
    /// product code it refuses it for.
    const char *table;
    int code;
};

std::ostream &operator<<(std::ostream &out, const RefusedStatement &s)
{
    return out << s.name;
}

/// A fresh embedded database per case, with test-only triggers that refuse
/// a change of PRODUTOS, ENTRADAS or ZABROS for the product codes listed in
/// TESTE_RECUSA; listing a code needs no change of the schema while the
/// window is attached.
class RefusedStatementTest : public PostingWindowTest, public ::testing::WithParamInterface<RefusedStatement>
{
protected:
    void SetUp() override
    {
        m_db = std::make_unique<Database>(m_file.path(), m_file.user(), m_file.password());
        m_db->seed(10);
        m_db->execute("CREATE TABLE TESTE_RECUSA (TABELA VARCHAR(10), CODIGO INTEGER)");
        m_db->execute("CREATE EXCEPTION E_TESTE_RECUSA 'recusado'");
        const struct {
            const char *table;
            const char *event;
            const char *code;
        } triggers[] = {
            {"PRODUTOS", "UPDATE", "OLD.CODIGO"},
            {"ENTRADAS", "INSERT", "NEW.CODPRO"},
            {"ZABROS", "INSERT", "NEW.CODPRO"},
        };
        for (const auto &t : triggers) {
            const std::string table = t.table;
            m_db->execute("CREATE TRIGGER TR_TESTE_RECUSA_" + table + " FOR " + table + " BEFORE " + t.event
                          + " AS BEGIN IF (EXISTS(SELECT 1 FROM TESTE_RECUSA R WHERE R.TABELA = '" + table
                          + "' AND R.CODIGO = " + t.code + ")) THEN EXCEPTION E_TESTE_RECUSA 'recusado: " + table
                          + " ' || " + t.code + "; END");
        }
        // A trigger works with the rights of the login that fires it, too.
        m_db->execute("GRANT SELECT ON TESTE_RECUSA TO " + kOperatorUser);
        m_db->execute("GRANT USAGE ON EXCEPTION E_TESTE_RECUSA TO " + kOperatorUser);
        openWindow();
    }

    const Database &database() const override { return *m_db; }

    TestDatabase m_file;
    std::unique_ptr<Database> m_db;
};

TEST_P(RefusedStatementTest, LeavesTheDatabaseAsItWasAndTheButtonsEnabled)
{
    const RefusedStatement &refused = GetParam();
    m_db->execute("INSERT INTO TESTE_RECUSA (TABELA, CODIGO) VALUES ('" + std::string(refused.table) + "', "
                  + std::to_string(refused.code) + ")");
    const std::vector<DataPacket> before = m_db->snapshot();

    enterEntry(*window, QStringLiteral("100"), QStringLiteral("2"));
    addLine(*window, QStringLiteral("1"), QStringLiteral("3"));
    addLine(*window, QStringLiteral("2"), QStringLiteral("4"));
    addLine(*window, QStringLiteral("3"), QStringLiteral("1"));
    ASSERT_EQ(window->CS_Produtos.recordCount(), 3);
    dialogs.boxes.clear();
    clickPost(*window);

    // The refusal names the statement it stopped, so the earlier ones ran.
    expectOneLoggedFailure("recusado: " + std::string(refused.table) + " " + std::to_string(refused.code));
    EXPECT_EQ(m_db->snapshot(), before);
    EXPECT_TRUE(window->BtLancar2->isEnabled());
    EXPECT_TRUE(window->BtExcluir2->isEnabled());
    EXPECT_EQ(window->CS_Produtos.recordCount(), 3);

    // Nothing of the refused attempt lingers: once the database takes it,
    // the same click posts the whole assembly exactly once.
    m_db->execute("DELETE FROM TESTE_RECUSA");
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n");
    EXPECT_EQ(m_db->stock(100), 7);
    EXPECT_EQ(m_db->stock(1), 7);
    EXPECT_EQ(m_db->stock(2), 6);
    EXPECT_EQ(m_db->stock(3), 9);
    EXPECT_EQ(m_db->count("ENTRADAS"), 1u);
    EXPECT_EQ(m_db->count("ZABROS"), 3u);
}

// The posting's statements in the order it runs them.
INSTANTIATE_TEST_SUITE_P(EachStatement, RefusedStatementTest,
                         ::testing::Values(RefusedStatement{"EntryStockUpdate", "PRODUTOS", 100},
                                           RefusedStatement{"EntryRecord", "ENTRADAS", 100},
                                           RefusedStatement{"Line1StockUpdate", "PRODUTOS", 1},
                                           RefusedStatement{"Line1ExitRecord", "ZABROS", 1},
                                           RefusedStatement{"Line2StockUpdate", "PRODUTOS", 2},
                                           RefusedStatement{"Line2ExitRecord", "ZABROS", 2},
                                           RefusedStatement{"Line3StockUpdate", "PRODUTOS", 3},
                                           RefusedStatement{"Line3ExitRecord", "ZABROS", 3}),
                         [](const ::testing::TestParamInfo<RefusedStatement> &info) { return info.param.name; });

// --- The server goes away --------------------------------------------------

/// The window on a fresh database of the private Firebird server, as SYSDBA.
class ServerPostingTest : public PostingWindowTest
{
protected:
    void SetUp() override
    {
        FirebirdServer &server = FirebirdServer::shared();
        ASSERT_TRUE(server.running());
        m_db = seededServerDatabase(server, 5000);
    }

    void TearDown() override
    {
        PostingWindowTest::TearDown();
        // Whatever a test did to it, the next one finds the server up.
        FirebirdServer::shared().start();
    }

    const Database &database() const override { return *m_db; }

    /// Lines straight into the list (the lookups behind typing them are
    /// tested elsewhere): codes 1, 2, 3 in turn, one piece each.
    void appendLines(int count)
    {
        window->CS_ProdutosPedido->onChange = nullptr;
        window->CS_Produtos.afterPost = nullptr;
        const char *names[] = {"PARAFUSO", "PORCA", "ARRUELA"};
        for (int i = 0; i < count; ++i) {
            window->CS_Produtos.append();
            window->CS_ProdutosCodigo->setAsInteger(i % 3 + 1);
            window->CS_ProdutosQuantidade->setAsInteger(1);
            window->CS_ProdutosNome->setAsString(names[i % 3]);
            window->CS_ProdutosNome_Produto->setAsString(names[i % 3]);
            window->CS_ProdutosPedido->setAsFloat(100);
            window->CS_Produtos.post();
        }
        window->BtLancar2->setEnabled(true);
        window->BtExcluir2->setEnabled(true);
    }

    std::unique_ptr<Database> m_db;
};

TEST_F(ServerPostingTest, ServerStoppedMidwayKeepsNoPartAndTheWindowWorksOn)
{
    constexpr int kLines = 2000;
    constexpr int kStopAtLine = 1000;
    // Exit record number kStopAtLine waits for a row that the test holds
    // locked; a sequence, which no transaction hides, tells the test that
    // the posting has got there.
    m_db->execute("CREATE SEQUENCE G_TESTE_PROGRESSO");
    m_db->execute("CREATE TABLE TESTE_TRAVA (N INTEGER)");
    m_db->execute("INSERT INTO TESTE_TRAVA (N) VALUES (0)");
    m_db->execute("CREATE TRIGGER TR_TESTE_TRAVA FOR ZABROS BEFORE INSERT AS BEGIN "
                  "IF (GEN_ID(G_TESTE_PROGRESSO, 1) = " + std::to_string(kStopAtLine) + ") THEN "
                  "UPDATE TESTE_TRAVA SET N = N + 1; END");
    // A trigger works with the rights of the login that fires it, too.
    m_db->execute("GRANT USAGE ON SEQUENCE G_TESTE_PROGRESSO TO " + kOperatorUser);
    m_db->execute("GRANT SELECT, UPDATE ON TESTE_TRAVA TO " + kOperatorUser);
    openWindow();
    const std::vector<DataPacket> before = m_db->snapshot();

    enterEntry(*window, QStringLiteral("100"), QStringLiteral("2"));
    appendLines(kLines);

    FirebirdServer &server = FirebirdServer::shared();
    std::promise<void> locked;
    std::future<void> lockHeld = locked.get_future();
    std::atomic<bool> postingReturned{false};
    std::atomic<bool> stoppedMidway{false};
    std::string stopperError;
    std::thread stopper([&] {
        bool signalled = false;
        try {
            FbAttachment holder = m_db->attach();
            FbTransaction holding(holder);
            FbStatement lock(holder);
            lock.prepare(holding, "UPDATE TESTE_TRAVA SET N = N + 1");
            lock.execute(holding);
            locked.set_value();
            signalled = true;

            FbAttachment watcher = m_db->attach();
            FbStatement progress(watcher);
            // A posting that ends before it gets there is reported by the
            // assertions below; the time limit only guards against a hang.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (!postingReturned && std::chrono::steady_clock::now() < giveUp) {
                FbTransaction look(watcher);
                progress.prepare(look, "SELECT GEN_ID(G_TESTE_PROGRESSO, 0) FROM RDB$DATABASE");
                const std::int64_t reached = progress.query(look).rows.at(0).at(0).toInt64();
                look.commit();
                if (reached >= kStopAtLine) {
                    server.stop();
                    stoppedMidway = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (!stoppedMidway)
                holding.rollback();
        } catch (const std::exception &e) {
            stopperError = e.what();
        }
        if (!signalled)
            locked.set_value();
        // The handles of the stopped server go with their connection.
    });
    lockHeld.wait();
    dialogs.boxes.clear();
    clickPost(*window);
    postingReturned = true;
    stopper.join();
    ASSERT_TRUE(stoppedMidway) << stopperError;
    ASSERT_TRUE(stopperError.empty()) << stopperError;

    expectOneLoggedFailure("");
    EXPECT_TRUE(window->BtLancar2->isEnabled());
    EXPECT_TRUE(window->BtExcluir2->isEnabled());

    server.start();
    EXPECT_EQ(m_db->snapshot(), before) << "a part of the interrupted posting was kept";

    // The window goes on on the server that is back: a lookup ...
    dialogs.boxes.clear();
    enterText(window->ECodigo, QStringLiteral("2"));
    EXPECT_EQ(boxTexts(dialogs), "");
    EXPECT_EQ(focusName(), "EQuantidade");
    EXPECT_EQ(window->LNome2->text().toStdString(), "PORCA ACME M6 AZ");
    EXPECT_EQ(window->LEstoque->text().toStdString(), "5000");

    // ... and the same posting, now whole.
    focus(window->ECodigo);
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n");
    EXPECT_EQ(m_db->count("ENTRADAS"), 1u);
    EXPECT_EQ(m_db->count("ZABROS"), std::size_t(kLines));
    EXPECT_EQ(m_db->stock(100), 7);
    EXPECT_EQ(m_db->stock(1), 5000 - 667);
    EXPECT_EQ(m_db->stock(2), 5000 - 667);
    EXPECT_EQ(m_db->stock(3), 5000 - 666);
}

TEST_F(ServerPostingTest, ServerRestartedWhileIdleCostsTheOperatorNothing)
{
    openWindow();
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("2"));
    enterText(window->ECodigo, QStringLiteral("1"));
    ASSERT_EQ(boxTexts(dialogs), "");
    focus(window->ECodigo);

    FirebirdServer &server = FirebirdServer::shared();
    server.stop();
    server.start();

    // The lookup finds the attachment gone before anything ran, attaches
    // again and runs once more, without a word.
    enterText(window->ECodigo, QStringLiteral("2"));
    EXPECT_EQ(boxTexts(dialogs), "");
    EXPECT_EQ(errorLogText(), "");
    EXPECT_EQ(focusName(), "EQuantidade");
    EXPECT_EQ(window->LNome2->text().toStdString(), "PORCA ACME M6 AZ");
    enterText(window->EQuantidade, QStringLiteral("3"));

    // And a posting after another restart.
    server.stop();
    server.start();
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(m_db->stock(2), 4997);
    EXPECT_EQ(m_db->stock(100), 7);
    EXPECT_EQ(m_db->count("ZABROS"), 1u);
    EXPECT_EQ(m_db->count("MONTAGENS"), 1u);
    EXPECT_EQ(errorLogText(), "");
}

TEST_F(ServerPostingTest, StatementThatFindsTheConnectionGoneLeavesNoDeadAttachment)
{
    openWindow();
    // A writing statement whose transaction was started before the server
    // went away and came back.
    window->Tr_Entrada.setActive(false);
    window->Tr_Entrada.StartTransaction();
    FirebirdServer &server = FirebirdServer::shared();
    server.stop();
    server.start();
    focus(window->ECodEntrada);
    guarded([&] {
        TKavuIBQuery &q = window->Qry_Entrada;
        q.close();
        q.params()[0].setAsInteger(1);
        q.params()[1].setAsInteger(1);
        q.params()[2].setAsDateTime(DateTime::today());
        q.params()[3].setAsInteger(100);
        q.ExecSQL();
    });
    expectOneLoggedFailure("");
    EXPECT_FALSE(window->AIBQuor.connected());

    // The very next action attaches again.
    dialogs.boxes.clear();
    enterText(window->ECodEntrada, QStringLiteral("100"));
    EXPECT_EQ(boxTexts(dialogs), "");
    EXPECT_EQ(focusName(), "EQtdEntrada");
    EXPECT_EQ(window->LNome->text().toStdString(), "KIT FABR MONT AZ");
    EXPECT_EQ(m_db->stock(100), 5);
}

} // namespace
} // namespace zabros::test
