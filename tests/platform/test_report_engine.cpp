// The banded report engine, rendered for real to PDF and read back with
// poppler's tools.

#include "platform/DataSet.h"
#include "platform/Error.h"
#include "platform/FontMap.h"
#include "platform/RegionalFormats.h"
#include "platform/report/Report.h"
#include "platform/report/ReportBand.h"
#include "platform/report/ReportElement.h"
#include "support/PdfText.h"
#include "support/PinnedFormats.h"

#include <QApplication>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QScreen>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>

// Lets failures show texts rather than bytes.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace zabros::test {
namespace {

// Elements are placed relative to the printable area, while the PDF tools measure from the edge of
// the paper, so the tests add this margin to each expected position.
constexpr double kMarginMm = 10.0;
// Glyph bounding boxes differ from advance widths by the side bearings.
constexpr double kEdgeToleranceMm = 0.6;

// Printed dates follow the current formats, which belong to the whole process; the fixture pins
// them before each test so that one test's choice does not reach the next.
void pinRegionalFormats()
{
    RegionalFormats::setCurrent(brazilianFormats());
}

/// A report over a one-field dataset; every band is marked by a word of its
/// own and the footer prints the page number after "Folha:".
struct BandedReport {
    // Declared before the report, which is given a pointer to it: members are destroyed in reverse
    // order, so the report goes first and never outlives its data.
    DataSet data{"Linhas"};
    Report report{"Relatorio"};

    explicit BandedReport(qreal titleMm = 50, qreal detailMm = 10, qreal summaryMm = 20,
                          qreal footerMm = 10)
    {
        data.addField("Texto", FieldType::String, 40);
        data.createDataSet();
        report.setDataSet(&data);
        // A fixed clock keeps the printed issue time independent of when the test runs. A test
        // that needs another moment calls setClock again.
        report.setClock([] { return DateTime::fromParts({2024, 3, 5, 14, 7, 9, 0}); });
        title = report.addBand("Titulo", ReportBand::Kind::Title, titleMm);
        // The box has width 0 and still prints its word, because a text sizes itself to its
        // content unless setAutoSize(false) is called.
        title->add<ReportText>("MarcaTitulo", QRectF(0, 0, 0, 4.5), "TITULO");
        detail = report.addBand("Detalhe", ReportBand::Kind::Detail, detailMm);
        detail->add<ReportDataText>("Texto", QRectF(0, 0, 0, 4.5), data, "Texto");
        summary = report.addBand("Resumo", ReportBand::Kind::Summary, summaryMm);
        summary->add<ReportText>("MarcaResumo", QRectF(0, 0, 0, 4.5), "RESUMO");
        footer = report.addBand("Rodape", ReportBand::Kind::PageFooter, footerMm);
        footer->add<ReportSysData>("Pagina", QRectF(0, 0, 0, 4.5), ReportSysData::Kind::PageNumber,
                                   "Folha:");
    }

    // Writes R1, R2 and so on, so that a page's text tells which records landed on it. Numbering
    // starts at 1 on each call, so call it once per report to keep the numbers unique.
    void addRecords(int count)
    {
        for (int i = 1; i <= count; ++i) {
            data.append();
            data.fieldByName("Texto").setAsString("R" + std::to_string(i));
            data.post();
        }
    }

