// Tests of the workstation window, driven through its real controls.
#include "workstation/TFormPrincipal.h"

#include "platform/CodePage.h"
#include "platform/DBGrid.h"
#include "platform/Error.h"
#include "platform/Field.h"
#include "platform/RegionalFormats.h"
#include "platform/report/ReportElement.h"
#include "support/PinnedFormats.h"
#include "support/RecordingDialogs.h"
#include "support/TestDatabase.h"
#include "workstation/ErrorLog.h"
#include "workstation/EventGuard.h"
#include "workstation/TQrZabros.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <memory>
#include <sstream>

namespace zabros::test {
namespace {

// Starts from the Brazilian settings and replaces just the two number separators, so the date
// settings stay as brazilianFormats gives them. The tests pass either comma and point, giving
// "1.234,50", or point and comma, giving "1,234.50".
RegionalFormats formats(const char *decimal, const char *thousands)
{
    RegionalFormats f = brazilianFormats();
    f.decimalSeparator = decimal;
    f.thousandSeparator = thousands;
    return f;
}

// toStdString encodes in UTF-8, so the result compares directly with the accented literals of this
// source, and a failed check prints readable text instead of a QString dump.
std::string utf8(const QString &s)
{
    return s.toStdString();
}

/// The window, shown and active, with its boxes recorded and its error log
/// in a folder of the test's own.
class WorkstationTest : public ::testing::Test
{
protected:
    // The order counts. The number formats and the log folder are set before the window is built,
    // so whatever the constructor formats or logs already uses them. The title is set because
    // error records carry it as their "Módulo" line, which several tests look for.
    void SetUp() override
    {
        // This setting is shared by the whole process and a test may change it halfway, as the
        // totals test does. Setting it again here gives each test the comma as decimal separator
        // whatever ran before it.
        RegionalFormats::setCurrent(formats(",", "."));
        ASSERT_TRUE(logDir.isValid());
        setErrorLogDirectory(logDir.path().toStdString());
        window = new TFormPrincipal();
        window->setWindowTitle(QStringLiteral("Movimentação"));
    }

    // A window that was closed has freed itself and the guarded pointer then holds null, so the
    // delete does nothing. Otherwise the window goes here, while the log folder and the recorded
    // boxes still exist. The log path is cleared last, before the temporary folder is removed with
    // the fixture.
    void TearDown() override
    {
        delete window.data();
        setErrorLogDirectory({});
    }

    // Qt reports a focus widget only for an active window, so a test that reads or moves the focus
    // has to call this first. Grupo2 starts hidden and must be shown as well, because a control
    // inside a hidden panel cannot take the focus.
    void showAndActivate()
    {
        window->Grupo2->show();
        window->show();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    /// Lets queued handlers (the check on leaving a box) run.
    static void settle() { QApplication::processEvents(); }

    // The reason is passed on because the window may treat arrivals differently, for instance a
    // return from another window. The queue is run before returning, so a check that refuses the
    // move has already put the focus back when the caller looks at it.
    static void focus(QWidget *w, Qt::FocusReason reason = Qt::MouseFocusReason)
    {
        w->setFocus(reason);
        settle();
    }

    // keyClick sends both press and release to the given widget, whichever has the focus. Callers
    // add KeypadModifier for the Enter of the number pad, which Qt reports as a key of its own,
    // apart from Return.
    static void press(QWidget *w, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(w, key, modifiers);
        settle();
    }

    /// Focus, type and Enter, as the operator does in one box.
    static void enterText(QWidget *w, const QString &text)
    {
        // The focus is moved only if it is elsewhere. After an Enter has led on to the next box,
        // the typing goes straight into that box as the operator's would. keyClicks adds to what
        // the box holds, so text left there stays unless it is selected; an empty text sends Enter
        // alone.
        if (QApplication::focusWidget() != w)
            focus(w);
        QTest::keyClicks(w, text);
        press(w, Qt::Key_Return);
    }

    // Gives an empty string when nothing has the focus, so a comparison fails with a readable name
    // instead of following a null pointer.
    static std::string focusName()
    {
        QWidget *w = QApplication::focusWidget();
        return w ? utf8(w->objectName()) : std::string();
    }

    // The texts come in the order the boxes were shown. Comparing the whole vector checks the
    // number of boxes and their order as well as their wording, so an extra box fails the test
    // too.
    std::vector<std::string> boxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto &b : dialogs.boxes)
            texts.push_back(b.text);
        return texts;
    }

