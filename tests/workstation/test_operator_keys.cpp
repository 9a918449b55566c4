// What the operator's next keystroke does at the counter: a box the focus
// reaches by a key or from the program is replaced by what is typed next,
// F9 posts as "Baixar Zabros" does, the stock figure on the screen is never
// one from before a posting, and a refusal says why.
#include "PostingsFixture.h"
#include "WindowDriver.h"

#include "support/TestDatabase.h"

#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>

namespace zabros::test {
namespace {

/// The workstation on a fresh embedded database (kit 100 with 5 in stock,
/// components 1 PARAFUSO, 2 PORCA and 3 ARRUELA with 30 each), opened under
/// the operator's login, shown and active, the focus in ECodEntrada.
class OperatorKeysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pinRegionalFormats();
        ASSERT_TRUE(m_logDir.isValid());
        setErrorLogDirectory(m_logDir.path().toStdString());
        m_file = std::make_unique<TestDatabase>();
        db = std::make_unique<Database>(m_file->path(), "SYSDBA", "embedded");
        db->seed(30);
        window = new TFormPrincipal();
        openAsOperator(*window, *db);
        showAndActivate(*window);
    }

    void TearDown() override
    {
        delete window.data();
        setErrorLogDirectory({});
    }

    static QString selected(QWidget *w)
    {
        auto *edit = qobject_cast<QLineEdit *>(w);
        return edit ? edit->selectedText() : QString();
    }

    static QString textOf(QWidget *w)
    {
        auto *edit = qobject_cast<QLineEdit *>(w);
        return edit ? edit->text() : QString();
    }

    /// F9 where the focus is.
    static void pressF9()
    {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F9);
        settle();
    }

    RecordingDialogs dialogs;
    std::unique_ptr<Database> db;
    QPointer<TFormPrincipal> window;

private:
    QTemporaryDir m_logDir;
    std::unique_ptr<TestDatabase> m_file;
};

// The trial that posted 21 kits: after a posting of 2, the next entry code's
// Enter takes the focus to the quantity, which still reads "2"; the operator
// types "1" and means one.
TEST_F(OperatorKeysTest, TheCarriedOverEntryQuantityIsReplacedByWhatIsTypedNext)
{
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("2"));
    addLine(*window, QStringLiteral("1"), QStringLiteral("2"));
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n");

    // Back to the entry code by the keyboard, as the operator goes.
    while (focusName() != "ECodEntrada")
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(selected(window->ECodEntrada), QStringLiteral("100"));
    QTest::keyClicks(window->ECodEntrada, QStringLiteral("100"));
    QTest::keyClick(window->ECodEntrada, Qt::Key_Return);
    settle();
    ASSERT_EQ(focusName(), "EQtdEntrada");
    EXPECT_EQ(selected(window->EQtdEntrada), QStringLiteral("2"));
    QTest::keyClicks(window->EQtdEntrada, QStringLiteral("1"));
    EXPECT_EQ(window->EQtdEntrada->text(), QStringLiteral("1"));
    QTest::keyClick(window->EQtdEntrada, Qt::Key_Return);
    settle();
    QTest::keyClick(window->eData, Qt::Key_Return);
    settle();
    addLine(*window, QStringLiteral("2"), QStringLiteral("1"));
    dialogs.boxes.clear();
    pressF9();
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(rowsOf(db->query("SELECT QUANT FROM ENTRADAS ORDER BY ID")), (Rows{{Variant(2)}, {Variant(1)}}));
    EXPECT_EQ(db->stock(100), 5 + 2 + 1);
}

// Every box a refusal puts the focus back on holds the refused text
// selected: the next scan or figure replaces it. For the component code this
// departs from the old rule ("text not selected"), under which a refused
// "12" and the next scan "34" made "1234", another product's code.
TEST_F(OperatorKeysTest, EveryBoxARefusalReturnsToIsReplacedByWhatIsTypedNext)
{
    struct Case {
        const char *name;
        std::function<void()> refuse; ///< leaves the focus where the refusal puts it
        const char *box;
        const char *message;
        const char *refused;
    };
    const Case cases[] = {
        {"entry code not found",
         [&] { enterText(window->ECodEntrada, QStringLiteral("99")); }, "ECodEntrada", "Código inválido.", "99"},
        {"entry quantity 0",
         [&] {
             enterText(window->ECodEntrada, QStringLiteral("100"));
             enterText(window->EQtdEntrada, QStringLiteral("0"));
         },
         "EQtdEntrada", "Quantidade inválida.", "0"},
        {"component code not found",
         [&] {
             enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
             enterText(window->ECodigo, QStringLiteral("12"));
         },
         "ECodigo", "Código inválido.", "12"},
        {"component code out of range",
         [&] {
             db->execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                         "VALUES (5000001, 9, 'VELHO', 'X', 'Y', 'Z')");
             enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
             enterText(window->ECodigo, QStringLiteral("5000001"));
         },
         "ECodigo", "Produto inválido...", "5000001"},
        {"quantity above the stock",
         [&] {
             enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
             enterText(window->ECodigo, QStringLiteral("1"));
             enterText(window->EQuantidade, QStringLiteral("31"));
         },
         "EQuantidade", "Estoque maior do que o necessário.", "31"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db->execute("DELETE FROM PRODUTOS WHERE CODIGO = 5000001");
        dialogs.boxes.clear();
        focus(window->ECodEntrada);
        c.refuse();
        ASSERT_EQ(focusName(), c.box);
        ASSERT_FALSE(dialogs.boxes.empty());
        EXPECT_EQ(dialogs.boxes.back().text, c.message);
        QWidget *box = QApplication::focusWidget();
        EXPECT_EQ(selected(box), QString::fromUtf8(c.refused));
        QTest::keyClicks(box, QStringLiteral("3"));
        EXPECT_EQ(textOf(box), QStringLiteral("3"));
    }
}