    // Set by the constructor, so that a test can add elements to a single band or change its frame
    // before printing.
    ReportBand *title = nullptr;
    ReportBand *detail = nullptr;
    ReportBand *summary = nullptr;
    ReportBand *footer = nullptr;
};

// Supplies a temporary folder for the PDFs and page images, removed when the fixture is destroyed.
// Tests that loop over cases reuse one file name, each print replacing the one before.
class ReportEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        pinRegionalFormats();
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

/// Record numbers printed on a page, in the order they appear.
std::vector<int> recordsOn(const QString &page)
{
    std::vector<int> records;
    // A word has to be "R" followed by digits and nothing else, so the marks "RESUMO" and "TITULO"
    // are never taken for records.
    static const QRegularExpression record(QStringLiteral("\\bR(\\d+)\\b"));
    for (auto it = record.globalMatch(page); it.hasNext();)
        records.push_back(it.next().captured(1).toInt());
    return records;
}

// Compares the whole word, case included, and looks at one page only, the first unless told
// otherwise. The result points into `words`, or is null when the page lacks the word.
const PdfWord *findWord(const std::vector<PdfWord> &words, const QString &text, int page = 1)
{
    for (const PdfWord &w : words) {
        if (w.page == page && w.text == text)
            return &w;
    }
    return nullptr;
}

struct PaginationCase {
    const char *what;
    int records;
    qreal titleMm;
    std::vector<int> recordsPerPage; ///< one entry per page
    int summaryPage;                 ///< 1-based
};

// A4 with 10 mm margins leaves 277 mm; the 10 mm footer starts at 267 mm, so
// 10 mm records fill (267 - title) on the first page and 26 on the others.
const PaginationCase kPaginationCases[] = {
    {"empty data still prints title, summary and footer", 0, 50, {0}, 1},
    {"summary fits below the last record", 19, 50, {19}, 1},
    {"summary that does not fit starts a page of its own", 20, 50, {20, 0}, 2},
    {"a record ending exactly on the footer stays on the page", 22, 47, {22, 0}, 2},
    {"the next record goes to the next page", 23, 47, {22, 1}, 2},
    {"three pages", 51, 47, {22, 26, 3}, 3},
};

// Worked positions, in millimetres below the top margin: with a 50 mm title, 19 records end at 240
// and the 20 mm summary at 260, above the footer at 267. With 20 records the summary would end at
// 270, so it moves to page 2. With a 47 mm title, 22 records end at exactly 267 and still fit.
TEST_F(ReportEngineTest, PaginatesBandsAboveTheFooter)
{
    for (const PaginationCase &c : kPaginationCases) {
        SCOPED_TRACE(c.what);
        BandedReport r(c.titleMm);
        r.addRecords(c.records);

        const QString file = path(QStringLiteral("pagination.pdf"));
        const int pages = r.report.printToPdf(file);
        // The page counts are asserted, not just expected, because the loop below indexes both
        // recordsPerPage and the extracted text by page.
        ASSERT_EQ(pages, static_cast<int>(c.recordsPerPage.size()));
        ASSERT_EQ(pdfPageCount(file), pages);
        const QStringList text = pdfPages(file);
        ASSERT_EQ(text.size(), pages);

        // Runs on across the pages, so a record lost or printed twice at a page break shows up as
        // a wrong number on the following page.
        int expected = 1;
        for (int p = 0; p < pages; ++p) {
            SCOPED_TRACE(p + 1);
            std::vector<int> want;
            for (int i = 0; i < c.recordsPerPage[p]; ++i)
                want.push_back(expected++);
            EXPECT_EQ(recordsOn(text[p]), want);
            EXPECT_EQ(text[p].contains(QLatin1String("TITULO")), p == 0);
            EXPECT_EQ(text[p].count(QStringLiteral("Folha:%1").arg(p + 1)), 1);
            EXPECT_EQ(text[p].contains(QLatin1String("RESUMO")), p + 1 == c.summaryPage);
        }
        const QString &last = text[c.summaryPage - 1];
        // A summary on a page of its own has no record to stand below, so the order is checked
        // only where records share its page.
        if (c.recordsPerPage[c.summaryPage - 1] > 0) {
            EXPECT_GT(last.indexOf(QLatin1String("RESUMO")),
                      last.indexOf(QStringLiteral("R%1").arg(c.records)));
        }
        // The footer comes after the summary even when the summary is the last band to be placed.
        EXPECT_LT(last.indexOf(QLatin1String("RESUMO")), last.indexOf(QLatin1String("Folha:")));
    }
}

TEST_F(ReportEngineTest, FooterSitsAtTheFootOfEveryPageInsideTheMargins)
{
    // With a 47 mm title 22 records fit on page 1, so of the 30 records R23 opens page 2. No title
    // is printed there, which puts R23 right at the top margin.
    BandedReport r(47);
    r.addRecords(30);
    const QString file = path(QStringLiteral("footer.pdf"));
    ASSERT_EQ(r.report.printToPdf(file), 2);
    const std::vector<PdfWord> words = pdfWords(file);
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE(page);
        const PdfWord *footer = findWord(words, QStringLiteral("Folha:%1").arg(page), page);
        ASSERT_NE(footer, nullptr);
        // 297 mm less the bottom margin and the footer's 10 mm.
        EXPECT_NEAR(footer->yMin, 297 - kMarginMm - 10, 1.0);
        EXPECT_NEAR(footer->xMin, kMarginMm, kEdgeToleranceMm);
    }
    const PdfWord *title = findWord(words, QStringLiteral("TITULO"));
    ASSERT_NE(title, nullptr);
    EXPECT_NEAR(title->yMin, kMarginMm, 1.0);
    const PdfWord *firstOfPage2 = findWord(words, QStringLiteral("R23"), 2);
    ASSERT_NE(firstOfPage2, nullptr);
    EXPECT_NEAR(firstOfPage2->yMin, kMarginMm, 1.0);
}

TEST_F(ReportEngineTest, WalkLeavesTheLastRecordCurrent)
{
    BandedReport r;
    r.addRecords(5);
    // Moves away from the last record first, so that ending on record 5 can only be the work of
    // the print run.
    r.data.setRecNo(2);
    r.report.printToPdf(path(QStringLiteral("walk.pdf")));
    EXPECT_EQ(r.data.recNo(), 5);
    // If the walk disables the data set's controls, it has to enable them again before printToPdf
    // returns.
    EXPECT_FALSE(r.data.controlsDisabled());
}