    // Read in binary so that the "\r\n" line ends arrive unchanged on any platform, then converted
    // from code page 1252 to UTF-8 to match the literals here. A log that was never written cannot
    // be opened and adds nothing to the stream.
    std::string logText() const
    {
        std::ifstream in(errorLogPath(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return cp1252ToUtf8(s.str());
    }

    // Asks for the file itself, which is how the tests tell an error that was shown without being
    // logged from one that left a record.
    bool logExists() const { return QFileInfo::exists(QString::fromStdString(errorLogPath())); }

    /// Lines straight into the list, without the database behind the
    /// change and after-post handlers.
    void appendPlainLines(int count)
    {
        // Nothing puts these two handlers back, so they stay off for the rest of the test. A test
        // that needs its own after-post handler has to set it after calling this, since the call
        // would erase it and its own posts would be counted.
        window->CS_ProdutosPedido->onChange = nullptr;
        window->CS_Produtos.afterPost = nullptr;
        for (int i = 1; i <= count; ++i) {
            window->CS_Produtos.append();
            window->CS_ProdutosCodigo->setAsInteger(i);
            window->CS_ProdutosQuantidade->setAsInteger(1);
            window->CS_ProdutosNome->setAsString("LINHA " + std::to_string(i));
            window->CS_ProdutosPedido->setAsFloat(10.0 * i);
            window->CS_Produtos.post();
        }
    }

    // Asks the grid for the colours it would paint instead of reading pixels, so it also works
    // while the window is hidden. The text colour is dropped; a test that needs both calls
    // cellColors itself.
    QColor cellBackground(int row, int column = 0) const
    {
        QColor bg;
        QColor fg;
        window->Grade->cellColors(row, column, bg, fg);
        return bg;
    }

    QTemporaryDir logDir;
    RecordingDialogs dialogs;
    // A guarded pointer, because the window frees itself some time after it is closed. Tests use
    // isNull to see that this happened, and TearDown can delete through it in either case.
    QPointer<TFormPrincipal> window;
};

// --- The screen ------------------------------------------------------------

TEST_F(WorkstationTest, FreshWindowShowsTheInitialState)
{
    // This has to be read before showAndActivate, which shows the panel itself and would hide the
    // difference.
    EXPECT_TRUE(window->Grupo2->isHidden()) << "start-up shows the panel";
    showAndActivate();
    focus(window->ECodEntrada, Qt::OtherFocusReason);

    for (QLabel *l : {window->LT1, window->LT2, window->LT3, window->LT4, window->LT5, window->LP1,
                      window->LP2, window->LP3, window->LP4, window->LP5})
        EXPECT_EQ(utf8(l->text()), "0,00") << utf8(l->objectName());
    // No number follows the caption yet. The count is added by RecalcTotals, as the layout test
    // shows for an empty list: "Qtd. de Itens: 0".
    EXPECT_EQ(utf8(window->LQtd->text()), "Qtd. de Itens:");
    EXPECT_EQ(utf8(window->LEstoque->text()), "0");
    EXPECT_EQ(utf8(window->LLancado->text()), "Lançado:");
    EXPECT_EQ(utf8(window->LData->text()), "Data:");
    EXPECT_EQ(utf8(window->Label6->text()), "  Dados da Entrada");
    // The trailing blanks belong to the caption, so the comparison is exact: 7 letters and 147
    // spaces make 154 characters.
    EXPECT_EQ(utf8(window->Label8->text()), "Produto" + std::string(147, ' '));
    EXPECT_FALSE(window->BtExcluir2->isEnabled());
    EXPECT_FALSE(window->BtLancar2->isEnabled());
    EXPECT_TRUE(window->BtImprimir->isEnabled());
    EXPECT_EQ(utf8(window->BtLancar2->text()), "Baixar Zabros");
    EXPECT_EQ(focusName(), "ECodEntrada");
    EXPECT_TRUE(window->CS_Produtos.active());
    EXPECT_EQ(window->CS_Produtos.recordCount(), 0);
    EXPECT_EQ(window->eData->date(), QDate::currentDate());

    // The grid: eight columns titled by the fields, only "Ped." editable.
    DBGrid &grid = *window->Grade;
    // A fatal check, because the loops below index eight columns and would ask for columns that do
    // not exist if there were fewer.
    ASSERT_EQ(grid.columnCount(), 8);
    const char *titles[] = {"Código", "Quant.", "Produtos", "Ped.", "Vlr IPI", "Subst. Trib.", "Vlr Frete", "Vlr ICME"};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(utf8(grid.model()->headerData(c, Qt::Horizontal).toString()), titles[c]);
        // Compares two truth values, so it tests both directions at once. For column 3, the order
        // price, both sides must be true, meaning the column can be edited; for the other seven
        // both must be false, meaning they are read-only.
        EXPECT_EQ(grid.columnField(c) == window->CS_ProdutosPedido, !grid.dataSetModel()->columnReadOnly(c));
    }
    EXPECT_EQ(grid.columnWidth(0), 51);
    EXPECT_EQ(grid.columnWidth(1), 53);
    EXPECT_EQ(grid.columnWidth(2), 263);
    // These five columns have no width of their own and take the grid's default. That default may
    // vary with the font, so anything from 56 to 72 is accepted, while the first three widths are
    // fixed.
    for (int c = 3; c < 8; ++c) {
        EXPECT_EQ(grid.columnWidth(c), grid.defaultColumnWidth());
        EXPECT_NEAR(grid.columnWidth(c), 64, 8);
    }
    EXPECT_EQ(grid.model()->rowCount(), 0);
    // With this off, Tab leaves the grid for the next control instead of walking from cell to
    // cell. The tab order test depends on it.
    EXPECT_FALSE(grid.tabKeyNavigation());
    EXPECT_EQ(grid.palette().color(QPalette::Base), QColor(0xF3, 0xF3, 0xF3));
}

TEST_F(WorkstationTest, ControlsStandWhereTheLayoutPutsThem)
{
    // Coordinates are those of geometry(), counted from the control's own parent. Label6 at 2, 2
    // is therefore measured inside its panel, not from the corner of the window.
    struct Box {
        const char *name;
        int x, y, w, h;
    };
    const Box boxes[] = {
        {"LVersao", 472, 3, 207, 16},   {"Grupo2", 5, 16, 750, 421},     {"AdvPanel1", 6, 6, 738, 66},
        {"FlatPanel1", 6, 75, 738, 46}, {"Grade", 6, 125, 738, 219},     {"Panel1", 6, 348, 738, 41},
        {"BtExcluir2", 7, 393, 75, 21}, {"BtLancar2", 87, 393, 121, 21}, {"BtImprimir", 213, 393, 75, 21},
        {"Label6", 2, 2, 734, 15},      {"ECodEntrada", 7, 38, 72, 21},  {"LNome", 83, 42, 364, 14},
        {"EQtdEntrada", 513, 38, 76, 21}, {"eData", 592, 38, 139, 21},   {"Label7", 8, 5, 63, 14},
        {"Label8", 77, 5, 485, 14},     {"Label9", 572, 5, 57, 14},      {"Label11", 644, 5, 74, 14},
        {"ECodigo", 7, 21, 63, 22},     {"LNome2", 75, 25, 292, 14},     {"EQuantidade", 643, 20, 66, 22},
        {"LT1", 369, 5, 61, 14},        {"LT2", 435, 5, 59, 14},         {"LT5", 632, 5, 61, 14},
        {"LP1", 369, 24, 61, 14},       {"LP3", 499, 24, 61, 14},
    };
    // Controls are found by object name through all levels of nesting, so the names set on the
    // widgets have to match this table. A missing one ends the test with its name before the
    // pointer is used.
    for (const Box &b : boxes) {
        auto *w = window->findChild<QWidget *>(QString::fromLatin1(b.name));
        ASSERT_NE(w, nullptr) << b.name;
        EXPECT_EQ(w->geometry(), QRect(b.x, b.y, b.w, b.h)) << b.name;
    }
    // For these labels only the corner is checked, because their size follows from text and font.
    struct Anchor {
        const char *name;
        int x, y;
    };
    for (const Anchor &a : {Anchor{"Label1", 7, 21}, Anchor{"Label4", 513, 21}, Anchor{"LLancado", 8, 5},
                            Anchor{"LData", 27, 24}, Anchor{"Label2", 336, 5}, Anchor{"Label5", 315, 24}}) {
        auto *w = window->findChild<QWidget *>(QString::fromLatin1(a.name));
        ASSERT_NE(w, nullptr) << a.name;
        EXPECT_EQ(w->pos(), QPoint(a.x, a.y)) << a.name;
    }
    // Right-anchored labels keep their right edge whatever their text.
    EXPECT_EQ(window->Label3->geometry().right() + 1, 614);
    // QRect::right() is x + width - 1, so adding 1 gives the edge itself. The label is free to
    // change its width as long as x + width stays 629.
    EXPECT_EQ(window->LEstoque->geometry().right() + 1, 629);
    EXPECT_EQ(window->LQtd->geometry().right() + 1, 397);
    EXPECT_EQ(window->LQtd->y(), 397);
    // Running this on the empty list lengthens the caption by " 0". The right edge must still be
    // 397 afterwards, which means that the label moved to the left as it grew.
    window->RecalcTotals();
    EXPECT_EQ(utf8(window->LQtd->text()), "Qtd. de Itens: 0");
    EXPECT_EQ(window->LQtd->geometry().right() + 1, 397);

    // Fonts and colours.
    EXPECT_EQ(window->ECodigo->font().family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(window->ECodigo->font().pointSize(), 10);
    EXPECT_TRUE(window->ECodigo->font().bold());
    EXPECT_TRUE(window->Label7->font().underline());
    EXPECT_EQ(window->Label7->palette().color(QPalette::WindowText), QColor(0x00, 0x00, 0x80));
    EXPECT_EQ(window->LNome2->palette().color(QPalette::WindowText), QColor(0xFF, 0x00, 0x00));
    EXPECT_EQ(window->LT1->palette().color(QPalette::WindowText), QColor(0xFF, 0x00, 0x00));
    EXPECT_FALSE(window->LT1->font().bold());
    EXPECT_TRUE(window->LT1->alignment() & Qt::AlignRight);
    EXPECT_EQ(window->Label1->palette().color(QPalette::WindowText), QColor(0x08, 0x37, 0x72));
    EXPECT_EQ(window->Grupo2->palette().color(QPalette::Window), QColor(0xEE, 0xEE, 0xEE));
    EXPECT_EQ(window->LVersao->palette().color(QPalette::WindowText), QColor(Qt::white));
    // QFont::family() gives the name that was asked for, so this holds even on a machine where the
    // family is not installed and another is drawn in its place.
    EXPECT_EQ(window->font().family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(window->font().pointSize(), 8);
}

TEST_F(WorkstationTest, TabOrderRunsRoundTheControlsSkippingDisabledButtons)
{
    showAndActivate();
    // Without a valid quantity the check on leaving this box would pull the focus back, and the
    // walk with Tab would never get past it.
    window->EQtdEntrada->setText(QStringLiteral("1"));
    focus(window->ECodigo, Qt::OtherFocusReason);
    std::vector<std::string> visited{focusName()};
    // Seven presses give eight names with the starting one, and the last must be ECodigo again.
    // The two disabled buttons are passed over between the grid and BtImprimir.
    for (int i = 0; i < 7; ++i) {
        press(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(focusName());
    }
    EXPECT_EQ(visited, (std::vector<std::string>{"ECodigo", "EQuantidade", "Grade", "BtImprimir", "ECodEntrada",
                                                 "EQtdEntrada", "eData", "ECodigo"}));

    // Enabled, the two buttons take their places straight after the grid. The walk stops at the
    // second one, since going on to ECodEntrada would disable them again.
    window->BtExcluir2->setEnabled(true);
    window->BtLancar2->setEnabled(true);
    focus(window->Grade, Qt::OtherFocusReason);
    press(window->Grade, Qt::Key_Tab);
    EXPECT_EQ(focusName(), "BtExcluir2");
    press(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focusName(), "BtLancar2");
}

// An empty box and a bad number both keep the focus, but only the bad number brings up a message.
// The check runs from the queue after the focus has moved, so the focus really goes to eData and
// comes back.
TEST_F(WorkstationTest, LeavingTheEntryQuantityChecksIt)
{
    showAndActivate();
    struct Case {
        const char *text;
        const char *box;      ///< nullptr: no box
        const char *focusEnd; ///< where the focus ends
    };
    const Case cases[] = {
        {"", nullptr, "EQtdEntrada"},
        {"0", "Quantidade inválida.", "EQtdEntrada"},
        {"-5", "Quantidade inválida.", "EQtdEntrada"},
        {"7", nullptr, "eData"},
    };
    for (const Case &c : cases) {
        // Boxes of the previous row are dropped so that each row is judged on its own. The text is
        // set after the box has the focus, and leaving it is what starts the check.
        dialogs.boxes.clear();
        focus(window->EQtdEntrada, Qt::OtherFocusReason);
        window->EQtdEntrada->setText(QString::fromUtf8(c.text));
        focus(window->eData, Qt::MouseFocusReason);
        EXPECT_EQ(focusName(), c.focusEnd) << c.text;
        if (c.box) {
            EXPECT_EQ(boxTexts(), std::vector<std::string>{c.box}) << c.text;
            // A refused text comes back selected, so that the operator's next key replaces it
            // instead of being added to it.
            EXPECT_EQ(utf8(window->EQtdEntrada->selectedText()), c.text) << "the text is selected";
        } else {
            EXPECT_TRUE(dialogs.boxes.empty()) << c.text;
        }
    }

    // Letters are a conversion error for the error handler.
    dialogs.boxes.clear();
    // The row with 7 let the focus go to eData, so the box has to be entered again before it can
    // be left with letters in it.
    focus(window->EQtdEntrada, Qt::OtherFocusReason);
    window->EQtdEntrada->setText(QStringLiteral("abc"));
    focus(window->eData, Qt::MouseFocusReason);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text,
              "'abc' is not a valid integer value\r\rPara mais informações fale com o Administrador do Sistema");
    // The record names the kind of error beside its text. ConvertError shows that the letters were
    // stopped by the number conversion and not by the range check, which has a message of its own.
    EXPECT_NE(logText().find("Tipo de Erro.........: ConvertError"), std::string::npos);
}

// Clicking moves the focus at once, whereas the check comes from the queue. The test makes sure
// that the clicked control does not act on an arrival that is then taken back. Four quantities and
// two targets give eight rounds.
TEST_F(WorkstationTest, TheCheckOfTheEntryQuantityComesBeforeTheControlClicked)
{
    showAndActivate();
    struct Case {
        const char *quantity;
        bool letsGo; ///< the check lets the focus go to the control clicked
    };
    const Case cases[] = {{"", false}, {"0", false}, {"-5", false}, {"7", true}};
    for (const Case &c : cases) {
        for (QWidget *target : {static_cast<QWidget *>(window->ECodigo),
                                static_cast<QWidget *>(window->ECodEntrada)}) {
            const std::string what = std::string("'") + c.quantity + "' then " + utf8(target->objectName());
            focus(window->EQtdEntrada, Qt::OtherFocusReason);
            window->EQtdEntrada->setText(QString::fromUtf8(c.quantity));
            // Text and enabled buttons are put in place after the quantity box has the focus,
            // because entering ECodigo clears the first two and entering ECodEntrada disables the
            // buttons. Any change seen later must then come from the click.
            window->ECodigo->setText(QStringLiteral("12"));
            window->EQuantidade->setText(QStringLiteral("3"));
            window->BtExcluir2->setEnabled(true);
            window->BtLancar2->setEnabled(true);
            dialogs.boxes.clear();

            // A real click at the middle of the control, so the focus, the check and the control's
            // own reaction run in the order they have for an operator.
            QTest::mouseClick(target, Qt::LeftButton);
            settle();

            if (c.letsGo) {
                EXPECT_EQ(focusName(), utf8(target->objectName())) << what;
                EXPECT_TRUE(dialogs.boxes.empty()) << what;
            } else {
                EXPECT_EQ(focusName(), "EQtdEntrada") << what;
                // *c.quantity is the first character, so it tests for an empty text and not for
                // zero: "" gives no box, while "0" begins with the character '0' and gives one.
                EXPECT_EQ(boxTexts().size(), *c.quantity ? 1u : 0u) << what;
            }
            // Only a control that receives the focus for good reacts to it.
            const bool codigoReacts = c.letsGo && target == window->ECodigo;
            const bool entradaReacts = c.letsGo && target == window->ECodEntrada;
            // With 7 and ECodigo both boxes are emptied and the buttons stay enabled. With 7 and
            // ECodEntrada the boxes keep 12 and 3 and the buttons go off. With a refused quantity
            // nothing changes for either target.
            EXPECT_EQ(window->ECodigo->text().isEmpty(), codigoReacts) << what;
            EXPECT_EQ(window->EQuantidade->text().isEmpty(), codigoReacts) << what;
            EXPECT_EQ(window->BtExcluir2->isEnabled(), !entradaReacts) << what;
            EXPECT_EQ(window->BtLancar2->isEnabled(), !entradaReacts) << what;
        }
    }
}

TEST_F(WorkstationTest, AButtonClickedOutOfARefusedEntryQuantityIsNotPressed)
{
    showAndActivate();
    // The list is empty here, so the question is answered No. A Yes would go on to the deletion
    // and bring its error box into the count.
    dialogs.confirmAnswer = false;
    window->BtExcluir2->setEnabled(true);
    // Counts over both rounds: still 0 after the refused "0", and 1 after the "7" that let the
    // click through.
    QSignalSpy clicked(window->BtExcluir2, &QPushButton::clicked);
    for (const char *quantity : {"0", "7"}) {
        focus(window->EQtdEntrada, Qt::OtherFocusReason);
        window->EQtdEntrada->setText(QString::fromUtf8(quantity));
        dialogs.boxes.clear();
        QTest::mouseClick(window->BtExcluir2, Qt::LeftButton);
        settle();
        // Wrapped in std::string to compare the characters; comparing the bare pointers would
        // compare addresses.
        if (std::string(quantity) == "0") {
            EXPECT_EQ(boxTexts(), std::vector<std::string>{"Quantidade inválida."});
            EXPECT_EQ(clicked.count(), 0);
            EXPECT_EQ(focusName(), "EQtdEntrada");
            // The mouse press already reached the button, so it must also have been released from
            // its pressed look when the click was dropped.
            EXPECT_FALSE(window->BtExcluir2->isDown());
        } else {
            EXPECT_EQ(boxTexts(), std::vector<std::string>{"Deseja realmente excluir essa entrada?"});
            EXPECT_EQ(clicked.count(), 1);
        }
    }
}

TEST_F(WorkstationTest, ReturnAndEnterPressTheFocusedButton)
{
    showAndActivate();
    int printed = 0;
    // Replaces the step that shows the report, so printing opens nothing and each print can be
    // counted. The window calls it once for each press of BtImprimir.
    window->showReport = [&](TQrZabros &) { ++printed; };
    dialogs.confirmAnswer = false;
    window->BtExcluir2->setEnabled(true);
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // Return and the number pad's Enter are different keys in Qt, and the second also carries
    // KeypadModifier. Both have to press the button, which a plain QPushButton outside a dialog
    // does not do by itself.
    const Case keys[] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}};
    for (const Case &k : keys) {
        dialogs.boxes.clear();
        focus(window->BtExcluir2, Qt::TabFocusReason);
        press(window->BtExcluir2, k.key, k.modifiers);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{"Deseja realmente excluir essa entrada?"});
        EXPECT_EQ(focusName(), "Grade") << "the No answer puts the focus in the grid";

        // The count is taken anew before each press, so the check says that one key gives exactly
        // one report, neither none nor two.
        const int before = printed;
        focus(window->BtImprimir, Qt::TabFocusReason);
        press(window->BtImprimir, k.key, k.modifiers);
        EXPECT_EQ(printed, before + 1);
    }
    // Space still presses it, once.
    const int before = printed;
    // Space is handled by QPushButton itself and clicks when the key is released. The extra
    // handling of Return and Enter must not make it count twice.
    press(window->BtImprimir, Qt::Key_Space);
    EXPECT_EQ(printed, before + 1);
}

TEST_F(WorkstationTest, DatePickerShowsTheRegionsShortDate)
{
    struct Case {
        const char *separator;
        const char *shortDate;
    };
    const Case cases[] = {{".", "dd/MM/yyyy"}, {"-", "dd/MM/yyyy"}, {"/", "dd/MM/yyyy"},
                          {".", "yyyy/MM/dd"}, {"-", "d/M/yy"}};
    // Day and month are both below ten and differ from each other, so swapped parts or missing
    // leading zeros show up in the text.
    const DateTime day = DateTime::fromDate(2024, 3, 5);
    for (const Case &c : cases) {
        RegionalFormats f = formats(",", ".");
        f.dateSeparator = c.separator;
        f.shortDateFormat = c.shortDate;
        // Declared before the window and so destroyed after it: the window is built, read and
        // freed under the same formats, which are no longer pinned when the round ends.
        PinnedFormats pinned(f);
        TFormPrincipal other;
        other.eData->setDate(QDate(2024, 3, 5));
        // The expected text comes from the formatter itself, which ties the picker to the rest of
        // the program. The read-back after it needs a correction for "d/M/yy": QDate::fromString
        // takes a two-digit 24 as 1924, so 100 years are added to reach 2024.
        EXPECT_EQ(utf8(other.eData->text()), f.formatDate(day)) << c.shortDate << " " << c.separator;
        // The picker still reads what it shows.
        EXPECT_EQ(QDate::fromString(QString::fromStdString(f.formatDate(day)), other.eData->displayFormat())
                      .addYears(std::string(c.shortDate).find("yyyy") == std::string::npos ? 100 : 0),
                  QDate(2024, 3, 5))
            << c.shortDate << " " << c.separator;
    }
}

TEST_F(WorkstationTest, EnterKeysMoveAlongTheEntrySection)
{
    showAndActivate();
    for (const Qt::Key enterKey : {Qt::Key_Return, Qt::Key_Enter}) {
        focus(window->EQtdEntrada, Qt::OtherFocusReason);
        window->EQtdEntrada->setText(QStringLiteral("3"));
        // QLineEdit emits returnPressed when an Enter reaches it. A count of 0 therefore shows
        // that the key was used up by the move to the next box.
        QSignalSpy returnPressed(window->EQtdEntrada, &QLineEdit::returnPressed);
        press(window->EQtdEntrada, enterKey, enterKey == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(focusName(), "eData");
        EXPECT_EQ(returnPressed.count(), 0) << "the Enter character is discarded";
        EXPECT_EQ(utf8(window->EQtdEntrada->text()), "3");

        // The boxes are filled before the key is sent because arriving in ECodigo must empty both.
        // Shift is held to show that Enter moves on from the date with a modifier too.
        window->ECodigo->setText(QStringLiteral("12"));
        window->EQuantidade->setText(QStringLiteral("4"));
        press(window->eData, enterKey, Qt::ShiftModifier);
        EXPECT_EQ(focusName(), "ECodigo");
        EXPECT_TRUE(window->ECodigo->text().isEmpty());
        EXPECT_TRUE(window->EQuantidade->text().isEmpty());
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(WorkstationTest, EnteringBoxesClearsAndDisables)
{
    showAndActivate();
    // The focus starts in another box, since only an arrival counts as entering and a click in a
    // box that already has the focus would clear nothing.
    focus(window->EQuantidade, Qt::OtherFocusReason);
    window->ECodigo->setText(QStringLiteral("12"));
    window->EQuantidade->setText(QStringLiteral("3"));
    QTest::mouseClick(window->ECodigo, Qt::LeftButton);
    settle();
    EXPECT_EQ(focusName(), "ECodigo");
    EXPECT_TRUE(window->ECodigo->text().isEmpty());
    EXPECT_TRUE(window->EQuantidade->text().isEmpty());

    // The buttons are switched on by hand so that the click into the entry code has something to
    // switch off. Starting a new entry must not leave the old list ready to be posted or deleted
    // from.
    window->BtExcluir2->setEnabled(true);
    window->BtLancar2->setEnabled(true);
    QTest::mouseClick(window->ECodEntrada, Qt::LeftButton);
    settle();
    EXPECT_FALSE(window->BtExcluir2->isEnabled());
    EXPECT_FALSE(window->BtLancar2->isEnabled());

    // A message box coming and going is no entering: the boxes keep their text.
    window->ECodigo->setText(QStringLiteral("55"));
    focus(window->ECodigo, Qt::OtherFocusReason);
    // The arrival one line above has just cleared the box, so the text is written again before the
    // event under test.
    window->ECodigo->setText(QStringLiteral("55"));
    // This is the event Qt sends when a window becomes active again, for instance after a message
    // box closes. It is sent directly to the box, which makes the test independent of the window
    // system. Treating it as an entry would wipe the code each time a message was shown.
    QFocusEvent back(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(window->ECodigo, &back);
    EXPECT_EQ(utf8(window->ECodigo->text()), "55");
}

TEST_F(WorkstationTest, GridUpperCasesWhatIsTyped)
{
    struct Case {
        const char *typed;
        const char *arrives;
    };
    // The letters include accented ones, and "ÿ", whose capital has a code outside Latin-1. Digits
    // and the comma have no upper case and must pass unchanged, or prices could not be typed.
    for (const Case &c : {Case{"a", "A"}, Case{"ç", "Ç"}, Case{"é", "É"}, Case{"1", "1"}, Case{",", ","},
                          Case{"ÿ", "Ÿ"}}) {
        QString text = QString::fromUtf8(c.typed);
        // The handler changes the text it is given by reference, so the same variable holds the
        // result. No focus or open editor is needed for this part.
        window->GradeKeyPress(text);
        EXPECT_EQ(utf8(text), c.arrives) << c.typed;
    }

    // Typed into the order-price cell it arrives in upper case too.
    showAndActivate();
    appendPlainLines(1);
    focus(window->Grade, Qt::OtherFocusReason);
    // Column 3 is the order price, the one column that accepts typing, so a key pressed here opens
    // an editor.
    window->Grade->setCurrentIndex(window->Grade->model()->index(0, 3));
    // The first key opens the cell editor, which then has the focus.
    for (const QChar ch : QStringLiteral("ab"))
        QTest::keyClick(QApplication::focusWidget(), ch.toLatin1());
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(utf8(editor->text()), "AB");
    // Escape drops the typed "AB", which is no number, before the window goes; leaving it in the
    // editor could send it to the price field.
    press(editor, Qt::Key_Escape);
}

TEST_F(WorkstationTest, RowsAreStripedByRecordNumber)
{
    const QColor light(0xE3, 0xE3, 0xE3);
    const QColor white(Qt::white);
    appendPlainLines(3);
    // A focused grid paints its current cell as highlighted, which would hide the stripe there.
    window->Grade->clearFocus();
    EXPECT_EQ(cellBackground(0), light);
    EXPECT_EQ(cellBackground(1), white);
    EXPECT_EQ(cellBackground(2), light);
    EXPECT_EQ(cellBackground(1, 5), white) << "the field is not looked at";

    // Deleting the first line renumbers the rest: the former records 2 and 3 become 1 and 2, so
    // their colours change places. The stripe follows the present position and is not stored with
    // the line.
    window->CS_Produtos.first();
    window->CS_Produtos.deleteRecord();
    EXPECT_EQ(cellBackground(0), light);
    EXPECT_EQ(cellBackground(1), white);

    // A line being added is white.
    window->CS_Produtos.append();
    // By position this would be record 3 and light. While it is being inserted it is white
    // instead, and cancel then takes it off the list again.
    EXPECT_EQ(cellBackground(2), white);
    window->CS_Produtos.cancel();

    // The highlighted cell is white on blue, but only while the grid has the focus.
    showAndActivate();
    window->CS_Produtos.first();
    focus(window->Grade, Qt::OtherFocusReason);
    // The highlight belongs to one cell. Column 1 of the same row is checked below and must keep
    // the stripe of record 1.
    window->Grade->setCurrentIndex(window->Grade->model()->index(0, 2));
    QColor bg;
    QColor fg;
    window->Grade->cellColors(0, 2, bg, fg);
    EXPECT_EQ(bg, QColor(0, 0, 0xFF));
    EXPECT_EQ(fg, white);
    EXPECT_EQ(cellBackground(0, 1), light);
    // The current cell is still the same one, but without the focus in the grid it falls back to
    // the light stripe.
    focus(window->ECodEntrada, Qt::OtherFocusReason);
    EXPECT_EQ(cellBackground(0, 2), light);

    // Direct calls: odd record numbers light, even and -1 white.
    for (const auto &[recNo, expected] : {std::pair{1, light}, {2, white}, {7, light}, {-1, white}, {0, white}}) {
        // Both colours start with values that are never expected, so a handler that left the
        // background alone would show red and fail. Numbers 0 and -1 stand for no numbered record
        // and give white.
        QColor b(Qt::red);
        QColor f(Qt::black);
        window->GradeGetCellParams(recNo, *window->CS_ProdutosPedido, false, b, f);
        EXPECT_EQ(b, expected) << recNo;
    }
}

TEST_F(WorkstationTest, StyleGridTitlesColoursTheTitleRow)
{
    StyleGridTitles(*window->Grade);
    EXPECT_EQ(window->Grade->titleBackground(), QColor(0x56, 0x7D, 0xB0));
    EXPECT_EQ(window->Grade->titleTextColor(), QColor(Qt::white));
    EXPECT_TRUE(window->Grade->titleBold());
}

TEST_F(WorkstationTest, EnterInTheGridWithNothingChangedDoesNothing)
{
    showAndActivate();
    appendPlainLines(2);
    int posts = 0;
    // Set after the two lines were added, because appendPlainLines removes the handler. From here
    // on any post would be counted, so 0 means that Enter wrote nothing to the list.
    window->CS_Produtos.afterPost = [&](DataSet &) { ++posts; };
    focus(window->Grade, Qt::OtherFocusReason);
    press(window->Grade, Qt::Key_Return);
    EXPECT_EQ(posts, 0);
    EXPECT_EQ(window->CS_Produtos.state(), DataSetState::Browse);
}

TEST_F(WorkstationTest, ErrorsAreTranslatedReconnectedOrLoggedAndShown)
{
    showAndActivate();
    // The log records the control with the focus, so it has to be a known one before the first
    // error is raised.
    focus(window->ECodigo, Qt::OtherFocusReason);

    // A message that spells Deadlock with a capital is an ordinary error.
    guarded([] { throw Error("Deadlock detected elsewhere"); });
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    // An ordinary error is shown as information, with the administrator's sentence after two
    // carriage returns, and leaves a record. A reconnection would have shown a different text, so
    // this also proves that the capital D was not taken for a deadlock.
    EXPECT_EQ(dialogs.boxes[0].kind, "information");
    EXPECT_EQ(dialogs.boxes[0].text,
              "Deadlock detected elsewhere\r\rPara mais informações fale com o Administrador do Sistema");
    // Kept for a later comparison: the translated error must leave the file exactly as it is at
    // this point.
    const std::string log = logText();
    // rfind with start position 0 can match only at the very beginning, so this reads as "the log
    // starts with 62 equals signs".
    EXPECT_EQ(log.rfind(std::string(62, '='), 0), 0u);
    EXPECT_NE(log.find("Descrição............: Deadlock detected elsewhere\r\n"), std::string::npos);
    EXPECT_NE(log.find("Objeto com foco......: ECodigo\r\n"), std::string::npos);
    EXPECT_NE(log.find("Módulo...............: Movimentação\r\n"), std::string::npos);
    EXPECT_NE(log.find("Tipo de Erro.........: Error\r\n"), std::string::npos);

    // A null-column message is translated and not logged.
    dialogs.boxes.clear();
    // The column name is taken out of the database's message and put into a Portuguese sentence:
    // "NOME" becomes "O campo NOME não pode ficar nulo." Such an error is the operator's to
    // correct, so the box has the kind "error" and nothing is logged.
    guarded([] { throw Error("validation error for column NOME, value \"*** null ***\""); });
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "error");
    EXPECT_EQ(dialogs.boxes[0].text, "O campo NOME não pode ficar nulo.");
    EXPECT_EQ(logText(), log);

    // The focus in a box of another window: the control that had it last.
    dialogs.boxes.clear();
    // A plain window without any control of ours. Once it is active the focus is no longer in the
    // workstation window, and the record has to fall back on the last control that had it.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // A standard exception and not the platform's Error, so guarded has to deal with both kinds.
    guarded([] { throw std::runtime_error("outside"); });
    EXPECT_NE(logText().find("Objeto com foco......: ECodigo\r\n"), std::string::npos);
}

TEST_F(WorkstationTest, NoFocusEverLeavesTheControlNameEmpty)
{
    // The window of this test is never shown or activated, so no control has had the focus yet.
    // The record must still be written, with the name left blank.
    guarded([] { throw Error("early"); });
    EXPECT_NE(logText().find("Objeto com foco......: \r\n"), std::string::npos);
}

TEST_F(WorkstationTest, LatestWindowOwnsTheErrorHandler)
{
    // Each new window takes over the error handling. The title in the log tells which of the open
    // windows served an error, so each one gets its own.
    QPointer<TFormPrincipal> second = new TFormPrincipal();
    second->setWindowTitle(QStringLiteral("Segunda"));
    guarded([] { throw Error("to the second"); });
    EXPECT_NE(logText().find("Módulo...............: Segunda\r\n"), std::string::npos);
    ASSERT_EQ(dialogs.boxes.size(), 1u);

    // Closing the newest window gives the handling back to the first, which
    // is still open: box, log record and all.
    second->close();
    // close() only schedules the deletion. Deferred deletes wait for the event loop to come round
    // and processEvents does not run them here, so they are sent explicitly; without this the
    // pointer would still be set.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(second.isNull());
    // With the newest window gone a handler must still be in place, because the first window is
    // open and takes the errors again.
    EXPECT_TRUE(hasApplicationErrorHandler());
    dialogs.boxes.clear();
    guarded([] { throw Error("back to the first"); });
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "back to the first" + std::string("\r\r") +
                                         "Para mais informações fale com o Administrador do Sistema");
    const std::string log = logText();
    EXPECT_NE(log.find("Descrição............: back to the first\r\n"
                       "Objeto com foco......: \r\n"
                       "Módulo...............: Movimentação\r\n"),
              std::string::npos)
        << log;

    // A window that closes while a newer one is open leaves the newer one
    // serving.
    QPointer<TFormPrincipal> third = new TFormPrincipal();
    third->setWindowTitle(QStringLiteral("Terceira"));
    // This time the older window closes first. Its going must not remove the handler of the newer
    // one. The fixture's pointer becomes null here, so TearDown has nothing left to delete.
    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window.isNull());
    guarded([] { throw Error("to the third"); });
    EXPECT_NE(logText().find("Módulo...............: Terceira\r\n"), std::string::npos);
    // The last open window goes, and the handler has to go with it; one left behind would refer to
    // a window that no longer exists.
    delete third.data();
    EXPECT_FALSE(hasApplicationErrorHandler());
}

TEST_F(WorkstationTest, CloseDisconnectsTellsTheHostAndFreesTheWindow)
{
    showAndActivate();
    // Starts as true so that a callback that never ran would also fail the check below.
    bool connectedWhenTold = true;
    int told = 0;
    // Called from inside close(), while the window still exists, so it may look at the connection.
    // The count is 1 straight after close(), whereas the window itself is freed later through the
    // queue.
    window->onHostClosed = [&] {
        ++told;
        connectedWhenTold = window->AIBQuor.connected();
    };
    window->close();
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(connectedWhenTold);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

// --- With a database ---------------------------------------------------------

/// Products: 100 the kit being assembled; 1 to 3 components with cost
/// sheets; 4 without one; 5000001 out of range; 7 with a large order price.
class WorkstationDbTest : public WorkstationTest
{
protected:
    // The window comes first and its connection last. The products, cost sheets and company row
    // are written before connect(), which reads the company at once, and the focus ends in the
    // entry code where the operator begins.
    void SetUp() override
    {
        WorkstationTest::SetUp();
        db = std::make_unique<TestDatabase>();
        db->execute("INSERT INTO PRODUTOS (CODIGO, CODIGO_REFERENCIA, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                    "VALUES (100, 1, 5, 'KIT', 'FABR', 'MONT', 'AZ')");
        db->execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                    "VALUES (1, 10, 'PARAFUSO', 'FABR', 'M6', 'AZ')");
        db->execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                    "VALUES (2, 20, 'PORCA', 'ACME', 'M6', 'VD')");
        db->execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                    "VALUES (3, 8, 'ARRUELA', 'ACME', 'LISA', 'PT')");
        db->execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                    "VALUES (4, 3, 'SEM CUSTO', 'X', 'Y', 'Z')");
        db->execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                    "VALUES (5000001, 9, 'GRANDE', 'X', 'Y', 'Z')");
        db->execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                    "VALUES (7, 9, 'MOTOR', 'X', 'Y', 'Z')");
        // The two financial columns differ on purpose, 5 against 99. The figures use
        // VLR_FINANCEIRO: 5% of 200 is 10, while the other column would give 198. The sheet of
        // product 2 sets the same trap with 1 and 99.
        db->execute("INSERT INTO CALCULO (CODIGO, PEDIDO, IPI, VLR_FINANCEIRO, FINANCEIRO, FRETE, ICM_ENTRADA) "
                    "VALUES (1, 200, 10, 5, 99, 2.5, 12)");
        db->execute("INSERT INTO CALCULO (CODIGO, PEDIDO, IPI, VLR_FINANCEIRO, FINANCEIRO, FRETE, ICM_ENTRADA) "
                    "VALUES (2, 100, 5, 1, 99, 1, 2)");
        db->execute("INSERT INTO CALCULO (CODIGO, PEDIDO, IPI, VLR_FINANCEIRO, FINANCEIRO, FRETE, ICM_ENTRADA) "
                    "VALUES (3, 50, 2, 2, 2, 2, 2)");
        // The price is large enough to need two thousands separators and has three decimals, so
        // the totals panel has to group it and round it.
        db->execute("INSERT INTO CALCULO (CODIGO, PEDIDO, IPI, VLR_FINANCEIRO, FINANCEIRO, FRETE, ICM_ENTRADA) "
                    "VALUES (7, 1234567.891, 0, 0, 0, 0, 0)");
        db->execute("INSERT INTO DADOS_EMPRESA (NOME_RAZAO) VALUES ('COMERCIAL EXEMPLO LTDA')");
        connect();
        showAndActivate();
        focus(window->ECodEntrada, Qt::OtherFocusReason);
    }

    // The window is deleted first, which ends its connection; the database it was attached to is
    // released after that.
    void TearDown() override
    {
        WorkstationTest::TearDown();
        db.reset();
    }

    void connect()
    {
        TKavuIBDatabase &d = window->AIBQuor;
        d.setUseRegProps(false);
        d.setDatabaseName(db->path());
        // The operator's login, as the host passes it for a shop's operator.
        d.params() = {"user_name=" + db->operatorUser(), "password=" + db->password()};
        // Connecting comes after the path and the login, since it uses both. The operator's name
        // is given to the window separately, and it is what the posted records must show in
        // USUARIO.
        d.setConnected(true);
        window->OperatorName = db->operatorUser();
        readCompany();
    }

    void readCompany()
    {
        // The transaction is ended and begun again before the query is reopened. Through the old
        // one the query might still see the company as it was before the test changed it over its
        // own connection.
        window->Tr_Empresa.setActive(false);
        window->Tr_Empresa.setActive(true);
        window->Qry_Empresa.close();
        window->Qry_Empresa.Open();
    }

    void setCompany(const std::string &name)
    {
        db->execute("UPDATE DADOS_EMPRESA SET NOME_RAZAO = '" + name + "'");
        readCompany();
    }

    /// Entry product, its quantity and the exit date, by the keyboard.
    void enterEntry(const QString &code, const QString &quantity)
    {
        // Each Enter has to lead to the next box before the typing goes on, so a refused code
        // stops the helper at that point instead of putting the quantity in the wrong box. Such a
        // stop leaves only the helper; the test continues.
        enterText(window->ECodEntrada, code);
        ASSERT_EQ(focusName(), "EQtdEntrada");
        enterText(window->EQtdEntrada, quantity);
        ASSERT_EQ(focusName(), "eData");
        press(window->eData, Qt::Key_Return);
        ASSERT_EQ(focusName(), "ECodigo");
    }

    /// One component line: code, Enter, quantity, Enter.
    void addLine(const QString &code, const QString &quantity)
    {
        // The focus in EQuantidade means that the code was accepted. Where it ends after the
        // quantity is not checked here, because several tests use this helper with quantities that
        // are meant to be refused.
        enterText(window->ECodigo, code);
        ASSERT_EQ(focusName(), "EQuantidade") << utf8(code);
        enterText(window->EQuantidade, quantity);
    }

    /// Types a new order price into a line's "Ped." cell and presses Enter.
    void editPedido(int row, const QString &text)
    {
        // Rows count from 0 and record numbers from 1, so editPedido(1, ...) changes the line that
        // setRecNo(2) selects.
        focus(window->Grade, Qt::OtherFocusReason);
        window->Grade->setCurrentIndex(window->Grade->model()->index(row, 3));
        window->Grade->edit(window->Grade->currentIndex());
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr);
        // The old price is selected so that the typed one replaces it. Typing an empty text would
        // send no key and leave the old price standing, hence the separate clear for that case.
        editor->selectAll();
        if (text.isEmpty())
            editor->clear();
        else
            QTest::keyClicks(editor, text);
        press(editor, Qt::Key_Return);
    }

    /// The values of the current line of the list.
    std::vector<double> currentFigures() const
    {
        // In the order price, IPI, financial, freight, ICME. A null field reads as 0 here, so a
        // test that cares about null has to ask the field itself.
        return {window->CS_ProdutosPedido->asFloat(), window->CS_ProdutosVlr_IPI->asFloat(),
                window->CS_ProdutosVlr_Fin->asFloat(), window->CS_ProdutosVlr_Frete->asFloat(),
                window->CS_ProdutosVlr_ICME->asFloat()};
    }

    // The five totals come first and the five percentages after them, each group from left to
    // right as in the window.
    std::vector<std::string> panel() const
    {
        std::vector<std::string> texts;
        for (QLabel *l : {window->LT1, window->LT2, window->LT3, window->LT4, window->LT5, window->LP1,
                          window->LP2, window->LP3, window->LP4, window->LP5})
            texts.push_back(utf8(l->text()));
        return texts;
    }

    // Reads through the test's own connection, not the window's, so it sees what the window has
    // committed and nothing still pending.
    DataPacket rows(const std::string &sql) const { return db->query(sql); }

    std::unique_ptr<TestDatabase> db;
};

