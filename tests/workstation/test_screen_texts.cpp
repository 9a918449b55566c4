// The workstation as the operator reads it: figures shown whole whatever
// their size, descriptions that end cleanly where their box ends, and one
// regional format for every figure from the first paint on.
#include "WindowDriver.h"

#include "support/TestDatabase.h"
#include "support/TextPaintRecorder.h"

#include <QHeaderView>
#include <QImage>
#include <QLabel>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace zabros::test {
namespace {

/// The window on a database whose one component costs millions and has a
/// description longer than every box it is shown in.
class ScreenTextsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The formats are pinned before the window is built, because its constructor already
        // writes figures into the panel's labels.
        pinRegionalFormats();
        db = std::make_unique<TestDatabase>();
        db->execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                    "VALUES (100, 5, 'KIT', 'FABR', 'MONT', 'AZ')");
        // Component 7 has long name, maker and type texts, so the description put together from
        // them outgrows both the label and the grid cell.
        db->execute("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) VALUES "
                    "(7, 50, 'DISCO DE FREIO VENTILADO DIANT', 'FREMAX COMPONENTES AUTOMOTIVOS', "
                    "'FIXAÇÃO POR PARAFUSO SEXTAVADO', 'AZL')");
        // One unit costs 9.876.543,21 with 10 percent IPI; the panel's expected figures follow
        // from these two values.
        db->execute("INSERT INTO CALCULO (CODIGO, PEDIDO, IPI, VLR_FINANCEIRO, FINANCEIRO, FRETE, ICM_ENTRADA) "
                    "VALUES (7, 9876543.21, 10, 5, 5, 2, 12)");
        db->execute("INSERT INTO DADOS_EMPRESA (NOME_RAZAO) VALUES ('COMERCIAL EXEMPLO LTDA')");
        window = std::make_unique<TFormPrincipal>();
        openAs(*window, db->path(), db->user(), db->password());
        // A fixed size gives labels and grid columns the same room on each run, and whether a text
        // fits depends on that room.
        window->resize(861, 564);
        showAndActivate(*window);
    }

    void TearDown() override
    {
        // The window goes first, since it is still connected to the database that the next line
        // destroys.
        window.reset();
        db.reset();
    }

    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<TFormPrincipal> window;
    // Built with the fixture, before SetUp runs, so a message raised while the window opens is
    // recorded too.
    RecordingDialogs boxes;
};

TEST_F(ScreenTextsTest, FiguresOfMillionsShowWholeInTheGridAndThePanel)
{
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
    addLine(*window, QStringLiteral("7"), QStringLiteral("1"));
    // The same component goes in a second time: 2 x 9.876.543,21 gives the 19.753.086,42 expected
    // in LT1.
    addLine(*window, QStringLiteral("7"), QStringLiteral("1"));
    ASSERT_TRUE(boxes.boxes.empty()) << boxTexts(boxes);

    // The panel: 19.753.086,42 and the four figures, each in its box.
    EXPECT_EQ(window->LT1->text().toStdString(), "19.753.086,42");
    // Ten percent of 19.753.086,42 is 1.975.308,642, shown here with four decimals.
    EXPECT_EQ(window->LT2->text().toStdString(), "1.975.308,6420");
    for (QLabel *l : {window->LT1, window->LT2, window->LT3, window->LT4, window->LT5, window->LP1,
                      window->LP2, window->LP3, window->LP4, window->LP5}) {
        const std::vector<DrawnText> texts = drawnIn(*l);
        const QRectF box(QPointF(0, 0), QSizeF(l->size()));
        // Both checks are needed: the first fails when a figure is shortened to fit, the second
        // when it is painted whole but runs over the edge.
        EXPECT_EQ(textWithin(texts, box), l->text()) << l->objectName().toStdString();
        EXPECT_TRUE(drawnInside(texts, box)) << l->objectName().toStdString();
    }

    // The grid: every figure of a line whole inside its cell.
    DBGrid &grid = *window->Grade;
    const std::vector<DrawnText> texts = drawnIn(grid);
    // visualRect answers in viewport coordinates while the recording covers the whole grid, so
    // each cell is shifted by the viewport's position before comparing.
    const QPoint viewport = grid.viewport()->pos();
    for (int column = 0; column < grid.columnCount(); ++column) {
        // The description is meant to be cut, so it cannot pass a test for whole text; the next
        // test covers it.
        if (grid.columnField(column) == window->CS_ProdutosNome)
            continue;
        const QModelIndex cell = grid.model()->index(0, column);
        const QRectF box = QRectF(grid.visualRect(cell).translated(viewport));
        const QString shown = cell.data().toString();
        EXPECT_EQ(textWithin(texts, box), shown) << "column " << column;
        EXPECT_TRUE(drawnInside(texts, box)) << "column " << column << " " << shown.toStdString();
    }
}