// The next scan after a refused component code is that scan alone, looked
// up and added as typed.
TEST_F(OperatorKeysTest, TheScanAfterARefusedComponentCodeIsLookedUpAlone)
{
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
    enterText(window->ECodigo, QStringLiteral("12"));
    ASSERT_EQ(boxTexts(dialogs), "[information] Código inválido.\n");
    QTest::keyClicks(window->ECodigo, QStringLiteral("3"));
    QTest::keyClick(window->ECodigo, Qt::Key_Return);
    settle();
    ASSERT_EQ(focusName(), "EQuantidade");
    EXPECT_EQ(window->LNome2->text(), QStringLiteral("ARRUELA ACME M6 AZ"));
    enterText(window->EQuantidade, QStringLiteral("4"));
    ASSERT_EQ(window->CS_Produtos.recordCount(), 1);
    EXPECT_EQ(window->CS_ProdutosCodigo->asInteger(), 3);
    EXPECT_EQ(window->CS_ProdutosQuantidade->asInteger(), 4);
}

// Focus by Tab, by Shift+Tab and by the program's moves selects the whole
// text; a click places the caret and selects nothing, so typing inserts.
TEST_F(OperatorKeysTest, AClickPlacesTheCaretWhereTheKeyboardSelectsTheWholeText)
{
    enterText(window->ECodEntrada, QStringLiteral("100"));
    QTest::keyClicks(window->EQtdEntrada, QStringLiteral("21"));
    QTest::keyClick(window->EQtdEntrada, Qt::Key_Tab);
    settle();
    ASSERT_EQ(focusName(), "eData");
    QTest::keyClick(window->eData, Qt::Key_Tab, Qt::ShiftModifier);
    settle();
    ASSERT_EQ(focusName(), "EQtdEntrada");
    EXPECT_EQ(selected(window->EQtdEntrada), QStringLiteral("21"));

    QTest::keyClick(window->EQtdEntrada, Qt::Key_Tab);
    settle();
    // A click between the two figures.
    const int between = 4 + window->EQtdEntrada->fontMetrics().horizontalAdvance(QStringLiteral("2"));
    QTest::mouseClick(window->EQtdEntrada, Qt::LeftButton, {}, QPoint(between, window->EQtdEntrada->height() / 2));
    settle();
    ASSERT_EQ(focusName(), "EQtdEntrada");
    EXPECT_EQ(selected(window->EQtdEntrada), QString());
    QTest::keyClicks(window->EQtdEntrada, QStringLiteral("5"));
    EXPECT_EQ(window->EQtdEntrada->text().size(), 3) << window->EQtdEntrada->text().toStdString();
}

