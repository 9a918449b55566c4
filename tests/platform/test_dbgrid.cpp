/*
 * Drives a grid bound to a three-line data set with simulated keys and clicks, and checks both
 * sides of the link: current row against cursor, edited cell against stored value. Typed text
 * stays in the cell editor until Return or a move to another row commits it; the commit writes the
 * field and runs its change handler, and a key handler or a post follows. The handlers write to
 * one event list, which lets a test compare their order, and exceptions are collected by the guard
 * through which the grid runs work. Keys go to whichever widget has the focus, so the fixture has
 * to end with an active, focused window.
 */
#include "platform/DBGrid.h"
#include "platform/DataSet.h"
#include "platform/Error.h"
#include "platform/Field.h"
#include "platform/RegionalFormats.h"
#include "support/PinnedFormats.h"
#include "support/TextPaintRecorder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace zabros::test {
namespace {

/// A grid over a small list of three lines, shown and focused.
class GridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegionalFormats::setCurrent(brazilianFormats());
        ds.addField("Codigo", FieldType::Integer).setDisplayLabel("Código");
        ds.addField("Nome", FieldType::String, 20).setDisplayLabel("Produtos");
        Field &pedido = ds.addField("Pedido", FieldType::Float);
        pedido.setDisplayLabel("Ped.");
        pedido.setDisplayFormat(kMoneyFormat);
        // Hidden fields take no grid column. As this one comes last, columns 0 to 2 still match
        // the first three fields.
        ds.addField("Hidden", FieldType::String, 5).setVisible(false);
        ds.createDataSet();
        for (int i = 1; i <= 3; ++i) {
            ds.append();
            ds.fieldByName("Codigo").setAsInteger(i);
            ds.fieldByName("Nome").setAsString("item " + std::to_string(i));
            ds.fieldByName("Pedido").setAsFloat(1000.5 * i);
            ds.post();
        }
        // The handlers are attached after the lines are filled, so the event list starts empty in
        // each test.
        pedido.onChange = [this](Field &f) { events.push_back("change:" + f.asString()); };
        ds.afterPost = [this](DataSet &) { events.push_back("post"); };

        grid = std::make_unique<DBGrid>();
        grid->setDataSet(&ds);
        grid->setColumnReadOnly(0, true);
        // Leaves Pedido, column 2, as the only column that can be edited.
        grid->setColumnReadOnly(1, true);
        // Returning false tells the grid that the work failed, and the step that would follow it
        // is then left out, such as the key handler after a write that threw.
        grid->guard = [this](const std::function<void()> &fn) {
            try {
                fn();
                return true;
            } catch (const std::exception &e) {
                errors.push_back(e.what());
                return false;
            }
        };
        grid->onKeyDown = [this](int key) {
            if (key == 13) {
                events.push_back("enter");
                // Writing the cell is what puts the data set into Edit, so Return on an untouched
                // cell has nothing to post.
                if (ds.state() == DataSetState::Edit)
                    ds.post();
            }
        };
        grid->resize(400, 200);
        grid->show();
        QApplication::setActiveWindow(grid.get());
        // Without an active window there is no focus widget to receive the keys. A fatal failure
        // here also keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(grid.get()));
        grid->setFocus();
    }

    // The grid refers to the data set, and its handlers to the two lists declared after it.
    // Destroying it here, before any member goes, means that nothing it calls on the way out is
    // already gone.
    void TearDown() override { grid.reset(); }

    QModelIndex cell(int row, int column) const { return grid->model()->index(row, column); }

    // Looks up the focus widget again for each key, because the first goes to the grid and the
    // rest to the editor it opened. The keys are sent as Latin-1, so the text must stay within
    // that set.
    void typeIntoCell(int row, int column, const QString &text)
    {
        grid->setCurrentIndex(cell(row, column));
        // The first key opens the cell editor, which then has the focus.
        for (const QChar ch : text)
            QTest::keyClick(QApplication::focusWidget(), ch.toLatin1());
    }

    // Gives null unless a line edit has the focus, so tests assert on it before reading its text;
    // null means that no cell is being edited.
    QLineEdit *editor() const { return qobject_cast<QLineEdit *>(QApplication::focusWidget()); }

    DataSet ds{"Lista"};
    std::unique_ptr<DBGrid> grid;
    std::vector<std::string> events;
    std::vector<std::string> errors;
};