TEST_F(WorkstationDbTest, RoadOfOneAssembly)
{
    enterEntry(QStringLiteral("100"), QStringLiteral("2"));
    EXPECT_EQ(utf8(window->LNome->text()), "KIT FABR MONT AZ");
    // Set after the entry was typed, and different from today, because two dates are involved: the
    // stock and the entry record carry today, while the exit records carry the date from this box.
    window->eData->setDate(QDate(2024, 5, 10));

    addLine(QStringLiteral("1"), QStringLiteral("3"));
    EXPECT_EQ(focusName(), "ECodigo");
    EXPECT_TRUE(window->BtExcluir2->isEnabled());
    EXPECT_TRUE(window->BtLancar2->isEnabled());
    addLine(QStringLiteral("2"), QStringLiteral("4"));
    EXPECT_EQ(utf8(window->LNome2->text()), "PORCA ACME M6 VD");
    EXPECT_EQ(utf8(window->LEstoque->text()), "20");
    addLine(QStringLiteral("3"), QStringLiteral("1"));
    ASSERT_EQ(window->CS_Produtos.recordCount(), 3);
    EXPECT_EQ(utf8(window->LQtd->text()), "Qtd. de Itens: 3");

    // The second line's order price changes from 100 to 150: IPI 5% of 150.
    editPedido(1, QStringLiteral("150"));
    EXPECT_EQ(window->CS_Produtos.state(), DataSetState::Browse);
    // Posting the edited line can move the list to another record, so the line is selected again
    // before its figures are read. From the sheet of product 2: 5%, 1%, 1% and 2% of 150 are 7.5,
    // 1.5, 1.5 and 3.
    window->CS_Produtos.setRecNo(2);
    EXPECT_EQ(currentFigures(), (std::vector<double>{150, 7.5, 1.5, 1.5, 3}));

    // The third line goes.
    window->CS_Produtos.setRecNo(3);
    QTest::mouseClick(window->BtExcluir2, Qt::LeftButton);
    settle();
    EXPECT_EQ(window->CS_Produtos.recordCount(), 2);
    EXPECT_EQ(focusName(), "ECodigo");

    QTest::mouseClick(window->BtLancar2, Qt::LeftButton);
    settle();
    // The question about the deleted line was recorded before, so the last box is the one to look
    // at. If the posting failed, the log is printed with the failure.
    ASSERT_EQ(dialogs.boxes.back().text, "Entradas lançadas com sucesso.") << logText();
    EXPECT_FALSE(window->BtLancar2->isEnabled());
    EXPECT_FALSE(window->BtExcluir2->isEnabled());

    const DataPacket stock = rows("SELECT CODIGO, ESTOQUE_ATUAL, QTDADE_CHEGADA, ULTIMA_CHEGADA FROM PRODUTOS "
                                  "WHERE CODIGO IN (100, 1, 2, 3) ORDER BY CODIGO");
    ASSERT_EQ(stock.rows.size(), 4u);
    EXPECT_EQ(stock.rows[0][1].toInt32(), 7);  // 1: 10 - 3
    EXPECT_EQ(stock.rows[1][1].toInt32(), 16); // 2: 20 - 4
    EXPECT_EQ(stock.rows[2][1].toInt32(), 8);  // 3: deleted line, untouched
    EXPECT_EQ(stock.rows[3][1].toInt32(), 7);  // 100: 5 + 2
    EXPECT_EQ(stock.rows[3][2].toInt32(), 2);
    EXPECT_EQ(stock.rows[3][3].toDateTime(), DateTime::today());
    EXPECT_TRUE(stock.rows[0][2].isEmptyOrNull()) << "components get no arrival";

    // One entry record for the whole assembly, however many components went into it. The operator
    // comes from the login name given to the window.
    const DataPacket entries = rows("SELECT DATA, CODPRO, OBS, QUANT, USUARIO FROM ENTRADAS");
    ASSERT_EQ(entries.rows.size(), 1u);
    EXPECT_EQ(entries.rows[0][0].toDateTime(), DateTime::today());
    EXPECT_EQ(entries.rows[0][1].toInt32(), 100);
    EXPECT_EQ(entries.rows[0][2].toString(), "ENTRADA DE MONTAGEM(SAIDA)");
    EXPECT_EQ(entries.rows[0][3].toInt32(), 2);
    EXPECT_EQ(entries.rows[0][4].toString(), kOperatorUser);

    // One exit record for each line left in the list, in the order they were written. Each repeats
    // the assembled product and its quantity, 100 and 2, and takes only the short name of the
    // component.
    const DataPacket exits = rows("SELECT DATA, CODPRO, DESCRICAO, QUANT, CUSTO_SAIDA, USUARIO, PRO_ENTRADA, "
                                  "QUANT_ENTRADA FROM ZABROS ORDER BY ID");
    ASSERT_EQ(exits.rows.size(), 2u);
    const int codes[] = {1, 2};
    const int quantities[] = {3, 4};
    const char *names[] = {"PARAFUSO", "PORCA"};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto &r = exits.rows[i];
        EXPECT_EQ(r[0].toDateTime(), DateTime::fromDate(2024, 5, 10));
        EXPECT_EQ(r[1].toInt32(), codes[i]);
        EXPECT_EQ(r[2].toString(), names[i]);
        EXPECT_EQ(r[3].toInt32(), quantities[i]);
        EXPECT_EQ(r[4].toDouble(), 0.0);
        EXPECT_EQ(r[5].toString(), kOperatorUser);
        EXPECT_EQ(r[6].toInt32(), 100);
        EXPECT_EQ(r[7].toInt32(), 2);
    }
    // The posting ran in a transaction of its own and gave the queries theirs back.
    EXPECT_EQ(window->Qry_Entrada.transaction(), &window->Tr_Entrada);
    // The posting lends its queries another transaction so that all changes stand or fall
    // together. They have to be handed back afterwards, or the next lookup or statement would run
    // in a transaction that has ended.
    EXPECT_EQ(window->Qry_IncluirSaida.transaction(), &window->Tr_IncluirSaida);
    EXPECT_FALSE(window->Tr_Baixa.active());
    EXPECT_FALSE(logExists());
}