TEST_F(ReportEngineTest, ClosedDataSetPrintsNoDetail)
{
    BandedReport r;
    r.addRecords(3);
    // The records were added before closing, so an empty detail shows that a closed data set is
    // skipped, while the title and summary still print.
    r.data.close();
    const QString file = path(QStringLiteral("closed.pdf"));
    ASSERT_EQ(r.report.printToPdf(file), 1);
    // value(0) gives an empty string if no page was extracted; the two checks for the marks would
    // then fail rather than read past the list.
    const QString page = pdfPages(file).value(0);
    EXPECT_TRUE(recordsOn(page).empty());
    EXPECT_TRUE(page.contains(QLatin1String("TITULO")));
    EXPECT_TRUE(page.contains(QLatin1String("RESUMO")));
}

struct FixedTextCase {
    // Named in the failure trace; `printed` and `notPrinted` list single words, since the PDF is
    // searched word by word.
    const char *what;
    QString text;
    qreal widthMm;
    QStringList printed;
    QStringList notPrinted;
};

TEST_F(ReportEngineTest, FixedWidthTextPrintsItsFirstLineOnly)
{
    // Arial 10 pt: "alpha beta" is about 16 mm wide, "alpha beta gamma" 29 mm.
    const FixedTextCase cases[] = {
        {"fits whole", "alpha beta gamma", 60, {"alpha", "beta", "gamma"}, {}},
        {"broken between words", "alpha beta gamma delta", 20, {"alpha", "beta"}, {"gamma", "delta"}},
        {"a line break ends the line", "alpha\nbeta", 60, {"alpha"}, {"beta"}},
        {"first word alone", "alpha beta", 10, {"alpha"}, {"beta"}},
    };
    for (const FixedTextCase &c : cases) {
        SCOPED_TRACE(c.what);
        BandedReport r;
        // Placed 40 mm across and 20 mm down in the title band, clear of the band's own mark in
        // its top left corner.
        auto *text = r.title->add<ReportText>("Fixo", QRectF(40, 20, c.widthMm, 4.5), c.text);
        // Without this the box would grow to the text's width and nothing would be cut or broken.
        text->setAutoSize(false);
        const QString file = path(QStringLiteral("fixed.pdf"));
        r.report.printToPdf(file);
        const std::vector<PdfWord> words = pdfWords(file);
        for (const QString &w : c.printed)
            EXPECT_NE(findWord(words, w), nullptr) << w.toStdString();
        for (const QString &w : c.notPrinted)
            EXPECT_EQ(findWord(words, w), nullptr) << w.toStdString();
    }
}

/// Dark pixels in a rectangle given in millimetres of the page.
int darkPixels(const QImage &page, int dpi, const QRectF &mm)
{
    // Converts millimetres to pixels: at 150 dpi one millimetre is about 5.9 pixels. Both edges
    // are cut down to whole pixels and the far edge is left out, so a strip thinner than one pixel
    // may cover none. The rectangle has to lie within the page.
    const double dpmm = dpi / 25.4;
    int dark = 0;
    for (int y = int(mm.top() * dpmm); y < int(mm.bottom() * dpmm); ++y) {
        for (int x = int(mm.left() * dpmm); x < int(mm.right() * dpmm); ++x) {
            // Only pixels darker than mid grey count, so the faint edges of smoothed glyphs and
            // lines are ignored.
            if (qGray(page.pixel(x, y)) < 128)
                ++dark;
        }
    }
    return dark;
}

// Two overlong words test both directions of overflow: the left-aligned one would run on past the
// right side of its box, the right-aligned one past the left side.
TEST_F(ReportEngineTest, WordWiderThanItsBoxIsClippedToTheBox)
{
    BandedReport r;
    auto *left = r.title->add<ReportText>("Esquerda", QRectF(40, 20, 10, 4.5),
                                          "WWWWWWWWWWWWWWWWWWWW");
    left->setAutoSize(false);
    auto *right = r.title->add<ReportText>("Direita", QRectF(120, 20, 10, 4.5),
                                           "WWWWWWWWWWWWWWWWWWWW");
    right->setAutoSize(false);
    right->setAlignment(Qt::AlignRight);
    const QString file = path(QStringLiteral("clip.pdf"));
    r.report.printToPdf(file);
    // At this resolution the 0.3 mm kept free beside each box is nearly two pixels, enough for the
    // smoothing at the clipped edge.
    const int dpi = 150;
    const QImage page = pdfPageImage(file, 1, dpi, path(QStringLiteral("clip")));
    ASSERT_FALSE(page.isNull());
    const qreal top = kMarginMm + 20;
    // Ink inside each box, none beside it where the whole word would reach.
    EXPECT_GT(darkPixels(page, dpi, QRectF(kMarginMm + 41, top, 8, 4)), 0);
    EXPECT_EQ(darkPixels(page, dpi, QRectF(kMarginMm + 50.3, top - 1, 30, 6)), 0);
    EXPECT_GT(darkPixels(page, dpi, QRectF(kMarginMm + 121, top, 8, 4)), 0);
    EXPECT_EQ(darkPixels(page, dpi, QRectF(kMarginMm + 90, top - 1, 29.7, 6)), 0);
}