TEST_F(GridTest, ColumnsShowVisibleFieldsWithLabelsAndFormats)
{
    ASSERT_EQ(grid->model()->columnCount(), 3);
    EXPECT_EQ(grid->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Código"));
    EXPECT_EQ(grid->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Ped."));
    EXPECT_EQ(grid->model()->rowCount(), 3);
    // The third line holds 1000.5 * 3, which is 3001.5, shown with a thousand separator and two
    // decimals.
    EXPECT_EQ(cell(2, 2).data().toString(), QStringLiteral("3.001,50"));
    EXPECT_EQ(cell(0, 1).data().toString(), QStringLiteral("item 1"));
    const auto align = [&](int c) { return Qt::Alignment(cell(0, c).data(Qt::TextAlignmentRole).toInt()); };
    EXPECT_TRUE(align(0) & Qt::AlignRight);
    EXPECT_TRUE(align(1) & Qt::AlignLeft);
    EXPECT_TRUE(align(2) & Qt::AlignRight);
    EXPECT_FALSE(cell(0, 0).flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(cell(0, 2).flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(grid->verticalHeader()->isVisible());
    EXPECT_FALSE(grid->tabKeyNavigation());
    EXPECT_EQ(grid->defaultColumnWidth(), grid->columnWidth(2));
}

// A cell narrower than its text shows a figure whole, condensed, and a word
// up to an ellipsis; either way nothing is drawn past the cell's edges. A
// text that fits is drawn at its own width.
TEST_F(GridTest, CellsFitTheirTextsInsteadOfCuttingThem)
{
    // The last member picks the rule: figures must appear whole even in 5 pixels, while a word in
    // 30 pixels must be cut cleanly.
    struct Case {
        int column;
        int width;
        bool whole;
    };
    for (const Case &c : {Case{2, 30, true}, Case{0, 5, true}, Case{1, 30, false}, Case{2, 120, true},
                          Case{1, 120, true}}) {
        grid->setColumnWidth(c.column, c.width);
        const QModelIndex index = cell(2, c.column);
        // visualRect answers in viewport coordinates; adding the viewport's position makes them
        // grid coordinates, to match texts recorded from the grid as a whole.
        const QRectF box = QRectF(grid->visualRect(index).translated(grid->viewport()->pos()));
        const std::vector<DrawnText> texts = drawnIn(*grid);
        const QString shown = textWithin(texts, box);
        const QString whole = index.data().toString();
        EXPECT_TRUE(drawnInside(texts, box)) << c.column << " at " << c.width;
        if (c.whole) {
            EXPECT_EQ(shown, whole) << c.column << " at " << c.width;
        } else {
            expectCutCleanly(shown, whole, "a word in a narrow cell");
        }
        // At 120 pixels the text has room. The checks above would also accept a text condensed
        // without need, so here its drawn width must equal its natural width to within a pixel.
        if (c.width > 100) {
            for (const DrawnText &t : texts) {
                if (reachesInto(t, box)) {
                    EXPECT_NEAR(t.box.width(), grid->fontMetrics().horizontalAdvance(whole), 1.0) << c.column;
                }
            }
        }
    }
}

TEST_F(GridTest, CursorAndCurrentRowFollowEachOther)
{
    // Record numbers count from 1 and grid rows from 0, so record 2 is row 1. The link is then
    // tried from the grid's side, by index and by key.
    ds.setRecNo(2);
    EXPECT_EQ(grid->currentIndex().row(), 1);
    grid->setCurrentIndex(cell(2, 0));
    EXPECT_EQ(ds.recNo(), 3);
    QTest::keyClick(grid.get(), Qt::Key_Up);
    EXPECT_EQ(ds.recNo(), 2);
}

TEST_F(GridTest, EnterWritesTheCellThenRunsTheKeyHandler)
{
    typeIntoCell(1, 2, QStringLiteral("12,5"));
    ASSERT_NE(editor(), nullptr) << "typing opens the cell editor";
    // The key that opened the editor must not be lost, so the text holds the first character as
    // well.
    EXPECT_EQ(editor()->text(), QStringLiteral("12,5"));
    EXPECT_EQ(ds.state(), DataSetState::Browse) << "nothing is written before the editor commits";

    QTest::keyClick(editor(), Qt::Key_Return);
    // The commit stores the value and triggers the change, then the key handler runs, and the post
    // comes from that handler. In another order the handler would post the line without the typed
    // value.
    EXPECT_EQ(events, (std::vector<std::string>{"change:12,5", "enter", "post"}));
    EXPECT_EQ(ds.state(), DataSetState::Browse);
    EXPECT_EQ(ds.recNo(), 2);
    EXPECT_DOUBLE_EQ(ds.fieldByName("Pedido").asFloat(), 12.5);
    EXPECT_TRUE(errors.empty());
}

TEST_F(GridTest, MovingToAnotherRowPostsTheEditedLine)
{
    typeIntoCell(0, 2, QStringLiteral("7"));
    ASSERT_NE(editor(), nullptr);
    // No Return is pressed, so there is no "enter": clicking a cell in another row commits the
    // editor, and leaving the edited line posts it.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell(1, 2)).center());
    EXPECT_EQ(events, (std::vector<std::string>{"change:7", "post"}));
    EXPECT_EQ(ds.state(), DataSetState::Browse);
    EXPECT_EQ(ds.recNo(), 2);
    EXPECT_EQ(grid->currentIndex().row(), 1);
    // The click left the cursor on record 2, so it goes back to read what was stored in the first
    // line.
    ds.setRecNo(1);
    EXPECT_DOUBLE_EQ(ds.fieldByName("Pedido").asFloat(), 7);
}

TEST_F(GridTest, EmptiedCellLeavesTheFieldNull)
{
    grid->setCurrentIndex(cell(0, 2));
    // F2 opens the editor without typing a character, which would have replaced the value. The
    // text is 1000,5 and not the displayed 1.000,50, since a thousand separator would be refused
    // when the text is read back.
    QTest::keyClick(grid.get(), Qt::Key_F2);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), QStringLiteral("1000,5")) << "the editor starts from the plain value";
    // An emptied editor has to store null; a zero would be a real value.
    editor()->clear();
    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_EQ(ds.state(), DataSetState::Browse);
    EXPECT_TRUE(ds.fieldByName("Pedido").isNull());
}

TEST_F(GridTest, TextThatIsNoNumberGoesToTheGuard)
{
    // The dot is a thousand separator here and is not accepted in typed numbers, even where it
    // stands in the right place.
    typeIntoCell(0, 2, QStringLiteral("1.000,5"));
    QTest::keyClick(editor(), Qt::Key_Return);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "'1.000,5' is not a valid floating point value");
    EXPECT_EQ(std::find(events.begin(), events.end(), "enter"), events.end())
        << "a failed write stops before the key handler";
}

TEST_F(GridTest, CharacterHandlerReplacesTypedTextInCellEditor)
{
    // The handler receives the typed text by reference, and what it leaves there is what reaches
    // the editor.
    grid->onKeyPress = [](QString &text) { text = text.toUpper(); };
    grid->setColumnReadOnly(1, false);
    typeIntoCell(0, 1, QStringLiteral("ab"));
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), QStringLiteral("AB"));

    // Clearing the text swallows the key: of x, y, x only the y arrives, and it is appended to the
    // AB already there.
    grid->onKeyPress = [](QString &text) {
        if (text == QStringLiteral("x"))
            text.clear();
    };
    for (const char ch : {'x', 'y', 'x'})
        QTest::keyClick(editor(), ch);
    EXPECT_EQ(editor()->text(), QStringLiteral("ABy"));
}