TEST_F(WorkstationDbTest, EntryCodeMessages)
{
    struct Case {
        const char *text;
        const char *box;
    };
    for (const Case &c : {Case{"", "Produto da entrada obrigatório."}, Case{"0", "Produto da entrada obrigatório."},
                          Case{"5000000", "Produto inválido..."}, Case{"5000001", "Produto inválido..."},
                          Case{"4999999", "Código inválido."}, Case{"999", "Código inválido."}}) {
        // Empty and 0 count as no product. From 5000000 on a code is refused as a product even if
        // it exists, as 5000001 does. 4999999 is the highest code let through, and it fails just
        // because no such product is stored.
        dialogs.boxes.clear();
        // A marker text: if it is still there afterwards, the refused code did not touch the name
        // shown for the last good one.
        window->LNome->setText(QStringLiteral("antes"));
        focus(window->ECodEntrada, Qt::OtherFocusReason);
        window->ECodEntrada->setText(QString::fromUtf8(c.text));
        press(window->ECodEntrada, Qt::Key_Return);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{c.box}) << c.text;
        EXPECT_EQ(focusName(), "ECodEntrada") << c.text;
        EXPECT_EQ(utf8(window->ECodEntrada->selectedText()), c.text) << c.text;
        EXPECT_EQ(utf8(window->LNome->text()), "antes") << c.text;
    }
    // Letters: a conversion error for the error handler.
    dialogs.boxes.clear();
    window->ECodEntrada->setText(QStringLiteral("x1"));
    press(window->ECodEntrada, Qt::Key_Return);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text.rfind("'x1' is not a valid integer value\r\r", 0), 0u);
}