TEST_F(ReportEngineTest, CondensedTextPrintsWholeInsideItsBox)
{
    struct Case {
        const char *what;
        Qt::Alignment alignment;
        double widthMm;
        bool condensed; ///< wider than the box
    };
    // Arial 10 pt: "12.345.678,9012" is about 27 mm wide.
    const Case cases[] = {
        {"fits, left", Qt::AlignLeft, 40, false},
        {"fits, right", Qt::AlignRight, 40, false},
        {"fits, centred", Qt::AlignHCenter, 40, false},
        {"wider, left", Qt::AlignLeft, 15, true},
        {"wider, right", Qt::AlignRight, 15, true},
        {"wider, centred", Qt::AlignHCenter, 15, true},
        {"much wider", Qt::AlignRight, 6, true},
    };
    const QString figure = QStringLiteral("12.345.678,9012");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BandedReport r;
        constexpr double left = 60;
        auto *text = r.title->add<ReportText>("Valor", QRectF(left, 20, c.widthMm, 4.5), figure);
        text->setAutoSize(false);
        text->setAlignment(c.alignment);
        // Condense replaces breaking and clipping for a text of fixed width: the line is squeezed
        // to the box when it is too wide and left alone when it fits.
        text->setOverflow(ReportText::Overflow::Condense);
        // The same figure at its natural width, for its height and width.
        r.title->add<ReportText>("Natural", QRectF(0, 30, 0, 4.5), figure);
        const QString file = path(QStringLiteral("condense.pdf"));
        r.report.printToPdf(file);
        std::vector<PdfWord> words = pdfWords(file);
        // Drops the band marks and leaves the two copies of the figure. A figure that was cut or
        // broken would no longer match, and the count below would fall short of 2.
        std::erase_if(words, [&](const PdfWord &w) { return w.text != figure; });
        ASSERT_EQ(words.size(), 2u) << "printed whole, never cut or broken";
        // The natural copy sits 10 mm lower in the band, so the larger yMin tells the two apart
        // whatever order the words are extracted in.
        const PdfWord &natural = words[0].yMin > words[1].yMin ? words[0] : words[1];
        const PdfWord &fitted = words[0].yMin > words[1].yMin ? words[1] : words[0];
        const double naturalWidth = natural.xMax - natural.xMin;
        const double boxLeft = kMarginMm + left, boxRight = boxLeft + c.widthMm;
        // The squeeze is horizontal only; choosing a smaller font instead would change this
        // height.
        EXPECT_NEAR(fitted.yMax - fitted.yMin, natural.yMax - natural.yMin, 0.1) << "same height";
        // A condensed text fills its box from edge to edge, so both edges are checked and the
        // alignment makes no difference.
        if (c.condensed) {
            EXPECT_NEAR(fitted.xMin, boxLeft, kEdgeToleranceMm);
            EXPECT_NEAR(fitted.xMax, boxRight, kEdgeToleranceMm);
        } else {
            EXPECT_NEAR(fitted.xMax - fitted.xMin, naturalWidth, 0.1) << "not condensed when it fits";
            // A text that fits keeps its natural width, so only the side named by its alignment is
            // known. For the 40 mm box, from 70 to 110 mm on the paper, that is 70 for left, 110
            // for right and 90 for centred.
            double anchored = fitted.xMin, expected = boxLeft;
            if (c.alignment & Qt::AlignRight) {
                anchored = fitted.xMax;
                expected = boxRight;
            } else if (c.alignment & Qt::AlignHCenter) {
                anchored = (fitted.xMin + fitted.xMax) / 2;
                expected = (boxLeft + boxRight) / 2;
            }
            EXPECT_NEAR(anchored, expected, kEdgeToleranceMm);
        }
    }
}