TEST_F(GridTest, HighlightOnlyWhileFocused)
{
    std::vector<std::pair<int, bool>> seen;
    // Records the arguments and answers with a colour, so a test can check both what the grid
    // asked and what it did with the reply.
    grid->setCellParamsHandler([&](int recNo, const Field &, bool highlight, QColor &bg, QColor &) {
        seen.emplace_back(recNo, highlight);
        bg = highlight ? QColor(Qt::blue) : QColor(Qt::white);
    });
    grid->setCurrentIndex(cell(1, 0));
    QColor bg;
    QColor fg;
    grid->cellColors(1, 0, bg, fg);
    EXPECT_EQ(bg, QColor(Qt::blue));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(2, true));
    // Same row, other column: the highlight belongs to the current cell and not to its whole line.
    grid->cellColors(1, 1, bg, fg);
    EXPECT_EQ(bg, QColor(Qt::white));

    // The current cell has not changed, so losing the focus is the only reason for the highlight
    // to go.
    grid->clearFocus();
    grid->cellColors(1, 0, bg, fg);
    EXPECT_EQ(bg, QColor(Qt::white));
    EXPECT_EQ(seen.back(), std::make_pair(2, false));

    ds.append();
    // Row 3 is the pending line shown after the three stored ones.
    grid->cellColors(3, 0, bg, fg);
    EXPECT_EQ(seen.back().first, -1) << "a line being added has no record number";
    ds.cancel();
}

