#pragma once

// Reading back PDF files the report engine wrote, with poppler's command-line
// tools (pdftotext, pdfinfo, pdftoppm), as an operator's viewer would see them.

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace zabros::test {

inline QByteArray runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        throw std::runtime_error(
            (program + QLatin1String(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError()))
                .toStdString());
    return process.readAllStandardOutput();
}

/// The text of every page, laid out as on paper (pdftotext -layout); pages are
/// separated by form feeds in pdftotext's output.
inline QStringList pdfPages(const QString &path)
{
    const QString text = QString::fromUtf8(
        runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")}));
    QStringList pages = text.split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

inline int pdfPageCount(const QString &path)
{
    const QString info = QString::fromUtf8(runTool(QStringLiteral("pdfinfo"), {path}));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
            .match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

/// pdfinfo's value for a key ("Title", "Page size" ...), trimmed.
inline QString pdfInfo(const QString &path, const QString &key)
{
    const QString info = QString::fromUtf8(runTool(QStringLiteral("pdfinfo"), {path}));
    for (const QString &line : info.split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QLatin1Char(':')))
            return line.mid(key.size() + 1).trimmed();
    }
    return {};
}

/// One word as pdftotext -bbox places it, in millimetres from the page's
/// top-left corner.
struct PdfWord {
    int page = 0; ///< 1-based
    QString text;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

inline std::vector<PdfWord> pdfWords(const QString &path)
{
    const QString html =
        QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")}));
    constexpr double mmPerPoint = 25.4 / 72.0;
    std::vector<PdfWord> words;
    int page = 0;
    static const QRegularExpression token(
        QStringLiteral("<page |<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" "
                       "yMax=\"([\\d.]+)\">([^<]*)</word>"));
    for (auto it = token.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(0).startsWith(QLatin1String("<page"))) {
            ++page;
            continue;
        }
        QString text = m.captured(5);
        text.replace(QLatin1String("&lt;"), QLatin1String("<"))
            .replace(QLatin1String("&gt;"), QLatin1String(">"))
            .replace(QLatin1String("&quot;"), QLatin1String("\""))
            .replace(QLatin1String("&amp;"), QLatin1String("&"));
        words.push_back({page, text, m.captured(1).toDouble() * mmPerPoint,
                         m.captured(2).toDouble() * mmPerPoint, m.captured(3).toDouble() * mmPerPoint,
                         m.captured(4).toDouble() * mmPerPoint});
    }
    return words;
}

/// Page `page` (1-based) rendered by pdftoppm at `dpi`.
inline QImage pdfPageImage(const QString &path, int page, int dpi, const QString &outputStem)
{
    const QString p = QString::number(page);
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi),
                                         QStringLiteral("-f"), p, QStringLiteral("-l"), p,
                                         QStringLiteral("-singlefile"), path, outputStem});
    return QImage(outputStem + QLatin1String(".png"));
}

} // namespace zabros::test