// Enter in the entry quantity takes the focus to the date with its day
// selected, and the date typed next replaces the whole date, part by part,
// with the separators typed or without them. (The picker moves on by itself
// when a part is full; a separator typed after that used to skip the month
// too, and "12/07/2026" became 12/01/2027.)
TEST_F(OperatorKeysTest, TheDateReachedByEnterIsReplacedByTheDateTyped)
{
    enterText(window->ECodEntrada, QStringLiteral("100"));
    const struct {
        const char *typed;
        QDate date;
    } cases[] = {{"10052024", QDate(2024, 5, 10)}, {"12/07/2026", QDate(2026, 7, 12)}, {"03/11/2025", QDate(2025, 11, 3)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        focus(window->EQtdEntrada);
        QTest::keyClicks(window->EQtdEntrada, QStringLiteral("1"));
        QTest::keyClick(window->EQtdEntrada, Qt::Key_Return);
        settle();
        ASSERT_EQ(focusName(), "eData");
        QTest::keyClicks(window->eData, QString::fromLatin1(c.typed));
        EXPECT_EQ(window->eData->date(), c.date);
        QTest::keyClick(window->eData, Qt::Key_Return);
        settle();
        EXPECT_EQ(focusName(), "ECodigo");
    }
}

// F9 is "Baixar Zabros" wherever the focus is in the window, only while the
// button is enabled, with the entry quantity checked first as the click
// checks it.
TEST_F(OperatorKeysTest, F9PostsAsBaixarZabrosDoesWhileTheButtonIsEnabled)
{
    // Nothing to post yet: the button is disabled, and so is the key.
    pressF9();
    EXPECT_EQ(boxTexts(dialogs), "");

    enterEntry(*window, QStringLiteral("100"), QStringLiteral("2"));
    addLine(*window, QStringLiteral("1"), QStringLiteral("3"));
    addLine(*window, QStringLiteral("2"), QStringLiteral("4"));
    ASSERT_TRUE(window->BtLancar2->isEnabled());

    // A quantity made 0 and not yet left: F9 checks it and posts nothing.
    focus(window->EQtdEntrada);
    QTest::keyClicks(window->EQtdEntrada, QStringLiteral("0"));
    dialogs.boxes.clear();
    pressF9();
    EXPECT_EQ(boxTexts(dialogs), "[information] Quantidade inválida.\n");
    EXPECT_EQ(db->count("ENTRADAS"), 0u);
    EXPECT_EQ(focusName(), "EQtdEntrada");
    QTest::keyClicks(window->EQtdEntrada, QStringLiteral("2"));

    // From the component code, where the last line left the focus.
    focus(window->ECodigo);
    dialogs.boxes.clear();
    pressF9();
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_FALSE(window->BtLancar2->isEnabled());
    EXPECT_FALSE(window->BtExcluir2->isEnabled());
    EXPECT_EQ(db->stock(100), 7);
    EXPECT_EQ(db->stock(1), 27);
    EXPECT_EQ(db->stock(2), 26);
    EXPECT_EQ(db->count("ZABROS"), 2u);

    // Posted: a second F9 does nothing.
    dialogs.boxes.clear();
    pressF9();
    EXPECT_EQ(boxTexts(dialogs), "");
    EXPECT_EQ(db->count("ENTRADAS"), 1u);
}

// The stock figure beside the component is read again after a posting, a
// posting the stock guard refused and a reversal; the figure from before
// any of them is never left standing.
TEST_F(OperatorKeysTest, TheStockShownIsReadAgainAfterAPostingARefusalAndAReversal)
{
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
    addLine(*window, QStringLiteral("1"), QStringLiteral("5"));
    ASSERT_EQ(window->LEstoque->text(), QStringLiteral("30"));
    clickPost(*window);
    ASSERT_EQ(boxTexts(dialogs), "[information] " + kPostedMessage + "\n") << errorLogText();
    EXPECT_EQ(window->LEstoque->text(), QStringLiteral("25"));

    // Another workstation takes the stock meanwhile: the guard refuses, and
    // the figure shown is the stock as it is now.
    addLine(*window, QStringLiteral("1"), QStringLiteral("20"));
    db->execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 12 WHERE CODIGO = 1");
    dialogs.boxes.clear();
    clickPost(*window);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text.rfind("Estoque insuficiente.", 0), 0u) << dialogs.boxes[0].text;
    EXPECT_EQ(window->LEstoque->text(), QStringLiteral("12"));

    // The first posting reversed from F6 gives its 5 back.
    dialogs.boxes.clear();
    ASSERT_TRUE(withPostingsList(*window, [&](FormLancamentos &form) {
        QTest::keyClick(form.GradeLancamentos, Qt::Key_Return);
        settle();
    }));
    ASSERT_EQ(dialogs.boxes.size(), 2u) << boxTexts(dialogs);
    EXPECT_EQ(dialogs.boxes[1].text, "Montagem estornada com sucesso.");
    EXPECT_EQ(db->stock(1), 17);
    EXPECT_EQ(window->LEstoque->text(), QStringLiteral("17"));
}

// A quantity the stock would cover alone, refused because the list's lines
// of the product take part of it, says so in a second line.
TEST_F(OperatorKeysTest, AStockRefusalNamesWhatTheListAlreadyTakes)
{
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
    addLine(*window, QStringLiteral("1"), QStringLiteral("10"));
    addLine(*window, QStringLiteral("1"), QStringLiteral("5"));
    dialogs.boxes.clear();
    enterText(window->ECodigo, QStringLiteral("1"));
    enterText(window->EQuantidade, QStringLiteral("20"));
    EXPECT_EQ(boxTexts(dialogs), "[information] Estoque maior do que o necessário.\r"
                                 "1 PARAFUSO ACME M6 AZ: estoque 30, já na lista 15, pedido 20\n");
    EXPECT_EQ(window->CS_Produtos.recordCount(), 2);

    // Above the stock by itself, with lines in the list or without: the box
    // stays the one line it always was.
    for (const char *code : {"1", "2"}) {
        dialogs.boxes.clear();
        enterText(window->ECodigo, QString::fromLatin1(code));
        enterText(window->EQuantidade, QStringLiteral("31"));
        EXPECT_EQ(boxTexts(dialogs), "[information] Estoque maior do que o necessário.\n") << code;
    }
}

} // namespace
} // namespace zabros::test
