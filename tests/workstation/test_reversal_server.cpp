// The reversal on a private Firebird server, directly and through a real
// zabros-gateway: a posting made with the workstation's button by the
// operator login of scripts/grant-operator.sh and reversed by it, and by a
// login that has only the grants docs/postings.md lists for a reversal; two
// workstations reversing the same posting at the same moment; an answer lost
// at the gateway after it committed, and the retry.
#include "PostingsFixture.h"

#include "gateway/GatewayProcess.h"
#include "support/FirebirdServer.h"
#include "support/LocalHttpServer.h"
#include "support/TempDir.h"

#include <QPointer>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace zabros::test {
namespace {

enum class Mode { Direct, Gateway };

const std::string kReverser = "ZB_ESTORNO";
const std::string kReverserPassword = "est0rn0-3";

/// The grants docs/postings.md gives for the list, the reprint and the
/// reversal, word for word.
const char *const kReversalGrants[] = {
    "GRANT SELECT ON MONTAGENS TO ZB_ESTORNO",
    "GRANT SELECT ON MONTAGENS_ITENS TO ZB_ESTORNO",
    "GRANT SELECT ON PRODUTOS TO ZB_ESTORNO",
    "GRANT INSERT, UPDATE (ESTORNADA_EM, ESTORNADA_POR) ON MONTAGENS TO ZB_ESTORNO",
    "GRANT UPDATE (ESTOQUE_ATUAL, QTDADE_CHEGADA, ULTIMA_CHEGADA) ON PRODUTOS TO ZB_ESTORNO",
    "GRANT INSERT ON ENTRADAS TO ZB_ESTORNO",
    "GRANT INSERT ON ZABROS TO ZB_ESTORNO",
};

const std::string kStocks = "SELECT CODIGO, ESTOQUE_ATUAL FROM PRODUTOS ORDER BY CODIGO";

/// Forwards every request to the gateway and answers as it does, except
/// that it can lose the answer to the next batch after the gateway has run
/// it: the connection closes half-way through the answer.
class LossyProxy
{
public:
    explicit LossyProxy(int gatewayPort)
        : m_server([this, gatewayPort](httplib::Server &s) {
              s.Post(R"(/.*)", [this, gatewayPort](const httplib::Request &req, httplib::Response &res) {
                  if (req.path.ends_with("/batch") && m_withoutBatchRoute) {
                      ++m_refusedBatches;
                      res.status = 404;
                      return;
                  }
                  httplib::Client gateway("127.0.0.1", gatewayPort);
                  auto answer = gateway.Post(req.path, req.body, req.get_header_value("Content-Type"));
                  if (!answer) {
                      res.status = 502;
                      return;
                  }
                  // A batch of statements, not the module's question before it
                  // whether the route is there.
                  const bool statements = req.body.find("&q=") != std::string::npos;
                  if (req.path.ends_with("/batch") && statements && m_loseNextBatch.exchange(false)) {
                      ++m_lost;
                      res.set_content_provider(100, "text/plain",
                                               [](std::size_t, std::size_t, httplib::DataSink &) { return false; });
                      return;
                  }
                  res.status = answer->status;
                  res.set_content(answer->body, answer->get_header_value("Content-Type"));
              });
          })
    {
    }

    std::string url() const { return m_server.url(); }
    void loseNextBatch() { m_loseNextBatch = true; }
    /// Answers 404 to every batch, as a gateway without the route does.
    void standForAGatewayWithoutTheBatchRoute() { m_withoutBatchRoute = true; }
    int lost() const { return m_lost; }
    /// Batches answered 404 without reaching the gateway.
    int refusedBatches() const { return m_refusedBatches; }

private:
    std::atomic<int> m_refusedBatches{0};
    std::atomic<bool> m_loseNextBatch{false};
    std::atomic<bool> m_withoutBatchRoute{false};
    std::atomic<int> m_lost{0};
    LocalHttpServer m_server;
};

class ReversalServerTest : public ::testing::TestWithParam<Mode>
{
protected:
    void SetUp() override
    {
        pinRegionalFormats();
        setErrorLogDirectory(m_dir.path());
        FirebirdServer &server = FirebirdServer::shared();
        ASSERT_TRUE(server.running());
        db = seededServerDatabase(server, 20);
        server.createUser(kReverser, kReverserPassword);
        for (const char *grant : kReversalGrants)
            db->execute(grant);
        m_gateway = std::make_unique<GatewayProcess>("", "BASE=" + db->name());
        ASSERT_TRUE(m_gateway->started()) << m_gateway->output();
        m_proxy = std::make_unique<LossyProxy>(m_gateway->port());
        m_settings = m_dir.file("Quor.ini");
        std::ofstream(m_settings) << "[General]\nWebServerActive=1\nURLBase=" << m_proxy->url() << "\n";
        stocksBefore = db->query(kStocks);
    }