TEST_F(ReportEngineTest, CondensedTextIsNotClipped)
{
    // Ink right up to both edges of the box, and none beyond them.
    BandedReport r;
    // The text is wider than its 12 mm box. Being right-aligned, it would lose its first digits if
    // it were clipped instead of condensed.
    auto *text = r.title->add<ReportText>("Valor", QRectF(40, 20, 12, 4.5), QStringLiteral("88.888.888,88"));
    text->setAutoSize(false);
    text->setAlignment(Qt::AlignRight);
    text->setOverflow(ReportText::Overflow::Condense);
    const QString file = path(QStringLiteral("condense-ink.pdf"));
    r.report.printToPdf(file);
    // Twice the resolution of the other image tests, since the strips at the box edges are only
    // 1.5 mm wide, about 18 pixels here.
    const int dpi = 300;
    const QImage page = pdfPageImage(file, 1, dpi, path(QStringLiteral("condense-ink")));
    ASSERT_FALSE(page.isNull());
    const qreal top = kMarginMm + 20;
    EXPECT_GT(darkPixels(page, dpi, QRectF(kMarginMm + 40, top, 1.5, 4)), 0) << "the first digit";
    EXPECT_GT(darkPixels(page, dpi, QRectF(kMarginMm + 50.5, top, 1.5, 4)), 0) << "the last digit";
    // These two areas stop half a millimetre short of the box on either side, so that edge
    // smoothing is not counted as ink outside it.
    EXPECT_EQ(darkPixels(page, dpi, QRectF(kMarginMm + 20, top - 1, 19.5, 6)), 0);
    EXPECT_EQ(darkPixels(page, dpi, QRectF(kMarginMm + 52.5, top - 1, 20, 6)), 0);
}

struct AnchorCase {
    const char *what;
    Qt::Alignment alignment;
    QRectF box;
    // Measured from the left margin, not from the paper's edge: the right-aligned box starts at
    // 120 and is 5 wide, giving 125, and the 190 mm box has its centre at 95.
    double expectedMm; ///< the anchored coordinate of the printed word
};

TEST_F(ReportEngineTest, AutoSizedTextKeepsItsAnchor)
{
    const AnchorCase cases[] = {
        {"left-aligned keeps its left edge", Qt::AlignLeft, QRectF(30, 20, 5, 4.5), 30},
        {"right-aligned keeps its right edge", Qt::AlignRight, QRectF(120, 20, 5, 4.5), 125},
        {"centred keeps its centre", Qt::AlignHCenter, QRectF(0, 20, 190, 4.5), 95},
    };
    for (const AnchorCase &c : cases) {
        SCOPED_TRACE(c.what);
        BandedReport r;
        // Auto-sizing is left on here, so the box says where the text is anchored, not how wide it
        // may get.
        auto *text = r.title->add<ReportText>("Ancorado", QRectF(c.box), "Ancorado");
        text->setAlignment(c.alignment);
        const QString file = path(QStringLiteral("anchor.pdf"));
        r.report.printToPdf(file);
        // The words must outlive the pointer into them.
        const std::vector<PdfWord> words = pdfWords(file);
        const PdfWord *w = findWord(words, QStringLiteral("Ancorado"));
        ASSERT_NE(w, nullptr);
        // Wider than its 5 mm box: it grew rather than being cut.
        EXPECT_GT(w->xMax - w->xMin, 12);
        // Picks the side that must not move as the text grows: the left edge by default, the right
        // edge or the middle for the other alignments.
        double anchored = w->xMin;
        if (c.alignment & Qt::AlignRight)
            anchored = w->xMax;
        else if (c.alignment & Qt::AlignHCenter)
            anchored = (w->xMin + w->xMax) / 2;
        EXPECT_NEAR(anchored, kMarginMm + c.expectedMm, kEdgeToleranceMm);
    }
}