TEST_F(ScreenTextsTest, LongDescriptionsEndInAnEllipsisInsideTheirBoxes)
{
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
    enterText(window->ECodigo, QStringLiteral("7"));
    // Focus on the quantity shows that the code was accepted and LNome2 now holds the component's
    // description.
    ASSERT_EQ(focusName(), "EQuantidade");
    const QString description = window->LNome2->text();
    // The type text must be part of the description, or it might be short enough to fit and the
    // cut would go untested.
    ASSERT_TRUE(description.contains(QStringLiteral("FIXAÇÃO"))) << description.toStdString();
    {
        const std::vector<DrawnText> texts = drawnIn(*window->LNome2);
        const QRectF box(QPointF(0, 0), QSizeF(window->LNome2->size()));
        EXPECT_TRUE(drawnInside(texts, box));
        expectCutCleanly(textWithin(texts, box), description, "LNome2");
    }
    // Entering the quantity completes the line, which gives the grid the row 0 read below.
    enterText(window->EQuantidade, QStringLiteral("1"));
    ASSERT_TRUE(boxes.boxes.empty()) << boxTexts(boxes);

    DBGrid &grid = *window->Grade;
    // Stays -1 when no column shows the field, and the assertion then stops the test before a cell
    // is looked up.
    int nome = -1;
    for (int column = 0; column < grid.columnCount(); ++column)
        if (grid.columnField(column) == window->CS_ProdutosNome)
            nome = column;
    ASSERT_GE(nome, 0);
    const QModelIndex cell = grid.model()->index(0, nome);
    const QRectF box = QRectF(grid.visualRect(cell).translated(grid.viewport()->pos()));
    const std::vector<DrawnText> texts = drawnIn(grid);
    EXPECT_TRUE(drawnInside(texts, box));
    // The model keeps the full description, so it serves as the reference for the shortened text
    // that was painted.
    expectCutCleanly(textWithin(texts, box), cell.data().toString(), "the grid's Produtos cell");
}

/// The colours `widget` paints at the right end of what it draws in `box`
/// (its last tenth, where an ellipsis goes) other than `background`.
std::vector<QColor> coloursAtTheEnd(QWidget &widget, const QRect &box, const QColor &background)
{
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(background);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int right = box.left();
    for (int x = box.left(); x <= box.right(); ++x)
        for (int y = box.top(); y <= box.bottom(); ++y)
            if (image.pixelColor(x, y) != background)
                right = x;
    std::vector<QColor> colours;
    for (int x = right - box.width() / 10; x <= right; ++x)
        for (int y = box.top(); y <= box.bottom(); ++y)
            if (image.pixelColor(x, y) != background)
                colours.push_back(image.pixelColor(x, y));
    return colours;
}

// A description shortened with an ellipsis is painted to its end, the
// ellipsis too, in its own colour: red beside the component code, the
// grid's text colour in its cell.
TEST_F(ScreenTextsTest, AnEllipsisKeepsTheColourOfItsDescription)
{
    enterEntry(*window, QStringLiteral("100"), QStringLiteral("1"));
    enterText(window->ECodigo, QStringLiteral("7"));
    const QColor white(Qt::white);
    const std::vector<QColor> label = coloursAtTheEnd(*window->LNome2, window->LNome2->rect(), white);
    ASSERT_FALSE(label.empty());
    int inked = 0;
    for (const QColor &c : label) {
        // Where there is ink (green and blue well below white), red stays
        // full: a black or grey ellipsis would take the red away too.
        if (std::min(c.green(), c.blue()) > 155)
            continue;
        ++inked;
        EXPECT_GT(c.red(), 200) << c.name().toStdString();
    }
    EXPECT_GT(inked, 0);

    enterText(window->EQuantidade, QStringLiteral("1"));
    focus(window->ECodigo);
    DBGrid &grid = *window->Grade;
    int nome = -1;
    for (int column = 0; column < grid.columnCount(); ++column)
        if (grid.columnField(column) == window->CS_ProdutosNome)
            nome = column;
    const QRect cell = grid.visualRect(grid.model()->index(0, nome)).translated(grid.viewport()->pos());
    QColor background, text;
    grid.cellColors(0, nome, background, text);
    const std::vector<QColor> inCell = coloursAtTheEnd(grid, cell.adjusted(1, 1, -1, -1), background);
    ASSERT_FALSE(inCell.empty());
    // Antialiased glyphs blend towards the background; the darkest is the text's own colour.
    const auto darkest = std::min_element(inCell.begin(), inCell.end(),
                                          [](const QColor &a, const QColor &b) { return a.value() < b.value(); });
    EXPECT_LE(std::abs(darkest->value() - text.value()), 40) << darkest->name().toStdString();
}

// The initial texts of the panel come from the same regional formats as the
// texts every recomputation writes, whatever the machine's locale is.
TEST(ScreenTexts, PanelStartsInTheRegionalFormatOfItsLaterFigures)
{
    // Differs from the Brazilian formats only in its swapped separators, so a label with a fixed
    // text would fail in one of the two rounds.
    RegionalFormats c = brazilianFormats();
    c.decimalSeparator = ".";
    c.thousandSeparator = ",";
    for (const RegionalFormats &f : {c, brazilianFormats()}) {
        // Declared before the window, so the formats are in force while the constructor runs and
        // until the window is gone.
        PinnedFormats pinned(f);
        TFormPrincipal window;
        const std::string zero = f.formatFloat(kMoneyFormat, 0.0);
        for (QLabel *l : {window.LT1, window.LT2, window.LT3, window.LT4, window.LT5, window.LP1, window.LP2,
                          window.LP3, window.LP4, window.LP5})
            EXPECT_EQ(l->text().toStdString(), zero) << l->objectName().toStdString() << " with '"
                                                     << f.decimalSeparator << "'";
        // Recomputing without any lines or database must write the same zero again; the first and
        // last labels stand for the panel.
        window.RecalcTotals();
        EXPECT_EQ(window.LT1->text().toStdString(), zero);
        EXPECT_EQ(window.LP5->text().toStdString(), zero);
    }
}

} // namespace
} // namespace zabros::test
