// The exit report QrZabros over an item list laid out like CS_Produtos,
// rendered to PDF through the preview's code path and read back.

#include "platform/DataSet.h"
#include "platform/RegionalFormats.h"
#include "platform/report/Report.h"
#include "platform/report/ReportBand.h"
#include "platform/report/ReportElement.h"
#include "support/PdfText.h"
#include "support/PinnedFormats.h"
#include "workstation/TQrZabros.h"

#include <QApplication>
#include <QFontInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>

// Lets failures show texts rather than bytes.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace zabros::test {
namespace {

// The expected positions in these tests are measured from the left edge of a band, while PDF words
// are measured from the edge of the page. The margin is added to bridge the two, so a column at
// 109.3 is looked for at 119.3. It must match the 10 mm margins asserted in
// DefinesPageBandsAndPrinterSettings.
constexpr double kMarginMm = 10.0;
// Glyph bounding boxes differ from advance widths by the side bearings.
constexpr double kEdgeToleranceMm = 0.6;

// Values for one item row. An empty `pedido` leaves the order price null, whereas the four figures
// are plain doubles, so a zero there is stored and prints as 0,0000. `nome` is a borrowed pointer
// that has to stay valid for the duration of addLine.
struct Line {
    int codigo;
    int quantidade;
    const char *nome;
    std::optional<double> pedido;
    double ipi, fin, frete, icme;
};

// Supplies an open, empty item list and a report bound to it. A test fills the list with addLine
// or addNumberedLines, sets the copied texts with fillHeaderAndTotals, then calls render and reads
// the PDF back. GoogleTest builds a new fixture for each test, so lines and texts do not carry
// over.
class QrZabrosTest : public ::testing::Test
{
protected:
    // The order matters: the fields are defined before createDataSet opens the list, and the
    // report is built last, on a list that already has its columns. The Brazilian formats are set
    // first because the expected texts depend on them, for example 1234.5 printing as 1.234,50.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        RegionalFormats::setCurrent(brazilianFormats());

        // The item list's stored definition: nine fields with their display
        // formats, open and empty.
        m_items.addField("Codigo", FieldType::Integer);
        m_items.addField("Quantidade", FieldType::Integer);
        m_items.addField("Nome", FieldType::String, 100);
        // The order price uses the money format with two decimals (210 prints as 210,00). The four
        // figures below use another format with four decimals (61.725 prints as 61,7250).
        m_items.addField("Pedido", FieldType::Float).setDisplayFormat(kMoneyFormat);
        for (const char *figure : {"Vlr_IPI", "Vlr_Fin", "Vlr_Frete", "Vlr_ICME"})
            m_items.addField(figure, FieldType::Float).setDisplayFormat(kFigureFormat);
        // addLine never writes this field, so it stays unset in the rows these tests create.
        m_items.addField("Nome_Produto", FieldType::String, 30);
        m_items.createDataSet();

        m_report.emplace(m_items, &m_window);
        // Pins the report's time so that the footer can be compared literally as "Emitido em
        // 05/03/2024 09:30:15".
        m_report->report().setClock([] { return DateTime::fromParts({2024, 3, 5, 9, 30, 15, 0}); });
    }

    // Appends one record, fills it and posts it. Lines are stored in call order, which
    // PrintsTitleLinesSummaryAndFooter relies on when it checks the order on the page.
    void addLine(const Line &l)
    {
        m_items.append();
        m_items.fieldByName("Codigo").setAsInteger(l.codigo);
        m_items.fieldByName("Quantidade").setAsInteger(l.quantidade);
        m_items.fieldByName("Nome").setAsString(l.nome);
        // Skipping the assignment keeps the field null, which prints as a blank column. Writing 0
        // instead would print a formatted zero and defeat the null case.
        if (l.pedido)
            m_items.fieldByName("Pedido").setAsFloat(*l.pedido);
        m_items.fieldByName("Vlr_IPI").setAsFloat(l.ipi);
        m_items.fieldByName("Vlr_Fin").setAsFloat(l.fin);
        m_items.fieldByName("Vlr_Frete").setAsFloat(l.frete);
        m_items.fieldByName("Vlr_ICME").setAsFloat(l.icme);
        m_items.post();
    }

    void addNumberedLines(int count)
    {
        for (int i = 1; i <= count; ++i) {
            // The string must be a named local, because Line keeps just the pointer from c_str()
            // and addLine reads it during the call.
            const std::string name = "ITEM " + std::to_string(i);
            addLine({1000 + i, i, name.c_str(), 10.0 * i, 1, 2, 3, 4});
        }
    }