TEST_F(ReportEngineTest, IssueTimeIsLeftOutAtMidnight)
{
    struct Case {
        DateTime::Parts now;
        const char *expected;
        // Needed at midnight because the expected text is also the beginning of one with a time;
        // finding it alone would not show that "00:00:00" was left out.
        const char *absent;
    };
    // The time is dropped only at exactly midnight; one second later it prints in full, as
    // 00:00:01.
    const Case cases[] = {
        {{2024, 3, 5, 14, 7, 9, 0}, "Emitido em 05/03/2024 14:07:09", nullptr},
        {{2024, 3, 5, 0, 0, 1, 0}, "Emitido em 05/03/2024 00:00:01", nullptr},
        {{2024, 3, 5, 0, 0, 0, 0}, "Emitido em 05/03/2024", "00:00:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        BandedReport r;
        r.footer->add<ReportSysData>("Emissao", QRectF(60, 0, 0, 4.5), ReportSysData::Kind::DateTime,
                                     QString::fromUtf8("Emitido em "));
        const DateTime now = DateTime::fromParts(c.now);
        // Replaces the fixed clock set by BandedReport. The lambda keeps its own copy of the
        // moment, so it does not depend on the loop's variables.
        r.report.setClock([now] { return now; });
        const QString file = path(QStringLiteral("issued.pdf"));
        r.report.printToPdf(file);
        const QString page = pdfPages(file).value(0);
        EXPECT_TRUE(page.contains(QString::fromUtf8(c.expected))) << page.toStdString();
        if (c.absent) {
            EXPECT_FALSE(page.contains(QLatin1String(c.absent)));
        }
    }
}

TEST_F(ReportEngineTest, ShapesAndBandFramesAreDrawn)
{
    // With no records the detail prints nothing, so the summary directly follows the title and
    // covers 50 to 70 mm below the top margin.
    BandedReport r(50, 10, 20, 10);
    r.title->add<ReportShape>("Caixa", QRectF(20, 20, 100, 10));
    r.summary->setFrame(Qt::TopEdge | Qt::BottomEdge | Qt::LeftEdge | Qt::RightEdge);
    const QString file = path(QStringLiteral("shapes.pdf"));
    r.report.printToPdf(file);
    const int dpi = 150;
    const QImage page = pdfPageImage(file, 1, dpi, path(QStringLiteral("shapes")));
    ASSERT_FALSE(page.isNull());
    const double x0 = kMarginMm, y0 = kMarginMm;
    // The rectangle: four outline strips, a clean inside.
    EXPECT_GT(darkPixels(page, dpi, QRectF(x0 + 40, y0 + 19.7, 20, 0.6)), 0);
    EXPECT_GT(darkPixels(page, dpi, QRectF(x0 + 40, y0 + 29.7, 20, 0.6)), 0);
    EXPECT_GT(darkPixels(page, dpi, QRectF(x0 + 19.7, y0 + 22, 0.6, 6)), 0);
    EXPECT_GT(darkPixels(page, dpi, QRectF(x0 + 119.7, y0 + 22, 0.6, 6)), 0);
    // Starts 1 mm inside the outline on each side, so the border itself is not counted and one
    // dark pixel means something was drawn within.
    EXPECT_EQ(darkPixels(page, dpi, QRectF(x0 + 21, y0 + 21, 98, 8)), 0);
    // The summary starts right below the 50 mm title: framed on every side.
    EXPECT_GT(darkPixels(page, dpi, QRectF(x0 + 60, y0 + 49.7, 20, 0.6)), 0);
    EXPECT_GT(darkPixels(page, dpi, QRectF(x0 + 60, y0 + 69.7, 20, 0.6)), 0);
    // The side strips begin 10 mm below the top of the summary, clear of the word RESUMO in its
    // corner, so ink found at the left edge belongs to the frame.
    EXPECT_GT(darkPixels(page, dpi, QRectF(x0 - 0.3, y0 + 60, 0.6, 6)), 0);
    // 190 mm is the printable width of A4, 210 mm less the two margins, so the frame spans the
    // whole band rather than its text.
    EXPECT_GT(darkPixels(page, dpi, QRectF(x0 + 189.7, y0 + 60, 0.6, 6)), 0);
}

// Elements are drawn in the order they were added to the band, and a shape fills its inside.
// Adding a shape after a text therefore covers the text, while adding it before gives the text a
// background.
TEST_F(ReportEngineTest, LaterElementsPrintOverEarlierOnes)
{
    BandedReport r;
    r.title->add<ReportText>("Coberto", QRectF(30, 20, 0, 4.5), "COBERTO");
    r.title->add<ReportShape>("Tampa", QRectF(25, 18, 60, 9));
    r.title->add<ReportShape>("Fundo", QRectF(100, 18, 60, 9));
    r.title->add<ReportText>("Sobre", QRectF(105, 20, 0, 4.5), "SOBRE");
    const QString file = path(QStringLiteral("order.pdf"));
    r.report.printToPdf(file);
    const int dpi = 150;
    const QImage page = pdfPageImage(file, 1, dpi, path(QStringLiteral("order")));
    ASSERT_FALSE(page.isNull());
    // The white fill hides the text printed before it; the text printed after
    // the second shape stands on it.
    EXPECT_EQ(darkPixels(page, dpi, QRectF(kMarginMm + 27, kMarginMm + 19, 56, 7)), 0);
    EXPECT_GT(darkPixels(page, dpi, QRectF(kMarginMm + 102, kMarginMm + 19, 56, 7)), 0);
}

TEST_F(ReportEngineTest, PdfCarriesThePageAndAnEmptyJobTitle)
{
    BandedReport r;
    const QString file = path(QStringLiteral("page.pdf"));
    r.report.printToPdf(file);
    // The title is empty by intent: neither the report's name nor the output file's name may
    // appear in its place.
    EXPECT_EQ(pdfInfo(file, QStringLiteral("Title")), QString());
    EXPECT_TRUE(pdfInfo(file, QStringLiteral("Page size")).contains(QLatin1String("(A4)")));

    // Configures a separate printer without printing on it, to read back the settings that the PDF
    // itself does not show, such as copies, duplex and paper source.
    QPrinter printer(QPrinter::HighResolution);
    r.report.configurePrinter(printer);
    EXPECT_EQ(printer.copyCount(), 1);
    EXPECT_EQ(printer.duplex(), QPrinter::DuplexNone);
    EXPECT_EQ(printer.printRange(), QPrinter::AllPages);
    EXPECT_EQ(printer.paperSource(), QPrinter::Auto);
    EXPECT_EQ(printer.docName(), QString());
    EXPECT_EQ(printer.pageLayout().pageSize().id(), QPageSize::A4);
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);
    const QMarginsF margins = printer.pageLayout().margins(QPageLayout::Millimeter);
    // A small tolerance is allowed because the margins may pass through another unit before they
    // are read back in millimetres.
    EXPECT_NEAR(margins.left(), 10, 0.01);
    EXPECT_NEAR(margins.top(), 10, 0.01);
    EXPECT_NEAR(margins.right(), 10, 0.01);
    EXPECT_NEAR(margins.bottom(), 10, 0.01);
}

