// The posting of an assembly as several workstations meet it on one
// Firebird server: the stock guard under the stock updates' locks, the
// posting key that makes a retry harmless, the rows that record a posting,
// and a database that has not had its postings tables added yet.
#include "WindowDriver.h"

#include "platform/Field.h"
#include "support/ChildProcess.h"
#include "support/FirebirdServer.h"
#include "support/TestDatabase.h"
#include "workstation/AssemblyPosting.h"

#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

namespace zabros::test {
namespace {

// --- The key of the list on the screen ---------------------------------------

class PostingKeyTest : public ::testing::Test
{
public:
    // Each key test starts from two posted lines, (1, 2) and (2, 3), so a change made by a test is
    // the only difference between two calls of keyFor.
    void SetUp() override
    {
        list.addField("Codigo", FieldType::Integer);
        list.addField("Quantidade", FieldType::Integer);
        list.createDataSet();
        appendLine(1, 2);
        appendLine(2, 3);
    }

    // Public, like the rest of the fixture, because the lambdas in the ListChange table are not
    // members and call it through a PostingKeyTest reference.
    void appendLine(int code, int quantity)
    {
        list.append();
        list.fieldByName("Codigo").setAsInteger(code);
        list.fieldByName("Quantidade").setAsInteger(quantity);
        list.post();
    }