TEST_F(GridTest, CtrlDeleteRunsTheOwnersDeleteCommandWhileThereIsALine)
{
    // Without an owner's command the line goes at once.
    grid->setCurrentIndex(cell(1, 0));
    QTest::keyClick(grid.get(), Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(ds.recordCount(), 2);

    int asked = 0;
    // Once a command is set, the grid leaves the deletion to it. If both deleted, one key press
    // would remove two lines.
    grid->onDeleteLine = [&] {
        ++asked;
        ds.deleteRecord();
    };
    // The current cell is not set again between presses, so after each delete the grid must still
    // have a usable current line for the next one.
    for (int remaining : {1, 0}) {
        QTest::keyClick(grid.get(), Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(ds.recordCount(), remaining);
    }
    EXPECT_EQ(asked, 2);
    // An empty list has no line to delete: nothing is asked, nothing fails.
    QTest::keyClick(grid.get(), Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(errors.empty());

    // Delete without Ctrl is not the command.
    ds.append();
    ds.fieldByName("Codigo").setAsInteger(9);
    ds.post();
    QTest::keyClick(grid.get(), Qt::Key_Delete);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(ds.recordCount(), 1);

    // What the command raises goes to the guard.
    grid->onDeleteLine = [] { throw Error("recusado"); };
    QTest::keyClick(grid.get(), Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(errors, std::vector<std::string>{"recusado"});
}

TEST_F(GridTest, StyleGridTitlesColoursTheTitleRow)
{
    StyleGridTitles(*grid);
    EXPECT_EQ(grid->titleBackground(), QColor(0x56, 0x7D, 0xB0));
    EXPECT_EQ(grid->titleTextColor(), QColor(Qt::white));
    EXPECT_TRUE(grid->titleBold());
    // The style sheet writes the colour in lower-case hexadecimal, and the search is case
    // sensitive.
    EXPECT_TRUE(grid->horizontalHeader()->styleSheet().contains(QStringLiteral("#567db0")));
}

// The number is compared only when the text is marked valid; in refused cases it is a filler.
struct FloatTextCase {
    const char *text;
    bool valid;
    double value;
};

class RegionalTextToFloatTest : public ::testing::TestWithParam<FloatTextCase>
{
};

TEST_P(RegionalTextToFloatTest, ConvertsWithTheRegionalDecimalSeparator)
{
    // This suite does not use the grid fixture, so it sets the separators itself and does not
    // depend on which test ran before.
    RegionalFormats::setCurrent(brazilianFormats());
    const FloatTextCase &c = GetParam();
    if (c.valid)
        EXPECT_DOUBLE_EQ(regionalTextToFloat(c.text), c.value);
    else
        EXPECT_THROW(regionalTextToFloat(c.text), ConvertError);
}

INSTANTIATE_TEST_SUITE_P(Texts, RegionalTextToFloatTest,
                         ::testing::Values(FloatTextCase{"300", true, 300}, FloatTextCase{"12,5", true, 12.5},
                                           FloatTextCase{"-0,25", true, -0.25}, FloatTextCase{"1e3", true, 1000},
                                           FloatTextCase{"1.5", false, 0}, FloatTextCase{"1.000,5", false, 0},
                                           FloatTextCase{"ABC", false, 0}, FloatTextCase{",", false, 0},
                                           FloatTextCase{"12,5,1", false, 0}, FloatTextCase{" 1", false, 0}));

} // namespace
} // namespace zabros::test
