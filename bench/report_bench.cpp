// Rendering a 10,000-line exit report to PDF through the report engine, set
// against drawing the same texts at the same places with QPainter directly.
// The engine's share is what it adds on top of the PDF output itself: walking
// the dataset, formatting the fields, measuring and placing the texts.

#include "ReportDemo.h"
#include "platform/report/ReportBand.h"
#include "platform/report/ReportElement.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

namespace zabros::bench {
namespace {

// Both paths print this many detail lines, and the benchmark names registered in main() repeat the
// number as text, so the two have to change together.
constexpr int kLines = 10000;

// Everything both benchmarks share. The members are destroyed in reverse order, so the report goes
// before the data set and the window it was constructed with.
struct Fixture {
    QTemporaryDir dir;
    QWidget window;
    DataSet items{"CS_Produtos"};
    std::unique_ptr<TQrZabros> report;

    Fixture()
    {
        useBrazilianFormats();
        defineItemList(items);
        appendGeneratedLines(items, kLines);
        report = std::make_unique<TQrZabros>(items, &window);
        // A fixed clock makes each run print the same issue time. directLayout() spells out the
        // same moment as text, so a change here needs the same change there.
        report->report().setClock([] { return DateTime::fromParts({2024, 3, 5, 16, 42, 7, 0}); });
        fillScreenTexts(*report, items);
    }
};

// Built on the first call and then reused, so both benchmarks print the same data set. The first
// call must come after main() has created the QApplication, because the fixture holds a QWidget.
Fixture &fixture()
{
    static Fixture f;
    return f;
}

/// One text as the engine would print it, resolved beforehand: the direct
/// path pays only for measuring and drawing.
struct PlacedText {
    int font; ///< index into DirectLayout::fonts
    QString text;
    Qt::Alignment alignment;
    qreal anchorMm; ///< left edge, right edge or centre by the alignment
    // Measured from the top of the band; printDirect() adds the band's own position on the page.
    qreal topMm;
};

/// The report's texts with their fonts and anchors, read off its definition,
/// and the line values formatted once.
struct DirectLayout {
    std::vector<QFont> fonts;
    std::vector<PlacedText> title, summary;
    std::vector<QRectF> shapes;
    std::vector<std::vector<PlacedText>> lines;
    int footerFont = 0;
    QString issued;

    // Returns the index of an equal font, adding the font when there is none yet. Fonts are
    // appended and not removed, so indices already stored in PlacedText stay valid.
    int fontIndex(const QFont &f)
    {
        for (std::size_t i = 0; i < fonts.size(); ++i) {
            if (fonts[i] == f)
                return int(i);
        }
        fonts.push_back(f);
        return int(fonts.size()) - 1;
    }

    // Keeps the point that stays fixed whatever the text's width. A box from 10 mm to 50 mm gives
    // 50 when aligned right, 30 when centred and 10 otherwise; printDirect() subtracts the whole
    // or half of the measured width later.
    PlacedText place(const ReportText &t, const QFont &reportFont, const QString &text)
    {
        const QRectF g = t.geometryMm();
        const Qt::Alignment a = t.alignment();
        const qreal anchor = (a & Qt::AlignRight) ? g.right()
                             : (a & Qt::AlignHCenter) ? g.center().x()
                                                      : g.left();
        return {fontIndex(t.font().value_or(reportFont)), text, a, anchor, g.top()};
    }

