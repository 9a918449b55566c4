// Writes the exit report of a demo assembly to a PDF file, for the page image
// in docs/ (see docs/report.md).

#include "ReportDemo.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.pdf\n", argv[0]);
        return 2;
    }
    try {
        zabros::bench::useBrazilianFormats();
        QWidget window;
        zabros::DataSet items("CS_Produtos");
        zabros::bench::defineItemList(items);
        zabros::bench::appendDemoLines(items);
        zabros::TQrZabros report(items, &window);
        report.report().setClock(
            [] { return zabros::DateTime::fromParts({2024, 3, 5, 16, 42, 7, 0}); });
        zabros::bench::fillScreenTexts(report, items);
        report.printToPdf(QString::fromLocal8Bit(argv[1]));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