TEST_F(WorkstationDbTest, ComponentCodeMessages)
{
    // An empty quantity is sent on purpose. The lookup has filled the name and stock, but Enter in
    // the empty box adds no line and shows no message.
    addLine(QStringLiteral("1"), QString());
    EXPECT_EQ(utf8(window->LNome2->text()), "PARAFUSO FABR M6 AZ");
    EXPECT_EQ(utf8(window->LEstoque->text()), "10");
    EXPECT_EQ(focusName(), "EQuantidade") << "an empty quantity keeps the focus";
    EXPECT_TRUE(dialogs.boxes.empty());

    struct Case {
        const char *text;
        const char *box;
    };
    // The order of checks differs from the entry code. 5000002 does not exist and is reported as
    // unknown, while 5000001 exists and is refused for its range, so here the lookup comes before
    // the range check.
    for (const Case &c : {Case{"999", "Código inválido."}, Case{"5000002", "Código inválido."},
                          Case{"5000001", "Produto inválido..."}}) {
        dialogs.boxes.clear();
        focus(window->ECodigo, Qt::OtherFocusReason);
        window->ECodigo->setText(QString::fromUtf8(c.text));
        press(window->ECodigo, Qt::Key_Return);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{c.box}) << c.text;
        EXPECT_EQ(focusName(), "ECodigo") << c.text;
        EXPECT_EQ(utf8(window->ECodigo->text()), c.text) << "the code stays in its box";
        // Selected, so that the next scan replaces it rather than adding to it.
        EXPECT_EQ(utf8(window->ECodigo->selectedText()), c.text);
        // The name and stock of product 1, looked up before the loop, must survive each refusal.
        EXPECT_EQ(utf8(window->LNome2->text()), "PARAFUSO FABR M6 AZ") << c.text;
        EXPECT_EQ(utf8(window->LEstoque->text()), "10") << c.text;
    }
    // An empty code is a conversion error, before any statement.
    dialogs.boxes.clear();
    // Going to another box and back makes ECodigo an entered box again, which empties it. Enter
    // then meets an empty code, which the loop could not produce since its codes stay in place.
    focus(window->EQuantidade, Qt::OtherFocusReason);
    focus(window->ECodigo, Qt::OtherFocusReason);
    press(window->ECodigo, Qt::Key_Return);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text.rfind("'' is not a valid integer value\r\r", 0), 0u);
    EXPECT_NE(logText().find("Objeto com foco......: ECodigo\r\n"), std::string::npos);
}