    DataSet list{"CS_Produtos"};
    PostingKey key;
};

TEST_F(PostingKeyTest, IsKeptForEveryRetryOfTheSameList)
{
    // The key is 32 lowercase hexadecimal digits. The second argument describes the entry, and a
    // retry passes the same text again.
    const std::string first = key.keyFor(list, "100|2");
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
    // Walking the list, as the posting does, and redisplaying it change nothing.
    list.first();
    while (!list.eof())
        list.next();
    list.disableControls();
    list.enableControls();
    EXPECT_EQ(key.keyFor(list, "100|2"), first);
}

// One way of changing the list between two calls of keyFor. The lambdas capture nothing, so they
// convert to this plain function pointer, and they get the fixture as well as the list because
// some of them add lines through appendLine.
struct ListChange {
    const char *name;
    void (*change)(PostingKeyTest &t, DataSet &list);
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure;
// without it the struct would appear as raw bytes.
void PrintTo(const ListChange &c, std::ostream *os)
{
    *os << c.name;
}

class PostingKeyChangeTest : public PostingKeyTest, public ::testing::WithParamInterface<ListChange>
{
};

TEST_P(PostingKeyChangeTest, AnyChangeMakesTheNextPostingANewOne)
{
    // The key is asked for before the change so that there is one to replace. The third call then
    // shows that the change counts once: the new key stays until the list changes again.
    const std::string first = key.keyFor(list, "100|2");
    GetParam().change(*this, list);
    const std::string second = key.keyFor(list, "100|2");
    EXPECT_NE(second, first);
    EXPECT_EQ(key.keyFor(list, "100|2"), second) << "and that one is kept in its turn";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PostingKeyChangeTest,
    ::testing::Values(
        ListChange{"LineAdded", [](PostingKeyTest &t, DataSet &) { t.appendLine(3, 1); }},
        ListChange{"LineDeleted",
                   [](PostingKeyTest &, DataSet &l) {
                       // deleteRecord acts on the current record, so the cursor is placed first;
                       // this leaves only line (1, 2).
                       l.last();
                       l.deleteRecord();
                   }},
        ListChange{"LineEdited",
                   [](PostingKeyTest &, DataSet &l) {
                       l.first();
                       l.edit();
                       l.fieldByName("Quantidade").setAsInteger(5);
                       l.post();
                   }},
        // Back where it was, but two changes happened in between.
        ListChange{"LineAddedAndDeletedAgain",
                   [](PostingKeyTest &t, DataSet &l) {
                       // Ends with (1, 2) and (2, 3) again, the same contents as at the start. A
                       // key chosen by comparing contents alone would come out unchanged and fail
                       // this case.
                       t.appendLine(3, 1);
                       l.last();
                       l.deleteRecord();
                   }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PostingKeyTest, ANewEntryOrAPostingMadeGivesANewKey)
{
    const std::string first = key.keyFor(list, "100|2");
    EXPECT_NE(key.keyFor(list, "100|3"), first);
    const std::string third = key.keyFor(list, "100|3");
    // List and entry both stay as they are here, so spend() alone must cause the new key. Posting
    // the same assembly twice on purpose thus counts as two postings, not as a retry of the first.
    key.spend();
    EXPECT_NE(key.keyFor(list, "100|3"), third);
}

TEST(PostingKeyRandomness, KeysDoNotRepeat)
{
    // A set drops duplicates, so a single repeated key would leave fewer than 2000 elements.
    std::set<std::string> keys;
    for (int i = 0; i < 2000; ++i)
        keys.insert(AssemblyPosting::newKey());
    EXPECT_EQ(keys.size(), 2000u);
}

TEST(PostingMessages, ShortStockListsEveryShortProduct)
{
    // Each entry is code, name, stock and needed quantity. The products keep the order they are
    // given in, 7101 before 12, and the lines are joined by a carriage return with none after the
    // last.
    EXPECT_EQ(AssemblyPosting::shortageMessage({{7101, "DISCO FREIO FREMAX D280 CZ", 0, 40},
                                                {12, "PORCA ACME M6 AZ", 3, 5}}),
              "Estoque insuficiente. Nenhuma entrada foi lançada.\r"
              "7101 DISCO FREIO FREMAX D280 CZ: estoque 0, necessário 40\r"
              "12 PORCA ACME M6 AZ: estoque 3, necessário 5");
}

// --- Workstations on a private Firebird server --------------------------------

/// One operator's window on the server's database, shown, with its own
/// attachment.
std::unique_ptr<TFormPrincipal> openWorkstation(const Database &db)
{
    auto window = std::make_unique<TFormPrincipal>();
    openAsOperator(*window, db);
    return window;
}

// Only one window of the application is active at a time and keyboard focus follows it, so a test
// with two workstations calls this before it works in the other one. The assertion at the end is
// fatal to this helper only; the calling test goes on after it.
void activate(TFormPrincipal &window)
{
    window.Grupo2->show();
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

class ServerWorkstationsTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        pinRegionalFormats();
        ASSERT_TRUE(m_logDir.isValid());
        setErrorLogDirectory(m_logDir.path().toStdString());
        FirebirdServer &server = FirebirdServer::shared();
        ASSERT_TRUE(server.running());
        // Seeds PARAFUSO and PORCA with a stock of 40 each; the kit, product 100, starts at 5. The
        // expected numbers in the tests below are counted from these.
        db = seededServerDatabase(server, 40);
    }

    void TearDown() override
    {
        // The windows are closed here, not left to the member destructors, so that they go while
        // the log directory is still the test's own.
        first.reset();
        second.reset();
        setErrorLogDirectory({});
    }

    /// Kit 100 (quantity 1) from 40 of PARAFUSO and 2 of PORCA, typed in.
    void typeAssembly(TFormPrincipal &window, const QString &parafusos = QStringLiteral("40"))
    {
        activate(window);
        focus(window.ECodEntrada);
        enterEntry(window, QStringLiteral("100"), QStringLiteral("1"));
        addLine(window, QStringLiteral("1"), parafusos);
        addLine(window, QStringLiteral("2"), QStringLiteral("2"));
    }

    /// What the second posting must have left alone.
    struct Counts {
        std::int32_t kit, parafuso, porca;
        std::size_t entradas, zabros, montagens, itens;
        // Compares all seven numbers, so one EXPECT_EQ shows whether a refused posting changed any
        // stock or left a row in any of the four tables.
        bool operator==(const Counts &) const = default;
    };
    Counts counts() const
    {
        // Filled by position: the order here must follow the declaration of Counts, three stocks
        // first and then four row counts.
        return {db->stock(100),         db->stock(1),           db->stock(2),
                db->count("ENTRADAS"),  db->count("ZABROS"),    db->count("MONTAGENS"),
                db->count("MONTAGENS_ITENS")};
    }

    /// Clicks "Baixar Zabros" on the second workstation while another
    /// attachment has lowered PARAFUSO by `taken` and still holds the row;
    /// it commits once the posting waits for it, so the posting's update
    /// conflicts.
    void postWhileAnotherHoldsTheRow(int taken)
    {
        FbAttachment other = db->attach();
        FbTransaction holding(other);
        FbStatement take(other);
        take.prepare(holding, "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - " + std::to_string(taken)
                                  + " WHERE CODIGO = 1");
        take.execute(holding);
        const std::int64_t held = transactionNumber(other, holding);
        std::thread committer([&] {
            try {
                waitUntilTransactionIsWaitedFor(FirebirdServer::shared(), *db, held);
            } catch (...) {
                // Swallowed: the commit below ends the wait all the same, and
                // the assertions tell what the posting then did.
            }
            holding.commit();
        });
        dialogs.boxes.clear();
        clickPost(*second);
        committer.join();
    }

    // Records the boxes of both windows in one list, so a test clears it before a posting to know
    // which click a box belongs to.
    RecordingDialogs dialogs;
    std::unique_ptr<Database> db;
    std::unique_ptr<TFormPrincipal> first, second;

private:
    QTemporaryDir m_logDir;
};

// Makes a failed comparison of Counts readable, with a name beside each number.
void PrintTo(const ServerWorkstationsTest::Counts &c, std::ostream *os)
{
    *os << "kit " << c.kit << ", parafuso " << c.parafuso << ", porca " << c.porca << ", entradas " << c.entradas
        << ", zabros " << c.zabros << ", montagens " << c.montagens << ", itens " << c.itens;
}

TEST_F(ServerWorkstationsTest, SecondWorkstationTakingTheSameStockIsRefusedWholly)
{
    first = openWorkstation(*db);
    second = openWorkstation(*db);
    // Both type their assembly while the whole stock of PARAFUSO is there:
    // the check at entry lets both through.
    typeAssembly(*first);
    // Together the two lists ask for 80 PARAFUSO where 40 exist. No box may appear yet, since
    // neither window has posted and each sees the full stock.
    typeAssembly(*second);
    ASSERT_EQ(boxTexts(dialogs), "");

    activate(*first);
    clickPost(*first);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    const Counts afterFirst = counts();
    // One kit made, 5 + 1 = 6; PARAFUSO 40 - 40 = 0; PORCA 40 - 2 = 38. Then one entry, two exit
    // rows, one posting and its two items.
    EXPECT_EQ(afterFirst, (Counts{6, 0, 38, 1, 2, 1, 2}));

    dialogs.boxes.clear();
    activate(*second);
    clickPost(*second);
    // The stock named is the one found before this posting's own update, 0 and not -40. PORCA is
    // not listed, since 38 covers the 2 needed.
    ASSERT_EQ(boxTexts(dialogs), "[information] Estoque insuficiente. Nenhuma entrada foi lançada.\r"
                                 "1 PARAFUSO ACME M6 AZ: estoque 0, necessário 40\n");
    EXPECT_EQ(counts(), afterFirst) << "nothing of the refused posting";
    EXPECT_TRUE(second->BtLancar2->isEnabled());
    EXPECT_TRUE(second->BtExcluir2->isEnabled());
    EXPECT_EQ(second->CS_Produtos.recordCount(), 2);
    EXPECT_EQ(errorLogText(), "");

    // The operator takes what is there instead: edits the line, posts.
    db->execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 10 WHERE CODIGO = 1");
    // The list survived the refusal, so only the quantity has to be edited. The new 10 matches the
    // stock just set, which is the edge the guard must still accept.
    second->CS_Produtos.first();
    second->CS_Produtos.edit();
    second->CS_ProdutosQuantidade->setAsInteger(10);
    second->CS_Produtos.post();
    dialogs.boxes.clear();
    clickPost(*second);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(db->stock(1), 0);
    // 40 - 2 - 2: the two successful postings each took two, and the refused one in between took
    // none.
    EXPECT_EQ(db->stock(2), 36);
    EXPECT_EQ(db->count("MONTAGENS"), 2u);
}

TEST_F(ServerWorkstationsTest, APostingThatMeetsAnotherAtTheSameRowIsRepeatedAndPostedOnce)
{
    second = openWorkstation(*db);
    typeAssembly(*second, QStringLiteral("30"));
    // The other workstation takes 5 PARAFUSOS: 35 are left, enough for 30.
    postWhileAnotherHoldsTheRow(5);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(counts(), (Counts{6, 5, 38, 1, 2, 1, 2}));
    EXPECT_FALSE(second->BtLancar2->isEnabled());
    EXPECT_EQ(errorLogText(), "");
}

TEST_F(ServerWorkstationsTest, APostingTakesItsProductsRowsInCodeOrderBeforeChangingAny)
{
    // Two postings that share products, each holding a row the other waits
    // for, would wait out the engine's deadlock timeout. Held at PORCA (2),
    // the posting holds PARAFUSO (1) below it and not yet the kit (100)
    // above it, though its statements change the kit first and the PORCA
    // before the PARAFUSO; then it is
    // repeated past the conflict. The lines are typed against code order.
    second = openWorkstation(*db);
    activate(*second);
    focus(second->ECodEntrada);
    enterEntry(*second, QStringLiteral("100"), QStringLiteral("1"));
    addLine(*second, QStringLiteral("2"), QStringLiteral("2"));
    addLine(*second, QStringLiteral("1"), QStringLiteral("30"));
    dialogs.boxes.clear();
    const std::vector<std::int32_t> held =
        rowsHeldWhileWaiting(FirebirdServer::shared(), *db, 2, {1, 100}, [&] { clickPost(*second); });
    EXPECT_EQ(held, std::vector<std::int32_t>{1});
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(counts(), (Counts{6, 10, 38, 1, 2, 1, 2}));
}

TEST_F(ServerWorkstationsTest, APostingThatMeetsAnotherAtTheSameRowRunsItsGuardAgainOnTheRepeat)
{
    second = openWorkstation(*db);
    typeAssembly(*second, QStringLiteral("30"));
    // The other workstation takes 20 PARAFUSOS: 20 are left, short of 30.
    postWhileAnotherHoldsTheRow(20);
    ASSERT_EQ(boxTexts(dialogs), "[information] Estoque insuficiente. Nenhuma entrada foi lançada.\r"
                                 "1 PARAFUSO ACME M6 AZ: estoque 20, necessário 30\n");
    EXPECT_EQ(counts(), (Counts{5, 20, 40, 0, 0, 0, 0}));

    // With the line brought down to the stock, once.
    second->CS_Produtos.first();
    second->CS_Produtos.edit();
    second->CS_ProdutosQuantidade->setAsInteger(20);
    second->CS_Produtos.post();
    dialogs.boxes.clear();
    clickPost(*second);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n");
    EXPECT_EQ(counts(), (Counts{6, 0, 38, 1, 2, 1, 2}));
}

TEST_F(ServerWorkstationsTest, APostingRecordsItsKeyAndItsLinesAsShown)
{
    second = openWorkstation(*db);
    typeAssembly(*second, QStringLiteral("4"));
    // Taken before the click, because a successful posting empties the list. The values stand in
    // the order of the columns selected from MONTAGENS_ITENS below, which the comparison relies
    // on.
    std::vector<std::vector<Variant>> shown;
    for (second->CS_Produtos.first(); !second->CS_Produtos.eof(); second->CS_Produtos.next())
        shown.push_back({Variant(second->CS_ProdutosCodigo->asInteger()),
                         Variant(second->CS_ProdutosNome->asString()),
                         Variant(second->CS_ProdutosQuantidade->asInteger()),
                         Variant(second->CS_ProdutosPedido->asFloat()),
                         Variant(second->CS_ProdutosVlr_IPI->asFloat()),
                         Variant(second->CS_ProdutosVlr_Fin->asFloat()),
                         Variant(second->CS_ProdutosVlr_Frete->asFloat()),
                         Variant(second->CS_ProdutosVlr_ICME->asFloat())});
    clickPost(*second);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n");

    // Subtracting 1 from a timestamp goes back one day, so the last column tests that DATA is
    // recent without depending on the exact moment of the posting.
    const DataPacket posting = db->query("SELECT CHAVE, CODPRO, QUANT, USUARIO, LINHAS, ESTORNO_DE, "
                                         "DATA > CURRENT_TIMESTAMP - 1 FROM MONTAGENS");
    // Fatal, because the checks below index the first row.
    ASSERT_EQ(posting.rows.size(), 1u);
    const std::string key = posting.rows[0][0].toString();
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_EQ(posting.rows[0][1].toInt32(), 100);
    EXPECT_EQ(posting.rows[0][2].toInt32(), 1);
    EXPECT_EQ(posting.rows[0][3].toString(), kOperatorUser);
    EXPECT_EQ(posting.rows[0][4].toInt32(), 2);
    // An ordinary posting leaves ESTORNO_DE without a value.
    EXPECT_TRUE(posting.rows[0][5].isEmptyOrNull());
    EXPECT_TRUE(posting.rows[0][6].toBool());

    // Ordering by SEQ must give back the order on the screen. Comparing the whole vectors also
    // catches a missing or an extra item, not just a wrong value.
    EXPECT_EQ(db->query("SELECT CODPRO, DESCRICAO, QUANT, PEDIDO, VLR_IPI, VLR_FIN, VLR_FRETE, VLR_ICME "
                        "FROM MONTAGENS_ITENS WHERE CHAVE = '" + key + "' ORDER BY SEQ")
                  .rows,
              shown);
    const auto countOf = [&](const std::string &sql) { return db->query(sql).rows.at(0).at(0).toInt64(); };
    // The same key ties the posting to its movements: one entry for the kit and two exits, one for
    // PARAFUSO and one for PORCA.
    EXPECT_EQ(countOf("SELECT COUNT(*) FROM ENTRADAS WHERE CHAVE_MONTAGEM = '" + key + "'"), 1);
    EXPECT_EQ(countOf("SELECT COUNT(*) FROM ZABROS WHERE CHAVE_MONTAGEM = '" + key + "'"), 2);
}

TEST_F(ServerWorkstationsTest, ADatabaseWithoutThePostingsTablesPostsAsBeforeAndSaysSoOnce)
{
    // The tables and key columns go before the window is opened, so its session starts on a
    // database that has none of them.
    db->execute("DROP TABLE MONTAGENS_ITENS");
    db->execute("DROP TABLE MONTAGENS");
    db->execute("ALTER TABLE ENTRADAS DROP CHAVE_MONTAGEM");
    db->execute("ALTER TABLE ZABROS DROP CHAVE_MONTAGEM");
    second = openWorkstation(*db);
    typeAssembly(*second, QStringLiteral("4"));
    clickPost(*second);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n");
    // A second posting in the same session is what shows that the log record is written once and
    // not per posting.
    addLine(*second, QStringLiteral("2"), QStringLiteral("1"));
    dialogs.boxes.clear();
    clickPost(*second);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n");

    // The kit gains one per posting, 5 + 1 + 1. PARAFUSO loses 4 once, 40 - 4 = 36, which shows
    // that the second posting held only its new line; PORCA loses 2 and then 1.
    EXPECT_EQ(db->stock(100), 7);
    EXPECT_EQ(db->stock(1), 36);
    EXPECT_EQ(db->stock(2), 37);
    EXPECT_EQ(db->count("ENTRADAS"), 2u);
    const std::string log = errorLogText();
    EXPECT_EQ(occurrences(log, "DATA/HORA"), 1u) << log;
    EXPECT_EQ(occurrences(log, "MONTAGENS"), 1u) << log;
    EXPECT_NE(log.find("scripts/upgrade-db.sh"), std::string::npos) << log;

    // Once upgraded, the next posting carries its key, in the same session.
    const CommandResult upgraded = runCommand({TestDatabase::sourceDir() + "/scripts/upgrade-db.sh", db->name()},
                                              {{"ISC_USER", "SYSDBA"},
                                               {"ISC_PASSWORD", FirebirdServer::shared().sysdbaPassword()}});
    ASSERT_EQ(upgraded.exitCode, 0) << upgraded.output;
    // The new tables' grants, as the administrator gives them after an upgrade.
    FirebirdServer::shared().grantOperator(db->name(), kOperatorUser);
    // The window stays open across the upgrade, so the posting code must notice the new tables
    // without a restart.
    addLine(*second, QStringLiteral("2"), QStringLiteral("1"));
    dialogs.boxes.clear();
    clickPost(*second);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    // Only the third posting is recorded, with its single line; the two made before the upgrade
    // get no rows afterwards.
    EXPECT_EQ(db->count("MONTAGENS"), 1u);
    EXPECT_EQ(db->count("MONTAGENS_ITENS"), 1u);
}

// --- The posting class on its own ----------------------------------------------

TEST(AssemblyPostingRun, AKeyAlreadyPostedWritesNothingMore)
{
    TestDatabase fresh;
    fresh.execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES (1, 10, 'PARAFUSO')");
    TKavuIBDatabase database;
    database.setUseRegProps(false);
    database.setDatabaseName(fresh.path());
    database.params() = {"user_name=" + fresh.operatorUser(), "password=" + fresh.password()};
    database.setConnected(true);
    TKavuIBTransaction transaction;
    transaction.setDefaultDatabase(&database);

    AssemblyPosting posting(database, transaction);
    // The plan below writes its key into MONTAGENS, so without that table the rest of the test
    // would mean nothing.
    ASSERT_TRUE(posting.hasPostingsTable());
    const std::string key = AssemblyPosting::newKey();
    // A plan built by hand: the key, the row that records it, one stock update and a guard on the
    // product it lowers. The query objects belong to `posting`; the plan only points to them, so
    // `posting` must outlive it.
    PostingPlan plan;
    plan.key = key;
    plan.keyRow = {&posting.query("Qry_Montagem", {"INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, LINHAS)",
                                                   "VALUES (:XCHAVE, CURRENT_TIMESTAMP, 1, 1, 1)"}),
                   {PostingValue::text(key)}};
    plan.statements.push_back(
        {&posting.query("Qry_Baixa", {"UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - :XQ WHERE CODIGO = 1"}),
         {PostingValue::integer(4)}});
    plan.guard = {{1, "PARAFUSO", 4, 4}};

    EXPECT_EQ(posting.run(plan).outcome, PostingResult::Outcome::Posted);
    EXPECT_EQ(fresh.scalar("SELECT ESTOQUE_ATUAL FROM PRODUTOS"), "6");
    // Running the unchanged plan again meets the key already stored. The stock stays at 10 - 4 =
    // 6; a second deduction would make it 2.
    EXPECT_EQ(posting.run(plan).outcome, PostingResult::Outcome::AlreadyPosted);
    EXPECT_EQ(fresh.scalar("SELECT ESTOQUE_ATUAL FROM PRODUTOS"), "6");
    EXPECT_EQ(fresh.scalar("SELECT COUNT(*) FROM MONTAGENS"), "1");
    // run() leaves no transaction open, neither after a posting nor after meeting a known key.
    EXPECT_FALSE(transaction.active());

    // A new key with the stock short: refused, rolled back.
    plan.key = AssemblyPosting::newKey();
    // The key is held twice, in plan.key and as the parameter of the key row, so a new one has to
    // be set in both.
    plan.keyRow.values = {PostingValue::text(plan.key)};
    plan.statements[0].values = {PostingValue::integer(7)};
    plan.guard = {{1, "PARAFUSO", 7, 7}};
    const PostingResult refused = posting.run(plan);
    ASSERT_EQ(refused.outcome, PostingResult::Outcome::StockShort);
    ASSERT_EQ(refused.shortages.size(), 1u);
    // 6 is the stock as the operator knows it, not the -1 that the update of 7 would leave.
    EXPECT_EQ(refused.shortages[0].stock, 6);
    EXPECT_EQ(refused.shortages[0].needed, 7);
    EXPECT_EQ(fresh.scalar("SELECT ESTOQUE_ATUAL FROM PRODUTOS"), "6");
    EXPECT_EQ(fresh.scalar("SELECT COUNT(*) FROM MONTAGENS"), "1");
    EXPECT_FALSE(transaction.active());

    // A guard over more products than one IN list takes (the engine stops
    // at 1,500) still finds the short one among them.
    plan.key = AssemblyPosting::newKey();
    plan.keyRow.values = {PostingValue::text(plan.key)};
    plan.guard.clear();
    // Counting down puts product 1 last, beyond the first 1,500 entries, so a guard that looked
    // only at a first batch would miss it. It is the one product inserted here and the only one
    // expected back as short: 7 needed, 6 in stock.
    for (std::int32_t code = 2500; code >= 1; --code)
        plan.guard.push_back({code, "P" + std::to_string(code), code == 1 ? 7 : 1, code == 1 ? 7 : 1});
    const PostingResult wide = posting.run(plan);
    ASSERT_EQ(wide.outcome, PostingResult::Outcome::StockShort);
    ASSERT_EQ(wide.shortages.size(), 1u);
    EXPECT_EQ(wide.shortages[0].code, 1);
    // The guard entry calls the product P1, so the reported name must have come from PRODUTOS.
    EXPECT_EQ(wide.shortages[0].name, "PARAFUSO");
    EXPECT_EQ(fresh.scalar("SELECT ESTOQUE_ATUAL FROM PRODUTOS"), "6");
}

} // namespace
} // namespace zabros::test
