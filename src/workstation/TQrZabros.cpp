/*
 * Lays out the printed assembly report once and keeps it as a definition that can be previewed or
 * written to PDF repeatedly. The constructor sets the page and has four builders add the title,
 * detail, summary and page footer bands. The detail columns are bound to the data set passed in,
 * while the title and summary fields start empty and get their text by element name through
 * setElementText. Those names tie the layout to its callers, so fill the fields before preview or
 * printToPdf. Positions are in millimetres, measured within each band.
 */
#include "TQrZabros.h"

#include "platform/FontMap.h"
#include "platform/report/ReportBand.h"
#include "platform/report/ReportElement.h"

#include <QPageSize>

#include <initializer_list>
#include <iterator>
#include <utility>

namespace zabros {

namespace {

constexpr qreal kTextHeight = 4.5;
// The printable width: A4 is 210 wide, less the two side margins of 10 the constructor sets.
// Changing the margins means changing this and the frame widths too.
constexpr qreal kBandWidth = 190.0;

/// A box given by its right edge, where right-aligned texts are anchored.
QRectF rightEdgeAt(qreal right, qreal top, qreal width, qreal height)
{
    // For example, right edge 13.5 and width 11.6 give a left edge of 1.9, which is where the
    // "Código" heading starts.
    return QRectF(right - width, top, width, height);
}

// Adds a fixed text of which only the left edge matters: the box has no width of its own, and auto
// size is not turned off as addHeadingRow does. Use it where nothing stands close on the right.
ReportText *addLabel(ReportBand *band, const char *name, qreal left, qreal top,
                     const QString &text, const QFont &font, qreal height = kTextHeight)
{
    auto *label = band->add<ReportText>(QString::fromLatin1(name),
                                        QRectF(left, top, 0, height), text);
    label->setFont(font);
    return label;
}

/// Space kept between a heading and the next one when the first is condensed.
constexpr qreal kHeadingGap = 1.0;
/// The right edge of the title band's frames.
constexpr qreal kFrameRight = 0.3 + 189.4;

// One column heading. The name is read as Latin-1 but the text as UTF-8, since the headings carry
// accents. A row must be listed from left to right, because each heading's room is measured up to
// the next one's left edge.
struct Heading {
    const char *name;
    qreal left;
    const char *text;
};

/// A row of column headings, each at its left edge: one that is wider than
/// the room before the next heading (or the frame's edge) prints condensed
/// to that room instead of running into its neighbour.
void addHeadingRow(ReportBand *band, qreal top, std::initializer_list<Heading> headings,
                   const QFont &font)
{
    for (auto it = headings.begin(); it != headings.end(); ++it) {
        const auto next = std::next(it);
        // In the detail headings, "Código" at 1.9 is followed by one at 15.9, so it ends at 14.9
        // and is 13.0 wide. The last, at 173.3, has no follower and ends at 188.7, one gap inside
        // the frame's edge at 189.7.
        const qreal right = (next != headings.end() ? next->left : kFrameRight) - kHeadingGap;
        auto *label = band->add<ReportText>(QString::fromLatin1(it->name),
                                            QRectF(it->left, top, right - it->left, kTextHeight),
                                            QString::fromUtf8(it->text));
        label->setFont(font);
        // The box must keep the computed width, or there would be no limit to condense the text
        // to.
        label->setAutoSize(false);
        label->setOverflow(ReportText::Overflow::Condense);
    }
}

/// A text the window fills in before each printing.
ReportText *addField(ReportBand *band, const char *name, const QRectF &box,
                     Qt::Alignment alignment, bool autoSize)
{
    auto *text = band->add<ReportText>(QString::fromLatin1(name), box, QString());
    text->setAlignment(alignment);
    text->setAutoSize(autoSize);
    return text;
}

} // namespace

TQrZabros::TQrZabros(DataSet &items, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QrZabros"));
    // The report is a definition the window keeps, never something it shows.
    hide();

    // The widget is the component named QrZabros; its definition stays unnamed
    // so that a search by that name finds the widget alone.
    m_report = new Report(QString(), this);
    m_report->setDataSet(&items);
    m_report->setTitle(QString());
    m_report->setFont(mappedFont(QStringLiteral("Arial"), 10));
    m_report->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                        QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
    Report::PrinterSettings settings;
    settings.copies = 1;
    settings.duplex = QPrinter::DuplexNone;
    settings.printRange = QPrinter::AllPages;
    settings.paperSource = QPrinter::Auto;
    m_report->setPrinterSettings(settings);

    buildTitleBand();
    buildDetailBand(items);
    buildSummaryBand();
    buildPageFooterBand();
}

TQrZabros::~TQrZabros() = default;

void TQrZabros::buildTitleBand()
{
    ReportBand *band = m_report->addBand(QStringLiteral("QRBand1"), ReportBand::Kind::Title, 48.9);
    const QFont bold = mappedFont(QStringLiteral("Arial"), 10, true);

    auto *heading = band->add<ReportText>(QStringLiteral("QRLabel1"),
                                          QRectF(0, 2.1, kBandWidth, 6.1),
                                          QStringLiteral("Montagem"));
    heading->setFont(mappedFont(QStringLiteral("Arial"), 14, true));
    heading->setAlignment(Qt::AlignHCenter);

    band->add<ReportShape>(QStringLiteral("QRShape1"), QRectF(0.3, 16.1, 189.4, 6.1));
    addLabel(band, "QRLabel2", 2.1, 16.9, QStringLiteral("Entrada no Estoque"), bold);
    // The composition a posting printed again was loaded from ("Composição
    // v3"); empty on the workstation's own paper.
    addField(band, "QrComposicao", rightEdgeAt(188.1, 16.9, 0, kTextHeight), Qt::AlignRight, true)->setFont(bold);

    // Each frame starts slightly above the end of the one before it (this one at 22.0, the last
    // ending at 22.2), so that stacked frames share a border instead of showing a gap.
    band->add<ReportShape>(QStringLiteral("QRShape2"), QRectF(0.3, 22.0, 189.4, 6.1));
    addHeadingRow(band, 22.8,
                  {{"QRLabel3", 1.9, "Código"}, {"QRLabel4", 20.9, "Quant."}, {"QRLabel5", 42.1, "Produto"}},
                  bold);

    band->add<ReportShape>(QStringLiteral("QRShape3"), QRectF(0.3, 27.8, 189.4, 5.8));
    addField(band, "QrCodigo", QRectF(1.9, 28.3, 0, kTextHeight), Qt::AlignLeft, true);
    addField(band, "QrQuant", QRectF(20.9, 28.3, 0, kTextHeight), Qt::AlignLeft, true);
    // The product description gets a fixed box, unlike the code and quantity before it, which grow
    // with their text. It ends at 188.7, inside the frame.
    addField(band, "QrProduto", QRectF(42.1, 28.3, 146.6, kTextHeight), Qt::AlignLeft, false);

    band->add<ReportShape>(QStringLiteral("QRShape4"), QRectF(0.3, 37.6, 189.4, 6.1));
    addLabel(band, "QRLabel6", 2.1, 38.1, QStringLiteral("Zabros do Estoque"), bold);

    band->add<ReportShape>(QStringLiteral("QRShape5"), QRectF(0.3, 43.4, 189.4, 5.6));
    // The captions do not follow the field names: the column under "Subst. Trib." prints Vlr_Fin.
    // When a column is moved in buildDetailBand, its heading here has to move with it.
    addHeadingRow(band, 43.9,
                  {{"QRLabel7", 1.9, "Código"},
                   {"QRLabel8", 15.9, "Quant."},
                   {"QRLabel9", 28.3, "Produtos"},
                   {"QRLabel10", 109.3, "Pedido"},
                   {"QRLabel11", 125.4, "Vlr. IPI"},
                   {"QRLabel12", 139.7, "Subst. Trib."},
                   {"QRLabel13", 155.3, "Vlr. Frete"},
                   {"QRLabel14", 173.3, "Vlr. ICME"}},
                  bold);
}

void TQrZabros::buildDetailBand(DataSet &items)
{
    ReportBand *band = m_report->addBand(QStringLiteral("QRBand2"), ReportBand::Kind::Detail, 4.5);
    const QFont narrow = mappedFont(QStringLiteral("Arial Narrow"), 8);
    constexpr qreal top = 0;
    constexpr qreal height = 4.2;

    // Ties an element to a field of the data set by the field's name. A column marked as a figure
    // is condensed when too wide; the others keep the default overflow.
    struct Column {
        const char *name;
        const char *field;
        QRectF box;
        Qt::Alignment alignment;
        bool figure;
    };
    // The figures keep to their boxes, condensed when a large value is wider
    // than its column; the description keeps to its first line.
    const Column columns[] = {
        {"QRDBText1", "Codigo", rightEdgeAt(13.5, top, 11.6, height), Qt::AlignRight, true},
        {"QRDBText2", "Quantidade", rightEdgeAt(26.5, top, 10.6, height), Qt::AlignRight, true},
        {"QRDBText3", "Nome", QRectF(28.3, top, 84.7, height), Qt::AlignLeft, false},
        {"QRDBText4", "Pedido", rightEdgeAt(121.2, top, 17.7, height), Qt::AlignRight, true},
        {"QRDBText5", "Vlr_IPI", rightEdgeAt(136.8, top, 14.6, height), Qt::AlignRight, true},
        {"QRDBText6", "Vlr_Fin", rightEdgeAt(152.9, top, 15.3, height), Qt::AlignRight, true},
        {"QRDBText7", "Vlr_Frete", rightEdgeAt(170.9, top, 15.9, height), Qt::AlignRight, true},
        {"QRDBText8", "Vlr_ICME", rightEdgeAt(188.9, top, 15.9, height), Qt::AlignRight, true},
    };
    for (const Column &c : columns) {
        auto *text = band->add<ReportDataText>(QString::fromLatin1(c.name), c.box, items,
                                               QString::fromLatin1(c.field));
        text->setFont(narrow);
        text->setAlignment(c.alignment);
        text->setAutoSize(false);
        if (c.figure)
            text->setOverflow(ReportText::Overflow::Condense);
    }
}

// Nothing is added up here: the totals and percentages arrive as finished texts, the totals on the
// first row and the percentages below them.
void TQrZabros::buildSummaryBand()
{
    ReportBand *band = m_report->addBand(QStringLiteral("QRBand3"), ReportBand::Kind::Summary, 14.6);
    band->setFrame(Qt::TopEdge | Qt::BottomEdge | Qt::LeftEdge | Qt::RightEdge);
    const QFont bold = mappedFont(QStringLiteral("Arial"), 10, true);
    constexpr qreal row1 = 1.6;
    constexpr qreal row2 = 7.9;

    addField(band, "QrLancado", QRectF(1.9, row1, 0, kTextHeight), Qt::AlignLeft, true)
        ->setFont(bold);
    addField(band, "QrData", QRectF(7.4, row2, 0, kTextHeight), Qt::AlignLeft, true)->setFont(bold);
    addLabel(band, "QRLabel15", 50.0, row1, QStringLiteral("Total:"), bold);
    addLabel(band, "QRLabel16", 42.1, row2, QStringLiteral("P. Pedido:"), bold);

    struct Box {
        const char *total;
        const char *percent;
        qreal left;
        qreal width;
    };
    // The widths repeat those of the detail's five value columns, and the right edges match theirs
    // to within 0.3, so each total stands under its figures. QrT2, for example, ends at 122.2 +
    // 14.6 = 136.8, exactly where Vlr_IPI ends. Change both tables together.
    const Box boxes[] = {
        {"QrT1", "QrP1", 103.2, 17.7}, {"QrT2", "QrP2", 122.2, 14.6},
        {"QrT3", "QrP3", 137.6, 15.3}, {"QrT4", "QrP4", 155.0, 15.9},
        {"QrT5", "QrP5", 172.8, 15.9},
    };
    for (const Box &b : boxes) {
        for (const auto &[name, top] : {std::pair{b.total, row1}, std::pair{b.percent, row2}}) {
            ReportText *value =
                addField(band, name, QRectF(b.left, top, b.width, kTextHeight), Qt::AlignRight, false);
            value->setFont(bold);
            value->setOverflow(ReportText::Overflow::Condense);
        }
    }
}

void TQrZabros::buildPageFooterBand()
{
    ReportBand *band =
        m_report->addBand(QStringLiteral("QRBand4"), ReportBand::Kind::PageFooter, 6.1);
    band->add<ReportSysData>(QStringLiteral("QRSysData1"), QRectF(1.6, 0.5, 0, kTextHeight),
                             ReportSysData::Kind::DateTime, QStringLiteral("Emitido em "));
    auto *page = band->add<ReportSysData>(QStringLiteral("QRSysData2"),
                                          rightEdgeAt(188.1, 0.5, 20.0, kTextHeight),
                                          ReportSysData::Kind::PageNumber, QStringLiteral("Pág:"));
    page->setAlignment(Qt::AlignRight);
}

// Searches the report's children by object name and gives null when no text element bears it, so
// element names have to be unique across all bands.
ReportText *TQrZabros::textElement(const QString &name) const
{
    return m_report->findChild<ReportText *>(name);
}

// An unknown name is ignored without a message, so a renamed element simply stops being filled. A
// text stays until it is set again, so a field skipped before a later printing shows its earlier
// value.
void TQrZabros::setElementText(const QString &name, const QString &text)
{
    if (ReportText *element = textElement(name))
        element->setText(text);
}

void TQrZabros::preview()
{
    // This widget stays hidden, so the preview is given the top-level window it belongs to.
    m_report->preview(window());
}

void TQrZabros::printToPdf(const QString &path)
{
    m_report->printToPdf(path);
}

} // namespace zabros