    void TearDown() override
    {
        delete m_window.data();
        setErrorLogDirectory({});
    }

    /// Attaches `d` as `user` in the mode of the test (through the proxy in
    /// front of the gateway in gateway mode).
    void attach(TKavuIBDatabase &d, const std::string &user, const std::string &password)
    {
        if (GetParam() == Mode::Gateway) {
            d.setSettingsPath(m_settings);
            d.setDatabaseName("BASE");
        } else {
            d.setUseRegProps(false);
            d.setDatabaseName(db->name());
        }
        d.params() = {"user_name=" + user, "password=" + password};
        d.setConnected(true);
        ASSERT_EQ(d.gatewayMode(), GetParam() == Mode::Gateway);
    }

    /// The kit 100 twice from 2 PARAFUSO and 3 PORCA, posted with the
    /// workstation's button; the posting as the list reads it.
    PostedAssembly postWithTheWindow()
    {
        m_window = new TFormPrincipal();
        attach(m_window->AIBQuor, kOperatorUser, FirebirdServer::shared().operatorPassword());
        m_window->OperatorName = kOperatorUser;
        readCompany(*m_window);
        showAndActivate(*m_window);
        enterEntry(*m_window, QStringLiteral("100"), QStringLiteral("2"));
        addLine(*m_window, QStringLiteral("1"), QStringLiteral("2"));
        addLine(*m_window, QStringLiteral("2"), QStringLiteral("3"));
        dialogs.boxes.clear();
        clickPost(*m_window);
        EXPECT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
        dialogs.boxes.clear();

        const DataPacket row = db->query("SELECT CHAVE, DATA, CODPRO, QUANT, USUARIO, LINHAS FROM MONTAGENS");
        EXPECT_EQ(row.rows.size(), 1u);
        PostedAssembly p;
        if (row.rows.size() != 1)
            return p;
        p.key = row.rows[0][0].toString();
        p.date = row.rows[0][1].toDateTime();
        p.product = row.rows[0][2].toInt32();
        p.quantity = row.rows[0][3].toInt32();
        p.operatorName = row.rows[0][4].toString();
        p.lines = row.rows[0][5].toInt32();
        return p;
    }

    /// `user` (the reverser unless told) undoes `posting`; a second reversal
    /// of it, under a key of its own, is told it is already reversed and
    /// writes nothing.
    void reverseOnceAndThenAgain(const PostedAssembly &posting, const std::string &user = kReverser,
                                 const std::string &password = kReverserPassword)
    {
        TKavuIBDatabase operatorDb;
        attach(operatorDb, user, password);
        AssemblyReversal reversal(operatorDb, "ESTORNO");
        EXPECT_EQ(reversal.reverse(posting, AssemblyPosting::newKey()), AssemblyReversal::Outcome::Reversed)
            << errorLogText();
        expectReversedOnce(posting);
        const std::vector<DataPacket> reversed = fullSnapshot(*db);
        EXPECT_EQ(reversal.reverse(posting, AssemblyPosting::newKey()), AssemblyReversal::Outcome::AlreadyReversed);
        EXPECT_EQ(fullSnapshot(*db), reversed);
    }