TEST_F(WorkstationDbTest, QuantityChecks)
{
    struct Case {
        const char *quantity;
        const char *box; ///< nullptr: no box
        bool added;
    };
    // Component 1 has 10 in stock.
    for (const Case &c : {Case{"11", "Estoque maior do que o necessário.", false}, Case{"0", nullptr, false},
                          Case{"-2", nullptr, true}, Case{"10", nullptr, true}}) {
        dialogs.boxes.clear();
        // The list is emptied directly, without the button and its question, so that each row
        // starts alone; lines of the same product would count against its stock. The grid is
        // detached meanwhile and does not follow each deletion.
        window->CS_Produtos.disableControls();
        while (!window->CS_Produtos.isEmpty())
            window->CS_Produtos.deleteRecord();
        window->CS_Produtos.enableControls();
        // With 10 in stock, 11 is refused with a message and 0 without one, while 10 uses up the
        // stock exactly and passes. -2 is below the stock and is accepted as a line.
        addLine(QStringLiteral("1"), QString::fromUtf8(c.quantity));
        EXPECT_EQ(window->CS_Produtos.recordCount(), c.added ? 1 : 0) << c.quantity;
        EXPECT_EQ(focusName(), c.added ? "ECodigo" : "EQuantidade") << c.quantity;
        if (c.box)
            EXPECT_EQ(boxTexts(), std::vector<std::string>{c.box}) << c.quantity;
        else
            EXPECT_TRUE(dialogs.boxes.empty()) << c.quantity;
    }

    // Escape abandons the component.
    enterText(window->ECodigo, QStringLiteral("2"));
    // The code was accepted and the quantity typed, but not confirmed. Escape empties both boxes
    // and returns to the code, and the list still has the one line from the last round.
    QTest::keyClicks(window->EQuantidade, QStringLiteral("3"));
    press(window->EQuantidade, Qt::Key_Escape);
    EXPECT_EQ(focusName(), "ECodigo");
    EXPECT_TRUE(window->ECodigo->text().isEmpty());
    EXPECT_TRUE(window->EQuantidade->text().isEmpty());
    EXPECT_EQ(window->CS_Produtos.recordCount(), 1);

    // After a lookup that found nothing the stock reads as 0.
    dialogs.boxes.clear();
    // The failed lookup leaves no stock to compare with. The code is then written straight into
    // its box, which starts no new lookup, so a quantity of 1 is measured against 0 and refused.
    enterText(window->ECodigo, QStringLiteral("999"));
    focus(window->EQuantidade, Qt::OtherFocusReason);
    window->ECodigo->setText(QStringLiteral("1"));
    QTest::keyClicks(window->EQuantidade, QStringLiteral("1"));
    press(window->EQuantidade, Qt::Key_Return);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Código inválido.", "Estoque maior do que o necessário."}));

    // Letters in the quantity end in the conversion report; nothing is added.
    dialogs.boxes.clear();
    addLine(QStringLiteral("2"), QStringLiteral("dois"));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text.rfind("'dois' is not a valid integer value", 0), 0u);
    EXPECT_EQ(window->CS_Produtos.recordCount(), 1);
}

TEST_F(WorkstationDbTest, StockCoversTheLinesOfOneProductTogether)
{
    // Stock 10, 6 already in the list: 5 more would make 11 and is refused with the figures, 4
    // more makes exactly 10 and is accepted.
    addLine(QStringLiteral("1"), QStringLiteral("6"));
    addLine(QStringLiteral("1"), QStringLiteral("5"));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Estoque maior do que o necessário.\r"
                                                   "1 PARAFUSO FABR M6 AZ: estoque 10, já na lista 6, pedido 5"});
    EXPECT_EQ(window->CS_Produtos.recordCount(), 1);
    EXPECT_EQ(focusName(), "EQuantidade");
    dialogs.boxes.clear();
    // The refused 5 is still in the box, and typing would add to it and make 54.
    window->EQuantidade->clear();
    QTest::keyClicks(window->EQuantidade, QStringLiteral("4"));
    press(window->EQuantidade, Qt::Key_Return);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(window->CS_Produtos.recordCount(), 2);
    // Another product's lines do not count.
    addLine(QStringLiteral("3"), QStringLiteral("8"));
    EXPECT_EQ(window->CS_Produtos.recordCount(), 3);
}

TEST_F(WorkstationDbTest, LineTakesDescriptionAndCostFigures)
{
    addLine(QStringLiteral("1"), QStringLiteral("1"));
    window->CS_Produtos.first();
    EXPECT_EQ(window->CS_ProdutosCodigo->asInteger(), 1);
    // The name stored in the line has a dash between maker and type, unlike the label over the
    // boxes, which shows "PARAFUSO FABR M6 AZ". The short name is kept beside it in a field of its
    // own, and that one goes into the exit record.
    EXPECT_EQ(window->CS_ProdutosNome->asString(), "PARAFUSO FABR - M6 AZ");
    EXPECT_EQ(window->CS_ProdutosNome_Produto->asString(), "PARAFUSO");
    // From the sheet of product 1, on a price of 200: IPI 10% gives 20, financial 5% gives 10,
    // freight 2.5% gives 5 and ICM 12% gives 24.
    EXPECT_EQ(currentFigures(), (std::vector<double>{200, 20, 10, 5, 24}));
    EXPECT_EQ(TFormPrincipal::LastChangedCode, 1);

    // Without a cost sheet everything is 0, and the percentages of a zero
    // order-price total show 0.
    window->CS_Produtos.deleteRecord();
    addLine(QStringLiteral("4"), QStringLiteral("1"));
    ASSERT_EQ(window->CS_Produtos.recordCount(), 1);
    EXPECT_EQ(currentFigures(), (std::vector<double>{0, 0, 0, 0, 0}));
    // The price total has two decimals, the other totals four and the percentages two. With a
    // total of 0 the percentages would divide by zero, so they are shown as 0.
    EXPECT_EQ(panel(), (std::vector<std::string>{"0,00", "0,0000", "0,0000", "0,0000", "0,0000", "0,00", "0,00",
                                                 "0,00", "0,00", "0,00"}));
    // The totals are found by walking the list with its controls detached. They must be attached
    // again at the end, or the grid would stop following the list.
    EXPECT_FALSE(window->CS_Produtos.controlsDisabled());
}

TEST_F(WorkstationDbTest, TotalsPanelWithBothSeparators)
{
    addLine(QStringLiteral("1"), QStringLiteral("1"));
    // The percentages are each total over the price total: 20 of 200 is 10,00, 10 is 5,00, 5 is
    // 2,50 and 24 is 12,00.
    EXPECT_EQ(panel(), (std::vector<std::string>{"200,00", "20,0000", "10,0000", "5,0000", "24,0000", "200,00",
                                                 "10,00", "5,00", "2,50", "12,00"}));
    EXPECT_EQ(utf8(window->LQtd->text()), "Qtd. de Itens: 1");
    addLine(QStringLiteral("2"), QStringLiteral("1"));
    EXPECT_EQ(utf8(window->LT2->text()), "25,0000");
    EXPECT_EQ(utf8(window->LP2->text()), "8,33");
    EXPECT_EQ(utf8(window->LP1->text()), "300,00") << "the first percentage repeats the total";
    EXPECT_EQ(window->CS_Produtos.recNo(), 2) << "the walk leaves the last line current";

    // Labels hold finished text, so a change of format shows only after the totals are computed
    // again. The two lines add up to 300, 25, 11, 6 and 26, and 11 of 300 gives 3.67.
    RegionalFormats::setCurrent(formats(".", ","));
    window->RecalcTotals();
    EXPECT_EQ(panel(), (std::vector<std::string>{"300.00", "25.0000", "11.0000", "6.0000", "26.0000", "300.00",
                                                 "8.33", "3.67", "2.00", "8.67"}));

    RegionalFormats::setCurrent(formats(",", "."));
    // 300 plus 1234567.891 is 1234867.891, shown grouped and rounded to two decimals.
    addLine(QStringLiteral("7"), QStringLiteral("1"));
    EXPECT_EQ(utf8(window->LT1->text()), "1.234.867,89");
    EXPECT_FALSE(window->CS_Produtos.controlsDisabled());
}

