// A day at the counter, typed as the operator types it and nothing else:
// eight assemblies, one quantity carried over from the one before, a refused
// code followed by the right scan, a composition loaded, postings by F9 and
// by Tab and Enter, a preview paged from its top, a reversal from F6. The
// same script runs directly on an embedded database and through a real
// gateway on loopback; afterwards the database holds exactly what was typed.
#include "PostingsFixture.h"
#include "WindowDriver.h"

#include "gateway/GatewayProcess.h"
#include "support/FirebirdServer.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

#include <QGraphicsView>
#include <QLabel>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QScrollBar>
#include <QTimer>

#include <cstdlib>
#include <map>
#include <memory>

namespace zabros::test {
namespace {

/// The kit of many parts: 300 KIT GRANDE from the 70 products 201..270
/// (one each, 100 in stock), enough lines for a second page of the report.
constexpr int kBigKit = 300;
constexpr int kFirstPart = 201;
constexpr int kParts = 70;

/// One assembly as the script types it: the entry, its lines, and how it is
/// posted.
struct Assembly {
    int kit;
    int quantity;
    std::vector<std::pair<int, int>> lines; ///< component, quantity
    QDate exitDate;
};

class ScriptedDayTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        pinRegionalFormats();
        setErrorLogDirectory(m_dir.path());
        if (gatewayMode()) {
            FirebirdServer &server = FirebirdServer::shared();
            ASSERT_TRUE(server.running());
            m_db = seededServerDatabase(server, 30);
        } else {
            m_file = std::make_unique<TestDatabase>();
            m_db = std::make_unique<Database>(m_file->path(), "SYSDBA", "embedded");
            m_db->seed(30);
        }
        m_db->execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                      "VALUES (300, 0, 'KIT GRANDE', 'OFICINA', 'KIT', 'PT')");
        for (int code = kFirstPart; code < kFirstPart + kParts; ++code) {
            m_db->execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) VALUES ("
                          + std::to_string(code) + ", 100, 'PECA " + std::to_string(code) + "', 'ACME', 'P', 'PT')");
            m_db->execute("INSERT INTO CALCULO (CODIGO, PEDIDO, IPI, VLR_FINANCEIRO, FINANCEIRO, FRETE, ICM_ENTRADA) "
                          "VALUES (" + std::to_string(code) + ", 10, 10, 5, 5, 2, 12)");
        }
        m_db->execute("INSERT INTO COMPOSICOES (CODIGO_ENTRADA, ALTERADO_EM, ALTERADO_POR) VALUES (300, "
                      "CURRENT_TIMESTAMP, 'ADM')");
        for (int i = 0; i < kParts; ++i)
            m_db->execute("INSERT INTO COMPOSICOES_ITENS (CODIGO_ENTRADA, ORDEM, CODIGO, QUANTIDADE) VALUES (300, "
                          + std::to_string(i + 1) + ", " + std::to_string(kFirstPart + i) + ", 1)");
        m_start = stocks();

        if (gatewayMode()) {
            m_gateway = std::make_unique<GatewayProcess>("", "BASE=" + m_db->name());
            ASSERT_TRUE(m_gateway->started()) << m_gateway->output();
        }
        m_window = new TFormPrincipal();
        const Database login = operatorLogin(*m_db);
        openAs(*m_window, gatewayMode() ? "BASE" : login.name(), login.user(), login.password(),
               gatewayMode() ? m_gateway->url() : std::string());
        ASSERT_EQ(m_window->AIBQuor.gatewayMode(), gatewayMode());
        showAndActivate(*m_window);
    }

    void TearDown() override
    {
        delete m_window.data();
        setErrorLogDirectory({});
    }

    bool gatewayMode() const { return GetParam(); }
    TFormPrincipal &w() { return *m_window; }

    std::map<int, std::int64_t> stocks() const
    {
        std::map<int, std::int64_t> all;
        const DataPacket rows = m_db->query("SELECT CODIGO, ESTOQUE_ATUAL FROM PRODUTOS");
        for (std::size_t r = 0; r < rows.rows.size(); ++r)
            all[rows.rows[r][0].toInt32()] = rows.rows[r][1].toInt64();
        return all;
    }

    /// The next key, wherever the focus is (the active window itself while
    /// the focus comes back to it from a window that closed).
    static void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget *target = QApplication::focusWidget();
        if (!target)
            target = QApplication::activeWindow();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, k, modifiers);
        settle();
    }
    static void type(const QString &text)
    {
        QTest::keyClicks(QApplication::focusWidget(), text);
    }
    /// Types `text` and Enter where the focus is, and checks where it went.
    static void typeEnter(const QString &text, const char *focusAfter)
    {
        type(text);
        key(Qt::Key_Return);
        ASSERT_EQ(focusName(), focusAfter) << text.toStdString();
    }
    /// Tab until the focus is on `name`.
    static void tabTo(const char *name)
    {
        for (int i = 0; i < 12 && focusName() != name; ++i)
            key(Qt::Key_Tab);
        ASSERT_EQ(focusName(), name);
    }

    /// A posted assembly's box, then the next one starts from the entry code.
    void expectPosted()
    {
        ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
        dialogs.boxes.clear();
        tabTo("ECodEntrada");
    }

    RecordingDialogs dialogs;
    TempDir m_dir;
    std::unique_ptr<TestDatabase> m_file;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<GatewayProcess> m_gateway;
    QPointer<TFormPrincipal> m_window;
    std::map<int, std::int64_t> m_start;
};