    /// The database holds the posting and exactly one reversal of it.
    void expectReversedOnce(const PostedAssembly &posting)
    {
        EXPECT_EQ(db->query(kStocks), stocksBefore);
        EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM MONTAGENS WHERE ESTORNO_DE = '" + posting.key + "'"), 1);
        EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM MONTAGENS WHERE CHAVE = '" + posting.key
                                  + "' AND ESTORNADA_EM IS NOT NULL AND ESTORNADA_POR = 'ESTORNO'"),
                  1);
        EXPECT_EQ(rowsOf(db->query("SELECT E.CODPRO, E.QUANT, E.USUARIO FROM ENTRADAS E JOIN MONTAGENS M ON "
                                   "M.CHAVE = E.CHAVE_MONTAGEM WHERE E.OBS = 'ESTORNO DE MONTAGEM' AND M.ESTORNO_DE = '"
                                   + posting.key + "'")),
                  (Rows{{Variant(100), Variant(-2), Variant("ESTORNO")}}));
        EXPECT_EQ(rowsOf(db->query("SELECT Z.CODPRO, Z.DESCRICAO, Z.QUANT FROM ZABROS Z JOIN MONTAGENS M ON "
                                   "M.CHAVE = Z.CHAVE_MONTAGEM WHERE M.ESTORNO_DE = '"
                                   + posting.key + "' ORDER BY Z.ID")),
                  (Rows{{Variant(1), Variant("PARAFUSO"), Variant(-2)}, {Variant(2), Variant("PORCA"), Variant(-3)}}));
        EXPECT_EQ(db->count("ENTRADAS"), 2u);
        EXPECT_EQ(db->count("ZABROS"), 4u);
        EXPECT_EQ(db->count("MONTAGENS"), 2u);
    }

    RecordingDialogs dialogs;
    TempDir m_dir;
    std::unique_ptr<Database> db;
    std::unique_ptr<GatewayProcess> m_gateway;
    std::unique_ptr<LossyProxy> m_proxy;
    QPointer<TFormPrincipal> m_window;
    DataPacket stocksBefore;
    std::string m_settings;
};

TEST_P(ReversalServerTest, UndoesAPostingOfTheWindowUnderTheDocumentedGrants)
{
    const PostedAssembly posting = postWithTheWindow();
    ASSERT_FALSE(posting.key.empty());
    ASSERT_NE(db->query(kStocks), stocksBefore);

    reverseOnceAndThenAgain(posting);
}

TEST_P(ReversalServerTest, TheOperatorLoginOfTheScriptPostsAndReverses)
{
    const PostedAssembly posting = postWithTheWindow();
    ASSERT_FALSE(posting.key.empty());
    reverseOnceAndThenAgain(posting, kOperatorUser, FirebirdServer::shared().operatorPassword());
}

TEST_P(ReversalServerTest, ALoginWithoutTheGrantsIsRefusedByTheDatabaseWithNothingWritten)
{
    const PostedAssembly posting = postWithTheWindow();
    ASSERT_FALSE(posting.key.empty());
    db->execute("REVOKE UPDATE ON PRODUTOS FROM ZB_ESTORNO");
    const std::vector<DataPacket> posted = fullSnapshot(*db);

    TKavuIBDatabase operatorDb;
    attach(operatorDb, kReverser, kReverserPassword);
    AssemblyReversal reversal(operatorDb, "ESTORNO");
    try {
        reversal.reverse(posting, AssemblyPosting::newKey());
        ADD_FAILURE() << "the reversal went through without UPDATE on PRODUTOS";
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find("no permission"), std::string::npos) << e.what();
    }
    EXPECT_EQ(fullSnapshot(*db), posted);
}

TEST_P(ReversalServerTest, TheGuardInsideTheTransactionUndoesEverything)
{
    // What another workstation could do between the checks before the
    // reversal and its transaction, made to happen inside the transaction by
    // test-only triggers: the kits sold meanwhile, another reversal
    // committed meanwhile.
    const struct {
        const char *trigger;
        AssemblyReversal::Outcome outcome;
    } cases[] = {
        {"CREATE TRIGGER TR_TESTE FOR PRODUTOS BEFORE UPDATE AS BEGIN "
         "IF (NEW.CODIGO = 100 AND NEW.ESTOQUE_ATUAL < OLD.ESTOQUE_ATUAL) THEN "
         "NEW.ESTOQUE_ATUAL = NEW.ESTOQUE_ATUAL - 100; END",
         AssemblyReversal::Outcome::StockShort},
        {"CREATE TRIGGER TR_TESTE FOR MONTAGENS AFTER INSERT AS BEGIN "
         "IF (NEW.ESTORNO_DE IS NOT NULL AND NEW.CHAVE <> 'ffffffffffffffffffffffffffffffff') THEN "
         "INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, LINHAS, ESTORNO_DE) VALUES "
         "('ffffffffffffffffffffffffffffffff', CURRENT_TIMESTAMP, NEW.CODPRO, NEW.QUANT, NEW.LINHAS, "
         "NEW.ESTORNO_DE); END",
         AssemblyReversal::Outcome::AlreadyReversed},
    };
    const PostedAssembly posting = postWithTheWindow();
    ASSERT_FALSE(posting.key.empty());
    const std::vector<DataPacket> posted = fullSnapshot(*db);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trigger);
        db->execute(c.trigger);
        {
            TKavuIBDatabase operatorDb;
            attach(operatorDb, kOperatorUser, FirebirdServer::shared().operatorPassword());
            AssemblyReversal reversal(operatorDb, "ESTORNO");
            EXPECT_EQ(reversal.reverse(posting, AssemblyPosting::newKey()), c.outcome) << errorLogText();
        }
        EXPECT_EQ(fullSnapshot(*db), posted);
        db->execute("DROP TRIGGER TR_TESTE");
    }
}