TEST_F(ReportEngineTest, UnwritableOutputIsAnError)
{
    BandedReport r;
    // The folder does not exist and is not created for the caller: printToPdf has to throw Error
    // rather than return a page count.
    EXPECT_THROW(r.report.printToPdf(path(QStringLiteral("missing/folder/out.pdf"))), Error);
}

TEST_F(ReportEngineTest, MissingFieldIsRaisedFromThePdfPath)
{
    BandedReport r;
    r.addRecords(1);
    // Adding an element for an unknown field is accepted; the field is looked up when the report
    // prints. This call stands outside the try block, so an error raised here would fail the test.
    r.detail->add<ReportDataText>("Perdido", QRectF(50, 0, 0, 4.5), r.data, "NaoExiste");
    try {
        r.report.printToPdf(path(QStringLiteral("missing-field.pdf")));
        // Reached only if nothing was thrown; without it the test would pass when no error is
        // raised.
        ADD_FAILURE() << "no error raised";
    } catch (const DatabaseError &e) {
        EXPECT_NE(std::string(e.what()).find("Field 'NaoExiste' not found"), std::string::npos)
            << e.what();
    }
}

TEST_F(ReportEngineTest, PreviewIsModalAndShowsThePagesOfThePdf)
{
    BandedReport r(47);
    r.addRecords(51);
    bool seen = false;
    int previewPages = -1;
    bool modal = false;
    // preview does not return until its dialog closes, so the checks are queued beforehand and run
    // from the dialog's own event loop. The results go into locals and are compared after preview
    // has returned.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen = true;
        modal = dialog->isModal();
        if (auto *widget = dialog->findChild<QPrintPreviewWidget *>())
            previewPages = widget->pageCount();
        // Closing the dialog is what lets preview return; without it the test would wait for ever.
        dialog->reject();
    });
    r.report.preview(nullptr);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(modal);
    EXPECT_EQ(previewPages, 3);
    // Printing the same report again after the preview must give the same count: 22, 26 and 3
    // records on three pages.
    EXPECT_EQ(previewPages, r.report.printToPdf(path(QStringLiteral("same.pdf"))));
}

// The preview opens readable: as large as the screen allows, with the page
// as wide as the window.
TEST_F(ReportEngineTest, PreviewOpensSizedToTheScreenWithThePageFittedToItsWidth)
{
    BandedReport r;
    r.addRecords(3);
    bool seen = false;
    QRect frame;
    QRect available;
    // Starts from a mode other than the expected one, so the check passes only if the dialog was
    // really inspected.
    QPrintPreviewWidget::ZoomMode zoomMode = QPrintPreviewWidget::CustomZoom;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen = true;
        // The window system's answer to the dialog's first show.
        QCoreApplication::processEvents();
        // Takes the window's frame into account as well as its contents, so a title bar pushed off
        // the screen is noticed.
        frame = dialog->frameGeometry();
        available = dialog->screen()->availableGeometry();
        if (auto *widget = dialog->findChild<QPrintPreviewWidget *>())
            zoomMode = widget->zoomMode();
        dialog->reject();
    });
    r.report.preview(nullptr);
    ASSERT_TRUE(seen);
    EXPECT_EQ(zoomMode, QPrintPreviewWidget::FitToWidth);
    EXPECT_TRUE(available.contains(frame)) << "the window stays on the screen";
    // The window may fall a tenth short of the usable screen: with 1920 pixels available it has to
    // be at least 1728 wide.
    EXPECT_GE(frame.width(), available.width() * 9 / 10);
    EXPECT_GE(frame.height(), available.height() * 9 / 10);
}

/// The preview's page view (a QGraphicsView inside QPrintPreviewWidget).
QGraphicsView *pageView(QPrintPreviewDialog *dialog)
{
    // Accepts a null dialog and then returns null, as it does when either inner widget is not
    // found, so a caller needs to test the result only.
    auto *widget = dialog ? dialog->findChild<QPrintPreviewWidget *>() : nullptr;
    return widget ? widget->findChild<QGraphicsView *>() : nullptr;
}