TEST_F(WorkstationDbTest, EditedOrderPriceRecomputesTheLine)
{
    addLine(QStringLiteral("1"), QStringLiteral("1"));
    addLine(QStringLiteral("2"), QStringLiteral("1"));
    addLine(QStringLiteral("1"), QStringLiteral("1"));
    // Kept to compare with the panel after the edit, which for this company must not follow a
    // changed price by itself.
    const std::vector<std::string> before = panel();

    // 200 -> 300 with IPI 10: 30, whatever the sheet's own PEDIDO says.
    editPedido(2, QStringLiteral("300"));
    EXPECT_EQ(window->CS_Produtos.state(), DataSetState::Browse);
    // The edited line is the third, but it holds product 1, and the search by product finds the
    // first line with that code. Code that runs after a post cannot count on the edited line still
    // being current.
    EXPECT_EQ(window->CS_Produtos.recNo(), 1) << "the after-post moves to the product's first line";
    // Back to the edited line to read it: of 300, 10% is 30, 5% is 15, 2.5% is 7.5 and 12% is 36.
    window->CS_Produtos.setRecNo(3);
    EXPECT_EQ(currentFigures(), (std::vector<double>{300, 30, 15, 7.5, 36}));
    EXPECT_EQ(panel(), before) << "for other companies the panel waits for the next line";

    // An emptied cell leaves Pedido null and the figures 0.
    editPedido(1, QString());
    // Row 1 is record 2. The field must be null and not merely 0, a difference that the figures
    // alone would not show.
    window->CS_Produtos.setRecNo(2);
    EXPECT_TRUE(window->CS_ProdutosPedido->isNull());
    EXPECT_EQ(currentFigures(), (std::vector<double>{0, 0, 0, 0, 0}));
    // The null price counts as 0 in the sum: 200 + 0 + 300 = 500.
    window->RecalcTotals();
    EXPECT_EQ(utf8(window->LT1->text()), "500,00");

    // A number the regional format does not read is reported; the line stays in edit.
    dialogs.boxes.clear();
    // With these formats the comma is the decimal separator and the point separates thousands, so
    // "1.5" is reported instead of being read as 15 or as one and a half.
    editPedido(0, QStringLiteral("1.5"));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text.rfind("'1.5' is not a valid floating point value", 0), 0u);
}

TEST_F(WorkstationDbTest, CompanyTestIsCaseSensitive)
{
    struct Case {
        const char *company;
        bool follows;
    };
    for (const Case &c : {Case{"COMERCIAL ZORVAN LTDA", true}, Case{"comercial zorvan ltda", false},
                          Case{"", false}}) {
        setCompany(c.company);
        // Each company starts with an empty list and one fresh line at 200, otherwise lines from
        // the round before would add to the total being checked.
        window->CS_Produtos.disableControls();
        while (!window->CS_Produtos.isEmpty())
            window->CS_Produtos.deleteRecord();
        window->CS_Produtos.enableControls();
        addLine(QStringLiteral("1"), QStringLiteral("1"));
        EXPECT_EQ(window->isZorvanCompany(), c.follows) << c.company;
        editPedido(0, QStringLiteral("300"));
        // After the price goes from 200 to 300, the total follows at once for the company that the
        // test recognises. For the others it keeps showing 200,00, and the same name in lower case
        // counts as another company.
        EXPECT_EQ(utf8(window->LT1->text()), c.follows ? "300,00" : "200,00") << c.company;
    }
}

TEST_F(WorkstationDbTest, DeletingLinesAsksFirst)
{
    addLine(QStringLiteral("1"), QStringLiteral("1"));
    addLine(QStringLiteral("2"), QStringLiteral("1"));

    // A No must leave both lines and put the focus in the grid, where the operator can pick
    // another line.
    dialogs.confirmAnswer = false;
    QTest::mouseClick(window->BtExcluir2, Qt::LeftButton);
    settle();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Deseja realmente excluir essa entrada?"});
    EXPECT_EQ(dialogs.boxes[0].kind, "confirm");
    EXPECT_EQ(window->CS_Produtos.recordCount(), 2);
    EXPECT_EQ(focusName(), "Grade");

    dialogs.confirmAnswer = true;
    // After a Yes the line goes, the count is renewed and the focus returns to the component code.
    // This must hold for the last line too, when the list becomes empty.
    for (int remaining : {1, 0}) {
        QTest::mouseClick(window->BtExcluir2, Qt::LeftButton);
        settle();
        EXPECT_EQ(window->CS_Produtos.recordCount(), remaining);
        EXPECT_EQ(utf8(window->LQtd->text()), "Qtd. de Itens: " + std::to_string(remaining));
        EXPECT_EQ(focusName(), "ECodigo");
    }
    EXPECT_TRUE(window->BtExcluir2->isEnabled()) << "the buttons keep their state";
    EXPECT_TRUE(window->BtLancar2->isEnabled());

    // Once more on the empty list: the list's own error, and nothing after it.
    dialogs.boxes.clear();
    // A marker: the count would overwrite it, so finding it unchanged proves that the error
    // stopped the handler before the totals were computed. The focus is moved away from ECodigo
    // for the same reason.
    window->LQtd->setText(QStringLiteral("unchanged"));
    focus(window->EQuantidade, Qt::OtherFocusReason);
    QTest::mouseClick(window->BtExcluir2, Qt::LeftButton);
    settle();
    // The first box is the question and the second the error, so the button asks before it finds
    // out that the list is empty. The grid's Ctrl+Delete differs and asks nothing on an empty
    // list.
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].text.rfind("CS_Produtos: Cannot perform this operation on an empty dataset\r\r", 0), 0u);
    EXPECT_EQ(utf8(window->LQtd->text()), "unchanged");
    EXPECT_NE(focusName(), "ECodigo");
}