    /// The texts BtImprimirClick copies from the screen.
    void fillHeaderAndTotals()
    {
        // These are literal texts, not sums made by the report, so they print the same whatever
        // lines the list holds, even none. They do agree with the three lines of
        // PrintsTitleLinesSummaryAndFooter: 1234.50 + 210.00 gives 1.444,50, and 61.725 + 10.5
        // gives 72,2250, which is 5,00 percent of it.
        m_report->setElementText("QrCodigo", "5012");
        m_report->setElementText("QrQuant", "3");
        m_report->setElementText("QrProduto", "MESA DE ESCRITORIO 1,20 M");
        m_report->setElementText("QrLancado", QString::fromUtf8("Lançado: MARIA"));
        m_report->setElementText("QrData", "Data: 05/03/2024");
        const char *totals[] = {"1.444,50", "72,2250", "0,0000", "28,8900", "173,3400"};
        const char *percents[] = {"1.444,50", "5,00", "0,00", "2,00", "12,00"};
        // The element names count from 1 and the arrays from 0, so index 0 fills QrT1 and QrP1 and
        // index 4 fills QrT5 and QrP5. The first entry of the second row repeats the money total;
        // the other four are percentages.
        for (int i = 0; i < 5; ++i) {
            m_report->setElementText(QStringLiteral("QrT%1").arg(i + 1), totals[i]);
            m_report->setElementText(QStringLiteral("QrP%1").arg(i + 1), percents[i]);
        }
    }

    // Prints the current list and texts to a file in the temporary directory and returns its path.
    // Printing moves the list's current record to the last line, so a test that cares about the
    // position must set it before the call.
    QString render(const QString &name)
    {
        const QString file = m_dir.filePath(name);
        m_report->printToPdf(file);
        return file;
    }

    // Deletes its contents when the fixture is destroyed, so a rendered PDF has to be read within
    // the test that made it.
    QTemporaryDir m_dir;
    QWidget m_window;
    DataSet m_items{"CS_Produtos"};
    // Declared last so that it is destroyed first, while the list and the window it was built with
    // still exist. It is also a child of m_window, and a Qt parent deletes the children it still
    // has; this one lives inside the optional and must be gone before that happens. It is optional
    // because it can be built only after SetUp has opened the list.
    std::optional<TQrZabros> m_report;
};

// Returns the first word on the page whose text matches exactly, or null. Callers pass single
// words such as "Subst.", since the PDF text is split at blanks. The pointer refers into `words`,
// so it is valid only while that vector lives and is not changed.
const PdfWord *findWord(const std::vector<PdfWord> &words, const QString &text, int page = 1)
{
    for (const PdfWord &w : words) {
        if (w.page == page && w.text == text)
            return &w;
    }
    return nullptr;
}

/// The line of `page` holding `needle`, blanks squeezed to one.
QString lineWith(const QString &page, const QString &needle)
{
    // The first matching line wins, so a needle must be chosen with the lines above in mind:
    // "Produto" finds the title row "Código Quant. Produto" and not the later heading row with
    // "Produtos". Without a match the result is an empty string, which then fails the comparison
    // in the caller.
    for (const QString &line : page.split(QLatin1Char('\n'))) {
        if (line.contains(needle))
            return line.simplified();
    }
    return {};
}

TEST_F(QrZabrosTest, IsAHiddenComponentOfTheWindow)
{
    EXPECT_EQ(m_report->objectName(), QStringLiteral("QrZabros"));
    EXPECT_EQ(m_report->parentWidget(), &m_window);
    // A child is not visible while its parent is hidden, so the next check would prove nothing
    // without this call. Showing a parent also shows its children unless they were hidden
    // explicitly, which is what the check establishes for the report.
    m_window.show();
    EXPECT_FALSE(m_report->isVisible());
    EXPECT_EQ(m_window.findChild<TQrZabros *>(QStringLiteral("QrZabros")), &*m_report);
}