    // Texts keep the order of the band's elements. An element that is not a ReportText contributes
    // just its rectangle to the shapes.
    void collect(const ReportBand &band, const QFont &reportFont, std::vector<PlacedText> &out)
    {
        for (const ReportElement *e : band.elements()) {
            if (auto *t = qobject_cast<const ReportText *>(e))
                out.push_back(place(*t, reportFont, t->text()));
            else
                shapes.push_back(e->geometryMm());
        }
    }
};

// Does the walking and formatting once, ahead of the timed loop. It moves the cursor of the shared
// data set and leaves it at the end.
DirectLayout directLayout(Fixture &f)
{
    DirectLayout d;
    const Report &r = f.report->report();
    d.collect(*r.band(ReportBand::Kind::Title), r.font(), d.title);
    d.collect(*r.band(ReportBand::Kind::Summary), r.font(), d.summary);
    d.footerFont = d.fontIndex(r.font());
    d.issued = QStringLiteral("Emitido em 05/03/2024 16:42:07");
    const ReportBand &detail = *r.band(ReportBand::Kind::Detail);
    f.items.first();
    while (!f.items.eof()) {
        std::vector<PlacedText> line;
        for (const ReportElement *e : detail.elements()) {
            // The cast is unchecked: it relies on the detail band holding nothing but
            // ReportDataText elements.
            auto *t = static_cast<const ReportDataText *>(e);
            const std::string value = f.items.fieldByName(t->fieldName().toStdString()).displayText();
            line.push_back(d.place(*t, r.font(), QString::fromStdString(value)));
        }
        d.lines.push_back(std::move(line));
        f.items.next();
    }
    return d;
}

void printDirect(const DirectLayout &d, const QString &path)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    // With 10 mm margins on A4 the painter's origin is the corner of a printable area of 190 by
    // 277 mm, and all positions below count from there.
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
    QPainter painter(&printer);
    // Converts millimetres to device units: at 1200 dpi one millimetre is about 47.2 units.
    const qreal dpmm = printer.logicalDpiY() / 25.4;
    // Runs parallel to d.fonts, so one index serves both. The metrics are made for the printer,
    // since widths measured for the screen would be in other units.
    std::vector<QFontMetricsF> metrics;
    for (const QFont &f : d.fonts)
        metrics.emplace_back(f, &printer);
    // Matches no font index, so the first text sets its font; after that the painter's font
    // changes only when the index does.
    int currentFont = -1;
    auto draw = [&](const PlacedText &t, qreal bandTop) {
        if (t.font != currentFont) {
            painter.setFont(d.fonts[t.font]);
            currentFont = t.font;
        }
        const QFontMetricsF &fm = metrics[t.font];
        qreal x = t.anchorMm * dpmm;
        if (t.alignment & Qt::AlignRight)
            x -= fm.horizontalAdvance(t.text);
        else if (t.alignment & Qt::AlignHCenter)
            x -= fm.horizontalAdvance(t.text) / 2;
        // drawText() at a point expects the baseline, hence the ascent added to the top edge.
        painter.drawText(QPointF(x, bandTop + t.topMm * dpmm + fm.ascent()), t.text);
    };
    const qreal footerTop = printer.height() - 6.1 * dpmm;
    int page = 1;
    auto footer = [&] {
        draw({d.footerFont, d.issued, Qt::AlignLeft, 1.6, 0.5}, footerTop);
        draw({d.footerFont, QString::fromUtf8("Pág:") + QString::number(page), Qt::AlignRight, 188.1, 0.5},
             footerTop);
    };
    // The footer has to be drawn before the page is left and before the number goes up, or it
    // would land on the next page with the wrong number.
    auto newPage = [&] {
        footer();
        printer.newPage();
        ++page;
    };
    // The shapes are filled white, so they are drawn before the title texts, which they would
    // otherwise cover.
    painter.setPen(QPen(Qt::black, 0.2 * dpmm));
    painter.setBrush(Qt::white);
    for (const QRectF &s : d.shapes)
        painter.drawRect(QRectF(s.left() * dpmm, s.top() * dpmm, s.width() * dpmm, s.height() * dpmm));
    for (const PlacedText &t : d.title)
        draw(t, 0);
    // The first page has 270.9 - 48.9 = 222 mm for lines of 4.5 mm, which holds 49 of them; later
    // pages start at 0 and hold 60. For 10,000 lines that makes 167 pages.
    qreal y = 48.9 * dpmm;
    const qreal lineHeight = 4.5 * dpmm;
    for (const auto &line : d.lines) {
        if (y + lineHeight > footerTop) {
            newPage();
            y = 0;
        }
        for (const PlacedText &t : line)
            draw(t, y);
        y += lineHeight;
    }
    // The summary is kept in one piece: if its 14.6 mm would reach into the footer, it moves to a
    // new page.
    if (y + 14.6 * dpmm > footerTop) {
        newPage();
        y = 0;
    }
    for (const PlacedText &t : d.summary)
        draw(t, y);
    // The frame is drawn after the summary texts, so it must not be filled.
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(0, y, printer.width(), 14.6 * dpmm));
    footer();
}

void BM_EngineToPdf(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString path = f.dir.filePath(QStringLiteral("engine.pdf"));
    for (auto _ : state)
        f.report->printToPdf(path);
}

// The layout is resolved before the loop and so stays out of the measured time.
void BM_DirectQPainterToPdf(benchmark::State &state)
{
    Fixture &f = fixture();
    const DirectLayout layout = directLayout(f);
    const QString path = f.dir.filePath(QStringLiteral("direct.pdf"));
    for (auto _ : state)
        printDirect(layout, path);
}


} // namespace
} // namespace zabros::bench

int main(int argc, char **argv)
{
    // Must happen before the QApplication is constructed, which picks its platform plugin then. A
    // value already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    using namespace zabros::bench;
    benchmark::RegisterBenchmark("EngineToPdf/10000", BM_EngineToPdf)
        ->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("DirectQPainterToPdf/10000", BM_DirectQPainterToPdf)
        ->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double engine = reporter.seconds["EngineToPdf/10000"];
    const double direct = reporter.seconds["DirectQPainterToPdf/10000"];
    // Both times must be positive, which also keeps the division from having a zero divisor.
    if (engine > 0 && direct > 0)
        std::printf("engine %.1f ms, direct QPainter %.1f ms, ratio %.2f (target <= 2.0)\n",
                    engine * 1e3, direct * 1e3, engine / direct);
    benchmark::Shutdown();
    return 0;
}