TEST_P(ScriptedDayTest, WhatIsTypedIsWhatIsPosted)
{
    const QDate today = QDate::currentDate();
    const QDate picked(2024, 5, 10);
    std::vector<Assembly> day;
    ASSERT_EQ(focusName(), "ECodEntrada");

    // 1. Two kits 100 from 2 PARAFUSO and 3 PORCA, posted by F9.
    typeEnter(QStringLiteral("100"), "EQtdEntrada");
    typeEnter(QStringLiteral("2"), "eData");
    typeEnter(QString(), "ECodigo");
    typeEnter(QStringLiteral("1"), "EQuantidade");
    typeEnter(QStringLiteral("2"), "ECodigo");
    typeEnter(QStringLiteral("2"), "EQuantidade");
    typeEnter(QStringLiteral("3"), "ECodigo");
    key(Qt::Key_F9);
    day.push_back({100, 2, {{1, 2}, {2, 3}}, today});
    expectPosted();

    // 2. The quantity box still reads "2": the "1" typed over it is posted.
    typeEnter(QStringLiteral("100"), "EQtdEntrada");
    ASSERT_EQ(w().EQtdEntrada->selectedText(), QStringLiteral("2"));
    typeEnter(QStringLiteral("1"), "eData");
    typeEnter(QString(), "ECodigo");
    typeEnter(QStringLiteral("3"), "EQuantidade");
    typeEnter(QStringLiteral("1"), "ECodigo");
    key(Qt::Key_F9);
    day.push_back({100, 1, {{3, 1}}, today});
    expectPosted();

    // 3. A misread scan "12" is refused; the next scan "3" is looked up alone.
    typeEnter(QStringLiteral("100"), "EQtdEntrada");
    typeEnter(QStringLiteral("3"), "eData");
    typeEnter(QString(), "ECodigo");
    typeEnter(QStringLiteral("12"), "ECodigo");
    ASSERT_EQ(boxTexts(dialogs), "[information] Código inválido.\n");
    dialogs.boxes.clear();
    typeEnter(QStringLiteral("3"), "EQuantidade");
    typeEnter(QStringLiteral("3"), "ECodigo");
    key(Qt::Key_F9);
    day.push_back({100, 3, {{3, 3}}, today});
    expectPosted();

    // 4. The big kit: its composition loaded (Enter answers Yes), printed by
    //    Tab and Enter and paged from the top of its first page, then posted.
    typeEnter(QString::number(kBigKit), "EQtdEntrada");
    type(QStringLiteral("1"));
    key(Qt::Key_Return);
    ASSERT_EQ(boxTexts(dialogs), "[confirm] Este produto tem composição cadastrada (montáveis: 100). Carregar os itens?\n");
    dialogs.boxes.clear();
    ASSERT_EQ(w().CS_Produtos.recordCount(), kParts);
    tabTo("BtImprimir");
    bool paged = false;
    QTimer::singleShot(0, [&] {
        auto *preview = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
        if (!preview)
            return;
        auto *pages = preview->findChild<QPrintPreviewWidget *>();
        QTest::qWait(50);
        // A picture of the preview as it opens: ZABROS_PREVIEW_PICTURE=preview.png.
        if (const char *keep = std::getenv("ZABROS_PREVIEW_PICTURE")) {
            EXPECT_TRUE(preview->grab().save(QString::fromLocal8Bit(keep)));
        }
        const int top = preview->findChild<QGraphicsView *>()->verticalScrollBar()->value();
        EXPECT_EQ(pages->currentPage(), 1);
        EXPECT_EQ(pages->pageCount(), 2);
        EXPECT_EQ(pages->zoomMode(), QPrintPreviewWidget::FitToWidth);
        key(Qt::Key_PageDown);
        EXPECT_EQ(pages->currentPage(), 2);
        key(Qt::Key_Home);
        EXPECT_EQ(pages->currentPage(), 1);
        EXPECT_EQ(preview->findChild<QGraphicsView *>()->verticalScrollBar()->value(), top);
        paged = true;
        key(Qt::Key_Escape);
    });
    key(Qt::Key_Return);
    ASSERT_TRUE(paged);
    ASSERT_EQ(boxTexts(dialogs), "") << errorLogText();
    // The window system hands the activation back once the preview has gone.
    QApplication::setActiveWindow(&w());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w()));
    ASSERT_EQ(focusName(), "BtImprimir");
    key(Qt::Key_F9);
    Assembly big{kBigKit, 1, {}, today};
    for (int i = 0; i < kParts; ++i)
        big.lines.push_back({kFirstPart + i, 1});
    day.push_back(big);
    expectPosted();

    // 5. Two lines of PORCA, posted by Tab to "Baixar Zabros" and Enter.
    typeEnter(QStringLiteral("100"), "EQtdEntrada");
    typeEnter(QStringLiteral("1"), "eData");
    typeEnter(QString(), "ECodigo");
    typeEnter(QStringLiteral("2"), "EQuantidade");
    typeEnter(QStringLiteral("1"), "ECodigo");
    typeEnter(QStringLiteral("2"), "EQuantidade");
    typeEnter(QStringLiteral("1"), "ECodigo");
    tabTo("BtLancar2");
    key(Qt::Key_Return);
    day.push_back({100, 1, {{2, 1}, {2, 1}}, today});
    expectPosted();

    // 6. Leaving on another date, typed over the picker's.
    typeEnter(QStringLiteral("100"), "EQtdEntrada");
    typeEnter(QStringLiteral("2"), "eData");
    type(QStringLiteral("10052024"));
    ASSERT_EQ(w().eData->date(), picked);
    key(Qt::Key_Return);
    ASSERT_EQ(focusName(), "ECodigo");
    typeEnter(QStringLiteral("1"), "EQuantidade");
    typeEnter(QStringLiteral("1"), "ECodigo");
    typeEnter(QStringLiteral("3"), "EQuantidade");
    typeEnter(QStringLiteral("1"), "ECodigo");
    key(Qt::Key_F9);
    day.push_back({100, 2, {{1, 1}, {3, 1}}, picked});
    expectPosted();

    // 7. A quantity above what the list leaves is refused with the reason;
    //    the figure typed over it is taken.
    typeEnter(QStringLiteral("100"), "EQtdEntrada");
    typeEnter(QStringLiteral("1"), "eData");
    typeEnter(QString(), "ECodigo");
    typeEnter(QStringLiteral("2"), "EQuantidade");
    typeEnter(QStringLiteral("20"), "ECodigo");
    typeEnter(QStringLiteral("2"), "EQuantidade");
    typeEnter(QStringLiteral("9"), "EQuantidade");
    ASSERT_EQ(dialogs.boxes.size(), 1u) << boxTexts(dialogs);
    EXPECT_EQ(dialogs.boxes[0].text, "Estoque maior do que o necessário.\r2 PORCA ACME M6 AZ: estoque "
                                         + std::to_string(m_start[2] - 3 - 2) + ", já na lista 20, pedido 9");
    dialogs.boxes.clear();
    typeEnter(QStringLiteral("4"), "ECodigo");
    key(Qt::Key_F9);
    day.push_back({100, 1, {{2, 20}, {2, 4}}, picked});
    expectPosted();

    // 8. Four kits from 4 PARAFUSO.
    typeEnter(QStringLiteral("100"), "EQtdEntrada");
    typeEnter(QStringLiteral("4"), "eData");
    typeEnter(QString(), "ECodigo");
    typeEnter(QStringLiteral("1"), "EQuantidade");
    typeEnter(QStringLiteral("4"), "ECodigo");
    EXPECT_EQ(w().LEstoque->text(), QString::number(m_start[1] - 2 - 1));
    key(Qt::Key_F9);
    day.push_back({100, 4, {{1, 4}}, picked});
    EXPECT_EQ(w().LEstoque->text(), QString::number(m_start[1] - 2 - 1 - 4));
    expectPosted();

    // The database holds the day as typed: one entry record per assembly,
    // one exit record per line, the stocks moved by exactly that.
    Rows entries, exits;
    std::map<int, std::int64_t> expected = m_start;
    for (const Assembly &a : day) {
        entries.push_back({Variant(a.kit), Variant(a.quantity), Variant(std::string("ENTRADA DE MONTAGEM(SAIDA)"))});
        expected[a.kit] += a.quantity;
        for (const auto &[code, quantity] : a.lines) {
            exits.push_back({Variant(code), Variant(quantity), Variant(a.kit), Variant(a.quantity),
                             Variant(a.exitDate.toString(QStringLiteral("yyyy-MM-dd")).toStdString())});
            expected[code] -= quantity;
        }
    }
    EXPECT_EQ(rowsOf(m_db->query("SELECT CODPRO, QUANT, OBS FROM ENTRADAS ORDER BY ID")), entries);
    EXPECT_EQ(rowsOf(m_db->query("SELECT CODPRO, QUANT, PRO_ENTRADA, QUANT_ENTRADA, "
                                 "CAST(CAST(DATA AS DATE) AS VARCHAR(10)) FROM ZABROS ORDER BY ID")),
              exits);
    EXPECT_EQ(stocks(), expected);
    EXPECT_EQ(m_db->count("MONTAGENS"), day.size());

    // The reversal of the sixth assembly from F6: the list is newest first,
    // so it is the third row; its question names it, Yes reverses it.
    const std::string sixth = m_db->query("SELECT CHAVE FROM MONTAGENS ORDER BY ID").rows.at(5).at(0).toString();
    ASSERT_TRUE(withPostingsList(w(), [&](FormLancamentos &form) {
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        ASSERT_EQ(form.currentPosting().key, sixth);
        key(Qt::Key_Return);
        ASSERT_EQ(dialogs.boxes.size(), 2u) << boxTexts(dialogs);
        EXPECT_EQ(dialogs.boxes[0].text, "Deseja realmente estornar esta montagem?");
        EXPECT_NE(dialogs.boxes[0].details.find("100 KIT FABR MONT AZ\rQuantidade: 2"), std::string::npos)
            << dialogs.boxes[0].details;
        EXPECT_EQ(dialogs.boxes[1].text, "Montagem estornada com sucesso.");
    }));
    expected[100] -= 2;
    expected[1] += 1;
    expected[3] += 1;
    EXPECT_EQ(stocks(), expected);
    EXPECT_FALSE(m_db->query("SELECT ESTORNADA_EM FROM MONTAGENS WHERE CHAVE = '" + sixth + "'")
                     .rows.at(0).at(0).isEmptyOrNull());
    EXPECT_EQ(errorLogText(), "");
}

INSTANTIATE_TEST_SUITE_P(BothModes, ScriptedDayTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "ThroughTheGateway" : "DirectEmbedded");
                         });

} // namespace
} // namespace zabros::test