TEST_F(QrZabrosTest, DefinesPageBandsAndPrinterSettings)
{
    const Report &report = m_report->report();
    EXPECT_EQ(report.title(), QString());
    EXPECT_EQ(report.dataSet(), &m_items);
    EXPECT_EQ(report.font().family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(report.font().pointSize(), 10);
    EXPECT_FALSE(report.font().bold());
    const QPageLayout page = report.pageLayout();
    EXPECT_EQ(page.pageSize().id(), QPageSize::A4);
    EXPECT_EQ(page.orientation(), QPageLayout::Portrait);
    EXPECT_EQ(page.margins(QPageLayout::Millimeter), QMarginsF(10, 10, 10, 10));
    const Report::PrinterSettings settings = report.printerSettings();
    EXPECT_EQ(settings.copies, 1);
    EXPECT_EQ(settings.duplex, QPrinter::DuplexNone);
    EXPECT_EQ(settings.printRange, QPrinter::AllPages);
    EXPECT_EQ(settings.paperSource, QPrinter::Auto);

    struct BandCase {
        const char *name;
        ReportBand::Kind kind;
        qreal height;
        Qt::Edges frame;
    };
    // These heights also determine how many lines fit on a page, so changing one can shift the
    // counts in LongLinesContinueOnPagesWithoutTitleBlock.
    const BandCase bands[] = {
        {"QRBand1", ReportBand::Kind::Title, 48.9, {}},
        {"QRBand2", ReportBand::Kind::Detail, 4.5, {}},
        {"QRBand3", ReportBand::Kind::Summary, 14.6,
         Qt::TopEdge | Qt::BottomEdge | Qt::LeftEdge | Qt::RightEdge},
        {"QRBand4", ReportBand::Kind::PageFooter, 6.1, {}},
    };
    // Looking bands up by kind would not reveal an extra one, so the number of bands is fixed
    // first.
    ASSERT_EQ(report.bands().size(), 4);
    for (const BandCase &b : bands) {
        SCOPED_TRACE(b.name);
        const ReportBand *band = report.band(b.kind);
        ASSERT_NE(band, nullptr);
        EXPECT_EQ(band->objectName(), QLatin1String(b.name));
        EXPECT_DOUBLE_EQ(band->heightMm(), b.height);
        EXPECT_EQ(band->frame(), b.frame);
    }
}

TEST_F(QrZabrosTest, TextElementsCarryTheirFontsAndAlignment)
{
    struct Case {
        const char *name;
        const char *family; ///< nullptr: the report font
        int points;
        bool bold;
        Qt::Alignment alignment;
        bool autoSize;
        ReportText::Overflow overflow;
        const char *text;
    };
    // FirstLine wraps the text at the box width and prints just the first line, while Condense
    // narrows the glyphs until the whole text fits. In the cases below the figures use Condense,
    // as a cut number would read as a different number, and the long descriptions use FirstLine.
    constexpr auto kWords = ReportText::Overflow::FirstLine;
    constexpr auto kCondensed = ReportText::Overflow::Condense;
    const Case cases[] = {
        {"QRLabel1", "Liberation Sans", 14, true, Qt::AlignHCenter, true, kWords, "Montagem"},
        {"QRLabel2", "Liberation Sans", 10, true, Qt::AlignLeft, true, kWords, "Entrada no Estoque"},
        {"QRLabel3", "Liberation Sans", 10, true, Qt::AlignLeft, false, kCondensed, "Código"},
        {"QRLabel6", "Liberation Sans", 10, true, Qt::AlignLeft, true, kWords, "Zabros do Estoque"},
        {"QRLabel9", "Liberation Sans", 10, true, Qt::AlignLeft, false, kCondensed, "Produtos"},
        {"QRLabel12", "Liberation Sans", 10, true, Qt::AlignLeft, false, kCondensed, "Subst. Trib."},
        {"QRLabel14", "Liberation Sans", 10, true, Qt::AlignLeft, false, kCondensed, "Vlr. ICME"},
        {"QRLabel16", "Liberation Sans", 10, true, Qt::AlignLeft, true, kWords, "P. Pedido:"},
        {"QrCodigo", nullptr, 10, false, Qt::AlignLeft, true, kWords, ""},
        {"QrProduto", nullptr, 10, false, Qt::AlignLeft, false, kWords, ""},
        {"QrLancado", "Liberation Sans", 10, true, Qt::AlignLeft, true, kWords, ""},
        {"QrT2", "Liberation Sans", 10, true, Qt::AlignRight, false, kCondensed, ""},
        {"QrP5", "Liberation Sans", 10, true, Qt::AlignRight, false, kCondensed, ""},
        {"QRDBText1", "Liberation Sans Narrow", 8, false, Qt::AlignRight, false, kCondensed, ""},
        {"QRDBText3", "Liberation Sans Narrow", 8, false, Qt::AlignLeft, false, kWords, ""},
        {"QRDBText4", "Liberation Sans Narrow", 8, false, Qt::AlignRight, false, kCondensed, ""},
        {"QRDBText8", "Liberation Sans Narrow", 8, false, Qt::AlignRight, false, kCondensed, ""},
        {"QRSysData1", nullptr, 10, false, Qt::AlignLeft, true, kWords, "Emitido em "},
        {"QRSysData2", nullptr, 10, false, Qt::AlignRight, true, kWords, "Pág:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ReportText *text = m_report->textElement(QLatin1String(c.name));
        ASSERT_NE(text, nullptr);
        // An element without a font of its own takes the report's font. The next check looks at
        // has_value() separately, because an element that carried an identical copy of the report
        // font would otherwise pass unnoticed.
        const QFont font = text->font().value_or(m_report->report().font());
        EXPECT_EQ(text->font().has_value(), c.family != nullptr);
        // QFontInfo reports the font that is really used rather than the one requested, so this
        // also fails on a machine where the Liberation fonts are missing and Qt substitutes
        // another.
        EXPECT_EQ(QFontInfo(font).family(),
                  QLatin1String(c.family ? c.family : "Liberation Sans"));
        EXPECT_EQ(font.pointSize(), c.points);
        EXPECT_EQ(font.bold(), c.bold);
        EXPECT_EQ(text->alignment(), c.alignment);
        EXPECT_EQ(text->autoSize(), c.autoSize);
        EXPECT_EQ(text->overflow(), c.overflow);
        EXPECT_EQ(text->text(), QString::fromUtf8(c.text));
    }
    // An unknown name must give null rather than a failure, and so must QRShape1, which is not
    // available as a text element.
    EXPECT_EQ(m_report->textElement(QStringLiteral("NaoExiste")), nullptr);
    EXPECT_EQ(m_report->textElement(QStringLiteral("QRShape1")), nullptr);
}

TEST_F(QrZabrosTest, PrintsTitleLinesSummaryAndFooter)
{
    fillHeaderAndTotals();
    addLine({4411, 2, "PARAFUSO SEXTAVADO M8 X 40 ACO ZINCADO", 1234.5, 61.725, 0, 24.69, 148.14});
    addLine({87, 12, "CHAPA MDF 15 MM BRANCA", 210, 10.5, 0, 4.2, 25.2});
    addLine({9, 1, "COLA PVA 1 KG", std::nullopt, 0, 0, 0, 0});
    const QString file = render(QStringLiteral("report.pdf"));

    ASSERT_EQ(pdfPageCount(file), 1);
    const QString page = pdfPages(file).value(0);
    EXPECT_EQ(lineWith(page, "Montagem"), QStringLiteral("Montagem"));
    EXPECT_EQ(lineWith(page, "Entrada no"), QStringLiteral("Entrada no Estoque"));
    EXPECT_EQ(lineWith(page, "Produto"), QString::fromUtf8("Código Quant. Produto"));
    EXPECT_EQ(lineWith(page, "5012"), QStringLiteral("5012 3 MESA DE ESCRITORIO 1,20 M"));
    EXPECT_EQ(lineWith(page, "Zabros"), QStringLiteral("Zabros do Estoque"));
    // The column headings stand on one line; compare the words on that
    // baseline, blanks aside.
    std::vector<PdfWord> words = pdfWords(file);
    const PdfWord *produtos = findWord(words, QStringLiteral("Produtos"));
    ASSERT_NE(produtos, nullptr);
    // Copied out before the erase below, which shifts elements within `words` and leaves
    // `produtos` no longer pointing at the word it was found for.
    const double baseline = produtos->yMax;
    std::erase_if(words, [&](const PdfWord &w) { return std::abs(w.yMax - baseline) > 0.3; });
    // Words need not come out of the PDF in reading order, so they are sorted by left edge before
    // being joined.
    std::sort(words.begin(), words.end(),
              [](const PdfWord &a, const PdfWord &b) { return a.xMin < b.xMin; });
    QString headings;
    for (const PdfWord &w : words)
        headings += w.text;
    EXPECT_EQ(headings, QString::fromUtf8("CódigoQuant.ProdutosPedidoVlr.IPISubst.Trib.Vlr.FreteVlr.ICME"));
    for (const char *heading : {"Pedido", "Vlr. IPI", "Subst. Trib.", "Vlr. Frete", "Vlr. ICME"})
        EXPECT_TRUE(page.contains(QLatin1String(heading))) << heading;
    EXPECT_EQ(lineWith(page, "PARAFUSO"),
              QStringLiteral("4411 2 PARAFUSO SEXTAVADO M8 X 40 ACO ZINCADO 1.234,50 61,7250 0,0000 24,6900 148,1400"));
    EXPECT_EQ(lineWith(page, "CHAPA"),
              QStringLiteral("87 12 CHAPA MDF 15 MM BRANCA 210,00 10,5000 0,0000 4,2000 25,2000"));
    // A null order price prints nothing in its column.
    EXPECT_EQ(lineWith(page, "COLA"),
              QStringLiteral("9 1 COLA PVA 1 KG 0,0000 0,0000 0,0000 0,0000"));
    EXPECT_EQ(lineWith(page, "Total:"),
              QString::fromUtf8("Lançado: MARIA Total: 1.444,50 72,2250 0,0000 28,8900 173,3400"));
    EXPECT_EQ(lineWith(page, "P. Pedido:"),
              QStringLiteral("Data: 05/03/2024 P. Pedido: 1.444,50 5,00 0,00 2,00 12,00"));
    EXPECT_EQ(lineWith(page, "Emitido"), QString::fromUtf8("Emitido em 05/03/2024 09:30:15 Pág:1"));

    // Top to bottom: title block, lines in list order, summary, footer.
    const QStringList order = {"Montagem", "Zabros do Estoque", "PARAFUSO", "CHAPA", "COLA",
                               "Total:", "P. Pedido:", "Emitido"};
    // Starting at -1 lets the first marker stand at index 0. A marker that is missing gives -1,
    // which is not greater than the previous position, so absence fails here as well as wrong
    // order.
    qsizetype at = -1;
    for (const QString &marker : order) {
        const qsizetype next = page.indexOf(marker);
        EXPECT_GT(next, at) << marker.toStdString();
        at = next;
    }
}

TEST_F(QrZabrosTest, ColumnsLineUpUnderTheirHeadingsAndAnchors)
{
    fillHeaderAndTotals();
    addLine({4411, 2, "PARAFUSO", 1234.5, 61.725, 0, 24.69, 148.14});
    const std::vector<PdfWord> words = pdfWords(render(QStringLiteral("columns.pdf")));

    // A word together with the edge that is expected to stay fixed: the right one for
    // right-aligned values, the left one for headings and descriptions.
    struct Anchor {
        const char *word;
        bool rightEdge;
        double mm; ///< from the band's left edge
    };
    // findWord takes the first exact match, so each word here has to be unique on the page. The
    // line's quantity "2" is distinct from the header's "3" and from "2,00", and the heading
    // "Pedido" differs from "Pedido:" in the summary by its colon.
    const Anchor anchors[] = {
        // Headings keep their left edges.
        {"Pedido", false, 109.3}, {"Subst.", false, 139.7}, {"Produtos", false, 28.3},
        // Line values keep their right edges, the description its left one.
        {"4411", true, 13.5}, {"2", true, 26.5}, {"PARAFUSO", false, 28.3},
        {"1.234,50", true, 121.2}, {"61,7250", true, 136.8}, {"24,6900", true, 170.9},
        {"148,1400", true, 188.9},
        // Summary value boxes end under the figure columns.
        {"72,2250", true, 136.8}, {"173,3400", true, 188.6}, {"12,00", true, 188.6},
    };
    for (const Anchor &a : anchors) {
        SCOPED_TRACE(a.word);
        const PdfWord *w = findWord(words, QLatin1String(a.word));
        ASSERT_NE(w, nullptr);
        // For "2" this expects the right edge at 10 + 26.5 = 36.5 mm, give or take 0.6 mm. The
        // other edge is not checked, since it moves with the length of the text.
        EXPECT_NEAR(a.rightEdge ? w->xMax : w->xMin, kMarginMm + a.mm, kEdgeToleranceMm);
    }
    // The title is centred across the band.
    const PdfWord *title = findWord(words, QStringLiteral("Montagem"));
    ASSERT_NE(title, nullptr);
    // A4 is 210 mm wide and the two margins leave a band of 190 mm, so its middle is 95 mm from
    // the band's left edge and 105 mm from the page edge.
    EXPECT_NEAR((title->xMin + title->xMax) / 2, kMarginMm + 95, kEdgeToleranceMm);
    // The page number keeps its right edge.
    const PdfWord *pageNumber = findWord(words, QString::fromUtf8("Pág:1"));
    ASSERT_NE(pageNumber, nullptr);
    EXPECT_NEAR(pageNumber->xMax, kMarginMm + 188.1, kEdgeToleranceMm);
}

TEST_F(QrZabrosTest, EmptyListPrintsTitleSummaryAndFooterOnly)
{
    fillHeaderAndTotals();
    // Replaces the 5012 set just before, so that the last check can expect the row to begin with
    // the quantity 3.
    m_report->setElementText("QrCodigo", "");
    const QString file = render(QStringLiteral("empty.pdf"));
    ASSERT_EQ(pdfPageCount(file), 1);
    const QString page = pdfPages(file).value(0);
    EXPECT_TRUE(page.contains(QLatin1String("Montagem")));
    EXPECT_TRUE(page.contains(QString::fromUtf8("Vlr. ICME")));
    EXPECT_TRUE(page.contains(QString::fromUtf8("Lançado: MARIA")));
    EXPECT_EQ(lineWith(page, "P. Pedido:"),
              QStringLiteral("Data: 05/03/2024 P. Pedido: 1.444,50 5,00 0,00 2,00 12,00"));
    EXPECT_TRUE(page.contains(QString::fromUtf8("Pág:1")));
    // No line between the headings and the summary; the empty code leaves its
    // place blank.
    const qsizetype headings = page.indexOf(QLatin1String("Vlr. ICME"));
    const qsizetype summary = page.indexOf(QString::fromUtf8("Lançado"));
    // "Vlr. ICME" has 9 characters, so the slice starts right after the last heading and stops
    // just before the summary's first text. Anything other than whitespace in between would be a
    // printed line.
    EXPECT_TRUE(page.mid(headings + 9, summary - headings - 9).trimmed().isEmpty());
    EXPECT_EQ(lineWith(page, "MESA"), QStringLiteral("3 MESA DE ESCRITORIO 1,20 M"));
}

TEST_F(QrZabrosTest, LongLinesContinueOnPagesWithoutTitleBlock)
{
    fillHeaderAndTotals();
    // 49 lines fill the first page under the title block, 60 fill a page of
    // their own.
    constexpr int kLines = 49 + 60 + 5;
    // The counts follow from the band heights. A4 less two margins leaves 277 mm, and the 6.1 mm
    // footer reduces that to 270.9, which holds 60 lines of 4.5 mm. The 48.9 mm title block on
    // page one leaves 222.0 mm, enough for 49. The 5 extra lines force a third page.
    addNumberedLines(kLines);
    const QString file = render(QStringLiteral("pages.pdf"));

    ASSERT_EQ(pdfPageCount(file), 3);
    const QStringList pages = pdfPages(file);
    ASSERT_EQ(pages.size(), 3);
    const int perPage[] = {49, 60, 5};
    // Runs on across the pages instead of restarting, so a line lost or repeated at a page break
    // is noticed.
    int line = 1;
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(p + 1);
        const QString &page = pages[p];
        // The blank after the number in the search text keeps "ITEM 1 " from matching "ITEM 10".
        for (int i = 0; i < perPage[p]; ++i, ++line)
            EXPECT_TRUE(page.contains(QStringLiteral("ITEM %1 ").arg(line))) << line;
        // `line` is now the first number of the following page: after page one it is 50, which
        // must not appear yet. After the last page it is 115, which was never added.
        EXPECT_FALSE(page.contains(QStringLiteral("ITEM %1 ").arg(line)));
        EXPECT_EQ(page.count(QString::fromUtf8("Pág:%1").arg(p + 1)), 1);
        // The check above finds the right number once; this one rules out a second page number of
        // a different value.
        EXPECT_EQ(page.count(QString::fromUtf8("Pág:")), 1);
        EXPECT_EQ(page.contains(QLatin1String("Montagem")), p == 0);
        EXPECT_EQ(page.contains(QLatin1String("Entrada no Estoque")), p == 0);
        EXPECT_EQ(page.contains(QLatin1String("Zabros do Estoque")), p == 0);
        EXPECT_EQ(page.contains(QLatin1String("Vlr. ICME")), p == 0);
        // The title block and headings belong to the first page alone, the summary to the last
        // alone, while the page number checked above appears on all three.
        EXPECT_EQ(page.contains(QLatin1String("P. Pedido:")), p == 2);
    }
    const QString &last = pages[2];
    EXPECT_GT(last.indexOf(QLatin1String("Total:")),
              last.indexOf(QStringLiteral("ITEM %1 ").arg(kLines)));
    EXPECT_LT(last.indexOf(QLatin1String("P. Pedido:")), last.indexOf(QLatin1String("Emitido")));
}

TEST_F(QrZabrosTest, CurrentLineIsTheLastAfterPrinting)
{
    addNumberedLines(4);
    // Puts the list on its first record, so that ending on record 4 is the effect of printing and
    // not left over from adding the lines.
    m_items.first();
    render(QStringLiteral("current.pdf"));
    EXPECT_EQ(m_items.recNo(), 4);
    EXPECT_EQ(m_items.fieldByName("Codigo").asInteger(), 1004);
}

/// The words of page 1 on the baseline of `marker`, left to right.
std::vector<PdfWord> rowOf(const std::vector<PdfWord> &words, const QString &marker)
{
    // Returns an empty row when the marker is not on page 1, which callers must check before
    // relying on the content. The words are copied, so the row stays usable even when the vector
    // passed in was a temporary.
    const PdfWord *m = findWord(words, marker);
    if (!m)
        return {};
    const double baseline = m->yMax;
    std::vector<PdfWord> row;
    for (const PdfWord &w : words)
        if (w.page == 1 && std::abs(w.yMax - baseline) < 0.6)
            row.push_back(w);
    std::sort(row.begin(), row.end(), [](const PdfWord &a, const PdfWord &b) { return a.xMin < b.xMin; });
    return row;
}

TEST_F(QrZabrosTest, FiguresWiderThanTheirBoxesPrintWholeAndCondensed)
{
    fillHeaderAndTotals();
    // Lengthened values that overflow their boxes. They repeat the figures of the line added
    // below, so the same text appears both in the line and in the summary, in different fonts.
    const char *totals[] = {"1.234.834,89", "61.741,7445", "12.348.348,9000", "24.696,6978", "148.180,1868"};
    const char *percents[] = {"1.234.834,89", "5,00", "1.000,00", "2,00", "12,00"};
    for (int i = 0; i < 5; ++i) {
        m_report->setElementText(QStringLiteral("QrT%1").arg(i + 1), totals[i]);
        m_report->setElementText(QStringLiteral("QrP%1").arg(i + 1), percents[i]);
    }
    addLine({4999999, -1234567, "PARAFUSO", 1234834.89, 61741.7445, 12348348.9, 24696.6978, 148180.1868});
    const QString file = render(QStringLiteral("condensed.pdf"));
    const QString page = pdfPages(file).value(0);
    const std::vector<PdfWord> words = pdfWords(file);

    // Whole, in order, each in its own column.
    EXPECT_EQ(lineWith(page, "Total:"),
              QString::fromUtf8("Lançado: MARIA Total: 1.234.834,89 61.741,7445 12.348.348,9000 24.696,6978 "
                                "148.180,1868"));
    EXPECT_EQ(lineWith(page, "P. Pedido:"),
              QStringLiteral("Data: 05/03/2024 P. Pedido: 1.234.834,89 5,00 1.000,00 2,00 12,00"));
    EXPECT_EQ(lineWith(page, "PARAFUSO"),
              QStringLiteral("4999999 -1234567 PARAFUSO 1.234.834,89 61.741,7445 12.348.348,9000 24.696,6978 "
                             "148.180,1868"));

    struct Box {
        const char *word;
        const char *rowMarker; ///< an uncondensed word of the same font on that row
        double left, right;    ///< the element's box, from the band's left edge
    };
    // The boxes are narrow for these texts: 12.348.348,9000 has to fit between 137.6 and 152.9,
    // which is 15.3 mm. The box of the same column differs slightly between summary and line, for
    // example 188.7 against 188.9 at the right edge.
    const Box boxes[] = {
        {"1.234.834,89", "Total:", 103.2, 120.9},   {"12.348.348,9000", "Total:", 137.6, 152.9},
        {"148.180,1868", "Total:", 172.8, 188.7},   {"-1234567", "PARAFUSO", 15.9, 26.5},
        {"12.348.348,9000", "PARAFUSO", 137.6, 152.9}, {"148.180,1868", "PARAFUSO", 173.0, 188.9},
    };
    for (const Box &b : boxes) {
        SCOPED_TRACE(std::string(b.word) + " beside " + b.rowMarker);
        // The search is limited to the marker's row because several of these numbers occur twice
        // on the page, and a search over the whole page would return the same occurrence for both
        // cases.
        const std::vector<PdfWord> row = rowOf(words, QLatin1String(b.rowMarker));
        const PdfWord *marker = findWord(row, QLatin1String(b.rowMarker));
        ASSERT_NE(marker, nullptr);
        const PdfWord *w = findWord(row, QLatin1String(b.word));
        ASSERT_NE(w, nullptr);
        // Inside its box and reaching its right edge: nothing cut, nothing spilt.
        EXPECT_GE(w->xMin, kMarginMm + b.left - kEdgeToleranceMm);
        EXPECT_NEAR(w->xMax, kMarginMm + b.right, kEdgeToleranceMm);
        // The same height as the uncondensed text beside it.
        EXPECT_NEAR(w->yMax - w->yMin, marker->yMax - marker->yMin, 0.2);
        EXPECT_NEAR(w->yMax, marker->yMax, 0.2);
    }
    // No two words of a row overlap.
    for (const char *marker : {"Total:", "P.", "PARAFUSO"}) {
        // "P." stands for the second summary row, since "P. Pedido:" is split into two words. The
        // row must not be empty, or the loop below would pass without comparing anything.
        const std::vector<PdfWord> row = rowOf(words, QLatin1String(marker));
        ASSERT_FALSE(row.empty()) << marker;
        // Written as i + 1 < size because the size is unsigned and subtracting 1 from an empty row
        // would wrap around.
        for (std::size_t i = 0; i + 1 < row.size(); ++i)
            EXPECT_LE(row[i].xMax, row[i + 1].xMin + 0.1)
                << marker << ": " << row[i].text.toStdString() << " runs into " << row[i + 1].text.toStdString();
    }
}

TEST_F(QrZabrosTest, HeadingsWiderThanTheirRoomPrintCondensedAtTheirPlace)
{
    fillHeaderAndTotals();
    const QString file = render(QStringLiteral("headings.pdf"));
    EXPECT_EQ(lineWith(pdfPages(file).value(0), "Produtos"),
              QString::fromUtf8("Código Quant. Produtos Pedido Vlr. IPI Subst. Trib. Vlr. Frete Vlr. ICME"));
    // The page text alone could look right while words collide, so the row is also rebuilt from
    // word positions and its neighbours are compared edge by edge.
    const std::vector<PdfWord> row = rowOf(pdfWords(file), QStringLiteral("Produtos"));
    QStringList texts;
    for (const PdfWord &w : row)
        texts << w.text;
    EXPECT_EQ(texts.join(QLatin1Char(' ')),
              QString::fromUtf8("Código Quant. Produtos Pedido Vlr. IPI Subst. Trib. Vlr. Frete Vlr. ICME"));
    for (std::size_t i = 0; i + 1 < row.size(); ++i)
        EXPECT_LE(row[i].xMax, row[i + 1].xMin + 0.1) << row[i].text.toStdString();
    const PdfWord *subst = findWord(row, QStringLiteral("Subst."));
    const PdfWord *trib = findWord(row, QStringLiteral("Trib."));
    const PdfWord *frete = findWord(row, QStringLiteral("Frete"));
    ASSERT_TRUE(subst && trib && frete);
    EXPECT_NEAR(subst->xMin, kMarginMm + 139.7, kEdgeToleranceMm) << "at its position";
    // The next heading starts at 155.3 mm, so with a gap of 0.5 mm the word must end by 154.8 mm
    // in the band, which is 164.8 mm on the page.
    EXPECT_LE(trib->xMax, kMarginMm + 155.3 - 0.5) << "ends before the next heading";
    // Condensed, not shrunk: the height of the heading beside it.
    const PdfWord *pedido = findWord(row, QStringLiteral("Pedido"));
    ASSERT_NE(pedido, nullptr);
    EXPECT_NEAR(subst->yMax - subst->yMin, pedido->yMax - pedido->yMin, 0.2);
}

TEST_F(QrZabrosTest, FixedWidthTextsPrintTheirFirstLine)
{
    fillHeaderAndTotals();
    // QrProduto is 146.6 mm wide, the description column 84.7 mm.
    m_report->setElementText("QrProduto",
                             "CONJUNTO ESTACAO DE TRABALHO EM L COM GAVETEIRO VOLANTE DE TRES "
                             "GAVETAS E PASSA FIOS TAMPO MDF ESPESSURA VINTE E CINCO MILIMETROS FINAL");
    addLine({1, 1,
             "ARMARIO ALTO DUAS PORTAS COM CHAVE PRATELEIRAS REGULAVEIS ACABAMENTO CINZA "
             "CRISTAL ULTIMA",
             10, 0, 0, 0, 0});
    // Both texts are longer than their boxes. Finding the opening words shows that the first line
    // was printed, and the absence of the closing words FINAL and ULTIMA shows that the rest was
    // neither wrapped onto another line nor squeezed in.
    const QString page = pdfPages(render(QStringLiteral("fixed.pdf"))).value(0);
    EXPECT_TRUE(page.contains(QLatin1String("CONJUNTO ESTACAO")));
    EXPECT_FALSE(page.contains(QLatin1String("FINAL")));
    EXPECT_TRUE(page.contains(QLatin1String("ARMARIO ALTO")));
    EXPECT_FALSE(page.contains(QLatin1String("ULTIMA")));
}

TEST_F(QrZabrosTest, CopiedTextsOverwriteTheEarlierOnes)
{
    fillHeaderAndTotals();
    // The result is not needed; printing once before the texts change shows that the second run
    // uses the new ones and keeps nothing from the first.
    render(QStringLiteral("first.pdf"));
    m_report->setElementText("QrT1", "9,99");
    m_report->setElementText("QrLancado", QString::fromUtf8("Lançado: JOSE"));
    // Setting a text on a name the report does not have must be silently ignored: the calls after
    // it still work and "ignorado" does not reach the page.
    m_report->setElementText("NaoExiste", "ignorado");
    EXPECT_EQ(m_report->textElement("QrT1")->text(), QStringLiteral("9,99"));
    const QString page = pdfPages(render(QStringLiteral("second.pdf"))).value(0);
    EXPECT_EQ(lineWith(page, "Total:"),
              QString::fromUtf8("Lançado: JOSE Total: 9,99 72,2250 0,0000 28,8900 173,3400"));
    EXPECT_FALSE(page.contains(QLatin1String("MARIA")));
    EXPECT_FALSE(page.contains(QLatin1String("ignorado")));
}

} // namespace
} // namespace zabros::test