TEST_F(WorkstationDbTest, CtrlDeleteInTheGridAsksAndRecomputesAsExcluirDoes)
{
    enterEntry(QStringLiteral("100"), QStringLiteral("1"));
    addLine(QStringLiteral("1"), QStringLiteral("1"));
    addLine(QStringLiteral("2"), QStringLiteral("1"));
    ASSERT_EQ(utf8(window->LQtd->text()), "Qtd. de Itens: 2");
    ASSERT_EQ(utf8(window->LT1->text()), "300,00");

    dialogs.boxes.clear();
    dialogs.confirmAnswer = false;
    focus(window->Grade, Qt::OtherFocusReason);
    press(window->Grade, Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(boxTexts(), std::vector<std::string>{"Deseja realmente excluir essa entrada?"});
    EXPECT_EQ(dialogs.boxes[0].kind, "confirm");
    EXPECT_EQ(window->CS_Produtos.recordCount(), 2);
    EXPECT_EQ(focusName(), "Grade");

    dialogs.confirmAnswer = true;
    struct After {
        const char *count;
        const char *total;
    };
    for (const After &a : {After{"Qtd. de Itens: 1", "200,00"}, After{"Qtd. de Itens: 0", "0,00"}}) {
        // The last line is chosen each time, recordCount() - 1 as a row counted from 0. Product 2
        // goes first and leaves 200,00, then product 1 goes and leaves 0,00. The focus has to be
        // put back in the grid because each deletion moves it to the code box.
        window->Grade->setCurrentIndex(window->Grade->model()->index(window->CS_Produtos.recordCount() - 1, 0));
        focus(window->Grade, Qt::OtherFocusReason);
        press(window->Grade, Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(utf8(window->LQtd->text()), a.count);
        EXPECT_EQ(utf8(window->LT1->text()), a.total);
        EXPECT_EQ(focusName(), "ECodigo");
    }
    EXPECT_EQ(window->CS_Produtos.recordCount(), 0);
    EXPECT_TRUE(window->BtExcluir2->isEnabled()) << "the buttons keep their state, as with Excluir";
    EXPECT_TRUE(window->BtLancar2->isEnabled());

    // On the empty grid the command has no line: nothing is asked.
    dialogs.boxes.clear();
    focus(window->Grade, Qt::OtherFocusReason);
    press(window->Grade, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_TRUE(dialogs.boxes.empty()) << boxTexts().size();
    EXPECT_FALSE(logExists());
}

TEST_F(WorkstationDbTest, TabbingToBaixarZabrosAndPressingEnterPosts)
{
    enterEntry(QStringLiteral("100"), QStringLiteral("2"));
    addLine(QStringLiteral("1"), QStringLiteral("3"));
    ASSERT_EQ(focusName(), "ECodigo");
    // Four presses are enough: quantity, grid, BtExcluir2, BtLancar2. The limit of six keeps the
    // loop from running on if the button is never reached, and the check after it reports where
    // the focus stopped.
    for (int i = 0; i < 6 && focusName() != "BtLancar2"; ++i)
        press(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(focusName(), "BtLancar2");
    dialogs.boxes.clear();
    press(window->BtLancar2, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Entradas lançadas com sucesso."});
    EXPECT_EQ(rows("SELECT * FROM ZABROS").rows.size(), 1u);
    EXPECT_EQ(rows("SELECT ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO = 100").rows.at(0).at(0).toInt32(), 7);
    EXPECT_FALSE(window->BtLancar2->isEnabled());
}

TEST_F(WorkstationDbTest, RefusedLineLeavesTheDatabaseAsBefore)
{
    // A test-only refusal of exit records for the products listed in a table
    // of its own, so that lifting it needs no change of the schema.
    db->execute("CREATE TABLE TESTE_BLOQUEIO (CODPRO INTEGER)");
    db->execute("CREATE EXCEPTION E_TESTE_BLOQUEIO 'linha recusada'");
    db->execute("CREATE TRIGGER TR_TESTE_BLOQUEIO FOR ZABROS BEFORE INSERT AS BEGIN "
                "IF (EXISTS(SELECT 1 FROM TESTE_BLOQUEIO B WHERE B.CODPRO = NEW.CODPRO)) THEN "
                "EXCEPTION E_TESTE_BLOQUEIO; END");
    db->execute("INSERT INTO TESTE_BLOQUEIO (CODPRO) VALUES (3)");
    // A trigger works with the rights of the login that fires it, too.
    db->execute("GRANT SELECT ON TESTE_BLOQUEIO TO " + kOperatorUser);
    db->execute("GRANT USAGE ON EXCEPTION E_TESTE_BLOQUEIO TO " + kOperatorUser);
    // The three tables that a posting changes, read in full. Comparing the packets finds any
    // difference, such as a stock that was lowered and not put back.
    const auto snapshot = [&] {
        return std::vector<DataPacket>{rows("SELECT * FROM PRODUTOS ORDER BY CODIGO"), rows("SELECT * FROM ENTRADAS"),
                                       rows("SELECT * FROM ZABROS")};
    };
    const auto before = snapshot();

    enterEntry(QStringLiteral("100"), QStringLiteral("1"));
    addLine(QStringLiteral("1"), QStringLiteral("1"));
    addLine(QStringLiteral("2"), QStringLiteral("1"));
    // The refused product comes last, so products 1 and 2 have been dealt with when the error
    // arrives. Their changes have to be undone along with the rest.
    addLine(QStringLiteral("3"), QStringLiteral("1"));
    dialogs.boxes.clear();
    QTest::mouseClick(window->BtLancar2, Qt::LeftButton);
    settle();

    EXPECT_EQ(snapshot(), before);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_NE(dialogs.boxes[0].text.find("linha recusada"), std::string::npos) << dialogs.boxes[0].text;
    EXPECT_NE(logText().find("linha recusada"), std::string::npos);
    // The buttons keep their state after a failure and the list is untouched, so the operator can
    // press again once the cause is gone.
    EXPECT_TRUE(window->BtLancar2->isEnabled());
    EXPECT_TRUE(window->BtExcluir2->isEnabled());
    EXPECT_EQ(window->Qry_IncluirSaida.transaction(), &window->Tr_IncluirSaida);
    EXPECT_FALSE(window->Tr_Baixa.active());

    // Once the database takes it, pressing again posts everything exactly once.
    db->execute("DELETE FROM TESTE_BLOQUEIO");
    dialogs.boxes.clear();
    QTest::mouseClick(window->BtLancar2, Qt::LeftButton);
    settle();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Entradas lançadas com sucesso."});
    // Three exits, one entry and a stock of 5 + 1 = 6. If anything of the first attempt had
    // stayed, there would be more records or a stock of 7.
    EXPECT_EQ(rows("SELECT * FROM ZABROS").rows.size(), 3u);
    EXPECT_EQ(rows("SELECT * FROM ENTRADAS").rows.size(), 1u);
    EXPECT_EQ(rows("SELECT ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO = 100").rows.at(0).at(0).toInt32(), 6);
}

TEST_F(WorkstationDbTest, ListEmptiedByDeletionsPostsNothing)
{
    enterEntry(QStringLiteral("100"), QStringLiteral("3"));
    addLine(QStringLiteral("1"), QStringLiteral("1"));
    QTest::mouseClick(window->BtExcluir2, Qt::LeftButton);
    settle();
    ASSERT_EQ(window->CS_Produtos.recordCount(), 0);
    // The state is noted and compared afterwards, so the test says only that the refused posting
    // changes nothing, not which state is the proper one.
    const bool postEnabled = window->BtLancar2->isEnabled();
    const bool deleteEnabled = window->BtExcluir2->isEnabled();
    dialogs.boxes.clear();
    QTest::mouseClick(window->BtLancar2, Qt::LeftButton);
    settle();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "information");
    EXPECT_EQ(dialogs.boxes[0].text, "Nenhum item para lançar.");
    EXPECT_EQ(window->BtLancar2->isEnabled(), postEnabled);
    EXPECT_EQ(window->BtExcluir2->isEnabled(), deleteEnabled);
    EXPECT_TRUE(rows("SELECT * FROM ENTRADAS").rows.empty());
    // Nothing may be written when there are no components, the entry of the assembled product
    // included: its stock stays 5 and does not become 8.
    EXPECT_TRUE(rows("SELECT * FROM MONTAGENS").rows.empty());
    EXPECT_EQ(rows("SELECT ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO = 100").rows.at(0).at(0).toInt32(), 5);
}

TEST_F(WorkstationDbTest, EntryTextThatIsNoNumberWritesNothing)
{
    enterEntry(QStringLiteral("100"), QStringLiteral("1"));
    addLine(QStringLiteral("1"), QStringLiteral("1"));
    // Written into the box while the focus is elsewhere, so the check on leaving it does not run.
    // The posting has to convert the text itself, and it must fail before anything is written and
    // leave no transaction open.
    window->EQtdEntrada->setText(QStringLiteral("um"));
    dialogs.boxes.clear();
    QTest::mouseClick(window->BtLancar2, Qt::LeftButton);
    settle();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text.rfind("'um' is not a valid integer value", 0), 0u);
    EXPECT_TRUE(rows("SELECT * FROM ENTRADAS").rows.empty());
    EXPECT_TRUE(window->BtLancar2->isEnabled());
    EXPECT_FALSE(window->Tr_Baixa.active());
}

TEST_F(WorkstationDbTest, NextAssemblyAfterAPostingStartsAfresh)
{
    enterEntry(QStringLiteral("100"), QStringLiteral("1"));
    addLine(QStringLiteral("1"), QStringLiteral("2"));
    addLine(QStringLiteral("2"), QStringLiteral("3"));
    QTest::mouseClick(window->BtLancar2, Qt::LeftButton);
    settle();
    ASSERT_EQ(dialogs.boxes.back().text, "Entradas lançadas com sucesso.");
    EXPECT_EQ(window->CS_Produtos.recordCount(), 2) << "the posted lines stay for printing";

    // The same product again: its stock is now 8, and the posted line no longer counts.
    addLine(QStringLiteral("1"), QStringLiteral("8"));
    EXPECT_EQ(window->CS_Produtos.recordCount(), 1);
    EXPECT_EQ(utf8(window->LQtd->text()), "Qtd. de Itens: 1");
    EXPECT_EQ(utf8(window->LT1->text()), "200,00");
    QTest::mouseClick(window->BtLancar2, Qt::LeftButton);
    settle();

    const DataPacket exits = rows("SELECT CODPRO, QUANT FROM ZABROS ORDER BY ID");
    ASSERT_EQ(exits.rows.size(), 3u);
    // The third exit by ID is the new line. A total of three shows that the two lines already
    // posted were not written a second time.
    EXPECT_EQ(exits.rows[2][0].toInt32(), 1);
    EXPECT_EQ(exits.rows[2][1].toInt32(), 8);
    EXPECT_EQ(rows("SELECT * FROM ENTRADAS").rows.size(), 2u);
    const DataPacket stock = rows("SELECT CODIGO, ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO IN (1, 2, 100) ORDER BY CODIGO");
    EXPECT_EQ(stock.rows[0][1].toInt32(), 0);  // 10 - 2 - 8
    EXPECT_EQ(stock.rows[1][1].toInt32(), 17); // 20 - 3, once
    EXPECT_EQ(stock.rows[2][1].toInt32(), 7);  // 5 + 1 + 1
}

TEST_F(WorkstationDbTest, PrintingCopiesTheScreenAndLeavesTheLastLineCurrent)
{
    QTemporaryDir pdfDir;
    int shown = 0;
    // Takes the place of showing the report. It writes the PDF while the report is alive, and the
    // count proves that each click got this far.
    window->showReport = [&](TQrZabros &report) {
        ++shown;
        report.printToPdf(pdfDir.filePath(QStringLiteral("zabros.pdf")));
    };
    struct Case {
        const char *company;
        bool recomputes;
    };
    for (const Case &c : {Case{"ZORVAN S.A.", true}, Case{"zorvan s.a.", false}}) {
        setCompany(c.company);
        // Only the first round fills the list; the second prints the same lines under the other
        // company name. The 9 is written over the confirmed 2 without Enter, to show that the
        // report takes the box as it stands.
        if (window->CS_Produtos.isEmpty()) {
            enterEntry(QStringLiteral("100"), QStringLiteral("2"));
            addLine(QStringLiteral("1"), QStringLiteral("1"));
            addLine(QStringLiteral("2"), QStringLiteral("1"));
            window->EQtdEntrada->setText(QStringLiteral("9"));
            window->LLancado->setText(QStringLiteral("Lançado: sysdba"));
        }
        window->CS_Produtos.first();
        // A marker that any new calculation would replace. For the first company the totals are
        // computed before printing, giving 300,00. For the second the report prints what the label
        // says, even this text.
        window->LT1->setText(QStringLiteral("stale"));
        QTest::mouseClick(window->BtImprimir, Qt::LeftButton);
        settle();
        EXPECT_EQ(utf8(window->LT1->text()), c.recomputes ? "300,00" : "stale") << c.company;
        EXPECT_EQ(utf8(window->QrZabros->textElement(QStringLiteral("QrT1"))->text()), utf8(window->LT1->text()));
        EXPECT_EQ(window->CS_Produtos.recNo(), 2) << c.company;
    }
    EXPECT_EQ(shown, 2);
    // Reads the report of the last round by element name. The totals were not computed in that
    // round, but the labels other than LT1 still hold the figures of the first: 25 over 300 is
    // 8,33.
    const auto text = [&](const char *name) {
        return utf8(window->QrZabros->textElement(QString::fromLatin1(name))->text());
    };
    EXPECT_EQ(text("QrCodigo"), "100");
    EXPECT_EQ(text("QrQuant"), "9") << "typed but never confirmed, printed as typed";
    EXPECT_EQ(text("QrProduto"), "KIT FABR MONT AZ");
    EXPECT_EQ(text("QrLancado"), "Lançado: sysdba");
    EXPECT_EQ(text("QrData"), "Data:");
    EXPECT_EQ(text("QrT2"), "25,0000");
    EXPECT_EQ(text("QrP2"), "8,33");
    EXPECT_TRUE(QFileInfo::exists(pdfDir.filePath(QStringLiteral("zabros.pdf"))));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(WorkstationDbTest, NullColumnFromTheDatabaseIsTranslated)
{
    TKavuIBQuery &q = window->Qry_IncluirSaida;
    guarded([&] {
        window->Tr_IncluirSaida.StartTransaction();
        q.close();
        q.params()[0].setAsDateTime(DateTime::today());
        q.params()[1].setAsInteger(1);
        // The type is set before the value is cleared, because a null by itself does not tell the
        // query what kind of parameter it is. This is the description, the column the server then
        // names in its message.
        q.params()[2].setDataType(FieldType::String);
        q.params()[2].clear();
        q.params()[3].setAsInteger(1);
        q.params()[4].setAsFloat(0);
        q.params()[5].setAsString("ADM");
        q.params()[6].setAsInteger(100);
        q.params()[7].setAsInteger(1);
        q.ExecSQL();
    });
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "error");
    // The server gives table and column in quotes and the sentence repeats them as they came,
    // while the bare NOME of the earlier test shows the other form.
    EXPECT_EQ(dialogs.boxes[0].text, "O campo \"ZABROS\".\"DESCRICAO\" não pode ficar nulo.");
    EXPECT_FALSE(logExists());
}

TEST_F(WorkstationDbTest, DeadlockReconnectsAndTellsTheOperator)
{
    // The window's transaction takes its snapshot, another attachment then
    // changes the same row and commits: the window's update conflicts.
    window->Tr_Entrada.setActive(false);
    // A new transaction has to begin before the other connection makes its change. Begun after it,
    // the transaction would see stock 50 from the start, and there would be no conflict.
    window->Tr_Entrada.StartTransaction();
    window->Qry_Entrada.close();
    db->execute("UPDATE PRODUTOS SET ESTOQUE_ATUAL = 50 WHERE CODIGO = 100");
    // The number changes with each new attachment. Comparing it shows that the window really
    // reconnected, which connected() cannot tell, since it is true both before and after.
    const auto generation = window->AIBQuor.attachmentGeneration();

    focus(window->ECodEntrada, Qt::OtherFocusReason);
    guarded([&] {
        TKavuIBQuery &q = window->Qry_Entrada;
        q.params()[0].setAsInteger(1);
        q.params()[1].setAsInteger(1);
        q.params()[2].setAsDateTime(DateTime::today());
        // The last parameter selects product 100, the row that the other connection has just
        // changed and committed; an update of another product would meet no conflict.
        q.params()[3].setAsInteger(100);
        q.ExecSQL();
    });
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"A operação foi interrompida por outro usuário. Repita a operação."});
    EXPECT_TRUE(window->AIBQuor.connected());
    EXPECT_NE(window->AIBQuor.attachmentGeneration(), generation) << "a new attachment";
    EXPECT_FALSE(logExists());

    // The new attachment works.
    dialogs.boxes.clear();
    // A lookup runs on the new attachment and leads on to the quantity, so the queries and
    // transactions are usable again without reopening the window.
    enterText(window->ECodEntrada, QStringLiteral("100"));
    EXPECT_EQ(focusName(), "EQtdEntrada");
    EXPECT_TRUE(dialogs.boxes.empty());
}

} // namespace
} // namespace zabros::test