TEST_P(ReversalServerTest, AReversalTakesItsProductsRowsInCodeOrderBeforeChangingAny)
{
    // As a posting does: held at PORCA (2), the reversal holds PARAFUSO (1)
    // below it and not yet the kit (100) above it, though its statements
    // change the kit first; then it is repeated past the conflict.
    const PostedAssembly posting = postWithTheWindow();
    ASSERT_FALSE(posting.key.empty());
    TKavuIBDatabase operatorDb;
    attach(operatorDb, kOperatorUser, FirebirdServer::shared().operatorPassword());
    AssemblyReversal reversal(operatorDb, "ESTORNO");
    AssemblyReversal::Outcome outcome{};
    const std::vector<std::int32_t> held = rowsHeldWhileWaiting(FirebirdServer::shared(), *db, 2, {1, 100}, [&] {
        outcome = reversal.reverse(posting, AssemblyPosting::newKey());
    });
    EXPECT_EQ(held, std::vector<std::int32_t>{1});
    EXPECT_EQ(outcome, AssemblyReversal::Outcome::Reversed) << errorLogText();
    expectReversedOnce(posting);
}

TEST_P(ReversalServerTest, TwoWorkstationsReversingAtOnceReverseOnce)
{
    const PostedAssembly posting = postWithTheWindow();
    ASSERT_FALSE(posting.key.empty());

    // A third party holds the entry product's row, so that both reversals
    // are inside their transactions, one holding the posting's row and the
    // other waiting for it, before either can go on.
    FbAttachment holder = db->attach();
    FbTransaction holding(holder);
    {
        FbStatement st(holder);
        st.prepare(holding, "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL WHERE CODIGO = 100");
        st.execute(holding);
    }

    std::atomic<int> started{0};
    const auto workstation = [&](std::string key) {
        struct Started {
            std::atomic<int> &n;
            ~Started() { ++n; }
        };
        TKavuIBDatabase d;
        AssemblyReversal reversal(d, "ESTORNO");
        try {
            {
                Started told{started};
                attach(d, kReverser, kReverserPassword);
            }
            return reversal.reverse(posting, key) == AssemblyReversal::Outcome::Reversed ? std::string("reversed")
                                                                                         : std::string("refused");
        } catch (const std::exception &e) {
            return std::string("failed: ") + e.what();
        }
    };
    auto first = std::async(std::launch::async, workstation, AssemblyPosting::newKey());
    auto second = std::async(std::launch::async, workstation, AssemblyPosting::newKey());
    while (started < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Both reach their locks: the engine shows two statements waiting (the
    // limit only ends a wait that has failed).
    for (int i = 0; i < 6000; ++i) {
        if (number(*db, "SELECT COUNT(*) FROM MON$STATEMENTS S JOIN MON$ATTACHMENTS A ON A.MON$ATTACHMENT_ID = "
                        "S.MON$ATTACHMENT_ID WHERE S.MON$STATE = 1 AND A.MON$USER = 'ZB_ESTORNO'")
            >= 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    holding.rollback();

    const std::string a = first.get();
    const std::string b = second.get();
    EXPECT_EQ(int(a == "reversed") + int(b == "reversed"), 1) << a << "\n" << b;
    // The one that lost met the other's lock and was rolled back.
    const std::string &loser = a == "reversed" ? b : a;
    EXPECT_TRUE(loser == "refused" || loser.find("update conflicts with concurrent update") != std::string::npos)
        << loser;
    expectReversedOnce(posting);
}

/// Runs `sql` as the login of `d`, the way any client of the mode can send
/// it (directly in a transaction of its own; through the gateway as one
/// request); the engine's refusal, or "" when it ran.
std::string sendByHand(TKavuIBDatabase &d, const std::string &sql)
{
    TKavuIBTransaction tr;
    tr.setDefaultDatabase(&d);
    TKavuIBQuery q("Qry_AMao");
    q.setDatabase(&d);
    q.setTransaction(&tr);
    q.setSQL({sql});
    try {
        tr.setActive(false);
        tr.StartTransaction();
        q.ExecSQL();
        tr.Commit();
        return "";
    } catch (const std::exception &e) {
        if (tr.active())
            tr.Rollback();
        return e.what();
    }
}

// What the trial did as the operator through the gateway, and more: clear the
// mark, cut the reversal row loose from its posting, rewrite the posting,
// forge a second reversal row, delete the first, rewrite the trail. Each is
// refused, by the grants or by the database's own rule (the owner's login
// meets the rule too), and the workstation then finds the posting reversed.
TEST_P(ReversalServerTest, HandMadeStatementsOfTheOperatorCannotReverseAPostingTwice)
{
    const PostedAssembly posting = postWithTheWindow();
    ASSERT_FALSE(posting.key.empty());
    {
        TKavuIBDatabase operatorDb;
        attach(operatorDb, kOperatorUser, FirebirdServer::shared().operatorPassword());
        AssemblyReversal reversal(operatorDb, "ESTORNO");
        ASSERT_EQ(reversal.reverse(posting, AssemblyPosting::newKey()), AssemblyReversal::Outcome::Reversed)
            << errorLogText();
    }
    expectReversedOnce(posting);
    const std::string reversalKey = db->query("SELECT CHAVE FROM MONTAGENS WHERE ESTORNO_DE = '" + posting.key + "'")
                                        .rows.at(0).at(0).toString();
    const std::vector<DataPacket> reversed = fullSnapshot(*db);
    const std::string trail = "SELECT ACAO, CHAVE_MONTAGEM, CODPRO, QUANT, USUARIO FROM AUDITORIA ORDER BY ID";
    const DataPacket trailed = db->query(trail);
    EXPECT_EQ(rowsOf(trailed), (Rows{{Variant("LANCAMENTO"), Variant(posting.key), Variant(100), Variant(2),
                                      Variant(kOperatorUser)},
                                     {Variant("ESTORNO"), Variant(posting.key), Variant(100), Variant(2),
                                      Variant(kOperatorUser)}}));

    const std::string p = "'" + posting.key + "'";
    const std::string forged = "'" + testKey('e') + "'";
    const struct {
        std::string sql;
        const char *refusal; ///< what the operator meets; the owner meets the database's rule
    } statements[] = {
        {"UPDATE MONTAGENS SET ESTORNADA_EM = NULL, ESTORNADA_POR = NULL WHERE CHAVE = " + p,
         "ZB_MONTAGEM_PROTEGIDA"},
        {"UPDATE MONTAGENS SET ESTORNADA_POR = 'OUTRO' WHERE CHAVE = " + p, "ZB_MONTAGEM_PROTEGIDA"},
        {"UPDATE MONTAGENS SET ESTORNO_DE = NULL WHERE ESTORNO_DE = " + p,
         "no permission for UPDATE access to COLUMN MONTAGENS.ESTORNO_DE"},
        {"UPDATE MONTAGENS SET CHAVE = " + forged + " WHERE CHAVE = " + p,
         "no permission for UPDATE access to COLUMN MONTAGENS.CHAVE"},
        {"UPDATE MONTAGENS SET QUANT = 1, USUARIO = 'OUTRO' WHERE CHAVE = " + p,
         "no permission for UPDATE access to COLUMN MONTAGENS.QUANT"},
        {"INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, LINHAS, ESTORNO_DE) VALUES (" + forged
             + ", CURRENT_TIMESTAMP, 100, 2, 2, " + p + ")",
         "UQ_MONTAGENS_ESTORNO_DE"},
        {"DELETE FROM MONTAGENS WHERE ESTORNO_DE = " + p, "no permission for DELETE access to TABLE MONTAGENS"},
        {"UPDATE AUDITORIA SET USUARIO = 'OUTRO'", "no permission for UPDATE access to"},
        {"DELETE FROM AUDITORIA", "no permission for DELETE access to TABLE AUDITORIA"},
        {"UPDATE MONTAGENS SET ESTORNADA_EM = CURRENT_TIMESTAMP WHERE CHAVE = '" + reversalKey + "'",
         "ZB_MONTAGEM_PROTEGIDA"},
    };
    TKavuIBDatabase operatorDb;
    attach(operatorDb, kOperatorUser, FirebirdServer::shared().operatorPassword());
    for (const auto &s : statements) {
        SCOPED_TRACE(s.sql);
        const std::string said = sendByHand(operatorDb, s.sql);
        EXPECT_NE(said.find(s.refusal), std::string::npos) << said;
        std::string owner;
        try {
            db->execute(s.sql);
        } catch (const std::exception &e) {
            owner = e.what();
        }
        const bool ruled = owner.find("ZB_MONTAGEM_PROTEGIDA") != std::string::npos
            || owner.find("ZB_TRILHA_SOMENTE_INCLUSAO") != std::string::npos
            || owner.find("UQ_MONTAGENS_ESTORNO_DE") != std::string::npos;
        EXPECT_TRUE(ruled) << owner;
    }
    EXPECT_EQ(fullSnapshot(*db), reversed);
    EXPECT_EQ(db->query(trail), trailed);

    // The workstation's next reversal of the posting finds it reversed.
    AssemblyReversal reversal(operatorDb, "ESTORNO");
    EXPECT_EQ(reversal.reverse(posting, AssemblyPosting::newKey()), AssemblyReversal::Outcome::AlreadyReversed);
    EXPECT_EQ(fullSnapshot(*db), reversed);
    expectReversedOnce(posting);
}

// F6, a posting reversed there, then Tab to "Trilha" and Enter: who posted
// it and who reversed it, when, and from which address the server saw.
TEST_P(ReversalServerTest, TheListShowsAPostingsTrail)
{
    const PostedAssembly posting = postWithTheWindow();
    ASSERT_FALSE(posting.key.empty());
    m_window->OperatorName = "ESTORNO";
    ASSERT_TRUE(withPostingsList(*m_window, [&](FormLancamentos &form) {
        QTest::keyClick(form.GradeLancamentos, Qt::Key_Return);
        settle();
        ASSERT_EQ(boxTexts(dialogs), "[confirmNo] Deseja realmente estornar esta montagem?\n[information] Montagem "
                                     "estornada com sucesso.\n")
            << errorLogText();
        dialogs.boxes.clear();
        QTest::keyClick(form.GradeLancamentos, Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), form.BtTrilha);
        QTest::keyClick(form.BtTrilha, Qt::Key_Return);
        settle();
        ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
        const std::string &text = dialogs.boxes[0].text;
        const RegionalFormats &formats = RegionalFormats::current();
        EXPECT_EQ(text.rfind("Trilha da montagem lançada em " + formats.formatDateTime(posting.date) + ":\r", 0), 0u)
            << text;
        const std::size_t posted = text.find("  Lançamento  login " + kOperatorUser + " (" + kOperatorUser + ")  de ");
        const std::size_t reversed = text.find("  Estorno  login " + kOperatorUser + " (ESTORNO)  de ");
        EXPECT_NE(posted, std::string::npos) << text;
        EXPECT_NE(reversed, std::string::npos) << text;
        EXPECT_LT(posted, reversed) << text;
        EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
    }));
    expectReversedOnce(posting);
}

/// The answer is lost between the gateway and the workstation.
class GatewayReversalTest : public ReversalServerTest
{
};

TEST_P(GatewayReversalTest, ARetryAfterTheAnswerWasLostReversesOnce)
{
    const PostedAssembly posting = postWithTheWindow();
    ASSERT_FALSE(posting.key.empty());

    TKavuIBDatabase operatorDb;
    attach(operatorDb, kReverser, kReverserPassword);
    AssemblyReversal reversal(operatorDb, "ESTORNO");
    const std::string key = AssemblyReversal::keyFor(posting.key);
    m_proxy->loseNextBatch();
    EXPECT_ANY_THROW(reversal.reverse(posting, key));
    ASSERT_EQ(m_proxy->lost(), 1);
    // The gateway committed before the answer was lost.
    expectReversedOnce(posting);

    // The operator presses "Estornar" again: the same reversal, its key kept.
    const std::vector<DataPacket> reversed = fullSnapshot(*db);
    EXPECT_EQ(AssemblyReversal::keyFor(posting.key), key);
    EXPECT_EQ(reversal.reverse(posting, AssemblyReversal::keyFor(posting.key)), AssemblyReversal::Outcome::Reversed);
    EXPECT_EQ(fullSnapshot(*db), reversed);
    AssemblyReversal::forgetKey(posting.key);
}

// The answer lost after the gateway committed: the operator is told that the
// reversal may not have been made, and the list, read again, shows that it
// was; pressing again reverses nothing more.
TEST_P(GatewayReversalTest, AReversalWhoseAnswerWasLostIsShownAsItStandsAndHappensOnce)
{
    const PostedAssembly posting = postWithTheWindow();
    ASSERT_FALSE(posting.key.empty());
    m_window->OperatorName = "ESTORNO";

    ASSERT_TRUE(withPostingsList(*m_window, [&](FormLancamentos &form) {
        m_proxy->loseNextBatch();
        QTest::keyClick(form.GradeLancamentos, Qt::Key_Return);
        settle();
        ASSERT_EQ(m_proxy->lost(), 1);
        ASSERT_EQ(dialogs.boxes.size(), 2u) << boxTexts(dialogs);
        EXPECT_EQ(dialogs.boxes[0].text, "Deseja realmente estornar esta montagem?");
        EXPECT_EQ(dialogs.boxes[1].text.rfind("O WebServer não confirmou o estorno (conexão interrompida: ", 0), 0u)
            << dialogs.boxes[1].text;
        EXPECT_NE(dialogs.boxes[1].text.find("O estorno pode não ter sido feito"), std::string::npos);
        EXPECT_TRUE(form.CS_Lancamentos.fieldByName("Situacao").asString().starts_with("Estornada em "));
        EXPECT_FALSE(form.BtEstornar->isEnabled());

        dialogs.boxes.clear();
        QTest::keyClick(form.GradeLancamentos, Qt::Key_Return);
        settle();
        EXPECT_EQ(boxTexts(dialogs), "[information] Esta montagem já foi estornada.\n");
    }));
    expectReversedOnce(posting);
    const std::string log = errorLogText();
    EXPECT_EQ(occurrences(log, "DATA/HORA"), 1u) << log;
    EXPECT_NE(log.find("UnconfirmedBatchError"), std::string::npos) << log;
    EXPECT_NE(log.find("Objeto com foco......: GradeLancamentos"), std::string::npos) << log;
}

// One request per statement could stop half-way, and a reversal cut there
// could neither be finished nor undone: it is refused before anything is
// written, with a box that says why and what to update.
TEST_P(GatewayReversalTest, AGatewayWithoutTheBatchRouteIsRefusedBeforeAnythingIsWritten)
{
    const PostedAssembly posting = postWithTheWindow();
    ASSERT_FALSE(posting.key.empty());
    m_proxy->standForAGatewayWithoutTheBatchRoute();
    const std::vector<DataPacket> posted = fullSnapshot(*db);
    m_window->OperatorName = "ESTORNO";

    ASSERT_TRUE(withPostingsList(*m_window, [&](FormLancamentos &form) {
        QTest::keyClick(form.GradeLancamentos, Qt::Key_Return);
        settle();
        EXPECT_EQ(boxTexts(dialogs), "[confirmNo] Deseja realmente estornar esta montagem?\n[information] "
                      + std::string(AssemblyReversal::kNoBatchRouteMessage) + "\n");
        EXPECT_EQ(form.CS_Lancamentos.fieldByName("Situacao").asString(), "Lançada");
        // Pressed again (another workstation, the same road): the same.
        dialogs.boxes.clear();
        QTest::keyClick(form.GradeLancamentos, Qt::Key_Return);
        settle();
        EXPECT_EQ(dialogs.boxes.size(), 2u) << boxTexts(dialogs);
    }));
    EXPECT_EQ(m_proxy->refusedBatches(), 2);
    EXPECT_EQ(fullSnapshot(*db), posted);
    EXPECT_EQ(errorLogText(), "");
}

INSTANTIATE_TEST_SUITE_P(BothModes, ReversalServerTest, ::testing::Values(Mode::Direct, Mode::Gateway),
                         [](const ::testing::TestParamInfo<Mode> &info) {
                             return info.param == Mode::Direct ? "Direct" : "Gateway";
                         });
INSTANTIATE_TEST_SUITE_P(Gateway, GatewayReversalTest, ::testing::Values(Mode::Gateway),
                         [](const ::testing::TestParamInfo<Mode> &) { return "Gateway"; });

} // namespace
} // namespace zabros::test