/// How far below the top of page `page` the view shows, in pixels of the
/// view (negative: the margin above it is in view too).
int belowPageTop(QPrintPreviewWidget *widget, QGraphicsView *view, int page)
{
    QList<QGraphicsItem *> pages;
    // The scene is searched for its pages by size: items up to 100 units high are taken to be
    // something else and skipped.
    for (QGraphicsItem *item : view->scene()->items(Qt::AscendingOrder))
        if (item->boundingRect().height() > 100)
            pages.append(item);
    // Orders the pages from top to bottom, so that index page - 1 is the wanted page whatever
    // order the scene lists them in. This relies on the pages lying one below the other.
    std::sort(pages.begin(), pages.end(), [](QGraphicsItem *a, QGraphicsItem *b) { return a->pos().y() < b->pos().y(); });
    // An unknown page gives the lowest int, which fails the callers' check that the value is at
    // least -30.
    if (page < 1 || page > pages.size())
        return std::numeric_limits<int>::min();
    (void)widget;
    // A page top 12 pixels below the upper edge of the view maps to y = 12 and gives -12; once the
    // view has scrolled 40 pixels past it, the result is 40.
    const QPoint top = view->mapFromScene(pages.at(page - 1)->sceneBoundingRect().topLeft());
    return -top.y();
}

// The preview opens at the top of page 1, its width fitted to the window,
// with the keys in the page view at once: PageDown and PageUp go a page on
// or back, End to the last page, Home to the top of the first, and the
// arrows scroll.
TEST_F(ReportEngineTest, PreviewOpensAtTheTopOfPageOneAndPagesByKeyAtOnce)
{
    BandedReport r(47);
    r.addRecords(51);
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
        QGraphicsView *view = pageView(dialog);
        if (!view)
            return;
        seen = true;
        auto *widget = dialog->findChild<QPrintPreviewWidget *>();
        // The window system's answer to the dialog's first show.
        QTest::qWait(50);
        // Setting this variable to a file name saves a picture of the dialog for looking at; when
        // it is unset or empty nothing is written.
        const QString shot = qEnvironmentVariable("ZABROS_PREVIEW_SHOT");
        if (!shot.isEmpty())
            dialog->grab().save(shot);
        EXPECT_EQ(widget->zoomMode(), QPrintPreviewWidget::FitToWidth);
        EXPECT_EQ(widget->pageCount(), 3);
        EXPECT_EQ(widget->currentPage(), 1);
        // Has to lie between -30 and 0: the page's top edge is in view, with no more than a narrow
        // margin above it.
        const int below = belowPageTop(widget, view, 1);
        EXPECT_LE(below, 0) << "the top of page 1 is out of view by " << below << " pixels";
        EXPECT_GE(below, -30) << "the view starts " << -below << " pixels above page 1";
        EXPECT_EQ(QApplication::focusWidget(), view) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");

        // Keys go to whatever holds the focus, as they would for a user. The dialog is the
        // fallback, so that a missing focus gives failed checks and not a null widget.
        QWidget *keys = QApplication::focusWidget() ? QApplication::focusWidget() : dialog;
        // The keys build on each other: PageDown goes from page 1 to 2, End to 3, PageUp back to 2
        // and Home to 1. A key that does nothing therefore upsets the checks after it too.
        QTest::keyClick(keys, Qt::Key_PageDown);
        EXPECT_EQ(widget->currentPage(), 2);
        EXPECT_LE(belowPageTop(widget, view, 2), 0);
        EXPECT_GE(belowPageTop(widget, view, 2), -30);
        QTest::keyClick(keys, Qt::Key_End);
        EXPECT_EQ(widget->currentPage(), 3);
        QTest::keyClick(keys, Qt::Key_PageUp);
        EXPECT_EQ(widget->currentPage(), 2);
        QTest::keyClick(keys, Qt::Key_Home);
        EXPECT_EQ(widget->currentPage(), 1);
        EXPECT_LE(belowPageTop(widget, view, 1), 0);
        EXPECT_GE(belowPageTop(widget, view, 1), -30);
        // Read after Home has brought the view back to the top, so there is room to scroll down
        // and the arrow key must raise the value.
        const int before = view->verticalScrollBar()->value();
        QTest::keyClick(keys, Qt::Key_Down);
        EXPECT_GT(view->verticalScrollBar()->value(), before);
        dialog->reject();
    });
    r.report.preview(nullptr);
    ASSERT_TRUE(seen);
}

// No timer closes the dialog here, so preview has to end by itself when rendering fails and then
// pass the error on to its caller.
TEST_F(ReportEngineTest, PreviewRaisesRenderErrorsOnceClosed)
{
    BandedReport r;
    r.addRecords(1);
    r.detail->add<ReportDataText>("Perdido", QRectF(50, 0, 0, 4.5), r.data, "NaoExiste");
    EXPECT_THROW(r.report.preview(nullptr), DatabaseError);
    // The exception must not leave the dialog open behind it, where it would go on blocking the
    // other windows.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
} // namespace zabros::test
