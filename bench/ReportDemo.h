#pragma once

// A demo assembly for the exit report: the item list as the window defines
// it, a dozen component lines or any number of generated ones, and the
// screen texts the window copies into the report before printing.

#include "platform/DataSet.h"
#include "platform/RegionalFormats.h"
#include "support/PinnedFormats.h"
#include "workstation/TQrZabros.h"

#include <QString>

#include <string>

namespace zabros::bench {

/// Opens `items` empty on the nine fields of the item list.
inline void defineItemList(DataSet &items)
{
    items.addField("Codigo", FieldType::Integer);
    items.addField("Quantidade", FieldType::Integer);
    items.addField("Nome", FieldType::String, 100);
    items.addField("Pedido", FieldType::Float).setDisplayFormat(kMoneyFormat);
    for (const char *figure : {"Vlr_IPI", "Vlr_Fin", "Vlr_Frete", "Vlr_ICME"})
        items.addField(figure, FieldType::Float).setDisplayFormat(kFigureFormat);
    items.addField("Nome_Produto", FieldType::String, 30);
    items.createDataSet();
}

struct DemoLine {
    int codigo;
    int quantidade;
    const char *nome; ///< name, manufacturer - type colour, as the lookup builds it
    double pedido;
    double ipi, fin, frete, icm; ///< cost-sheet percentages
};

inline void appendLine(DataSet &items, const DemoLine &l)
{
    items.append();
    items.fieldByName("Codigo").setAsInteger(l.codigo);
    items.fieldByName("Quantidade").setAsInteger(l.quantidade);
    items.fieldByName("Nome").setAsString(l.nome);
    items.fieldByName("Pedido").setAsFloat(l.pedido);
    items.fieldByName("Vlr_IPI").setAsFloat(l.ipi * l.pedido / 100);
    items.fieldByName("Vlr_Fin").setAsFloat(l.fin * l.pedido / 100);
    items.fieldByName("Vlr_Frete").setAsFloat(l.frete * l.pedido / 100);
    items.fieldByName("Vlr_ICME").setAsFloat(l.icm * l.pedido / 100);
    items.post();
}

/// The components of an L-shaped office workstation.
inline void appendDemoLines(DataSet &items)
{
    const DemoLine lines[] = {
        {10231, 1, "TAMPO MDF 25MM 160X60 DURATEX - BP CINZA CRISTAL", 186.40, 5, 0, 2, 12},
        {10232, 1, "TAMPO MDF 25MM 140X60 DURATEX - BP CINZA CRISTAL", 164.90, 5, 0, 2, 12},
        {10417, 1, "CANTO CURVO MDF 25MM 60X60 DURATEX - BP CINZA CRISTAL", 98.75, 5, 0, 2, 12},
        {20015, 4, "PE PAINEL MDF 25MM 72X60 DURATEX - BP CINZA CRISTAL", 52.30, 5, 0, 2, 12},
        {20118, 2, "SAIA FRONTAL MDF 18MM 120X30 DURATEX - BP CINZA CRISTAL", 38.60, 5, 0, 2, 12},
        {31002, 1, "GAVETEIRO VOLANTE 3 GAV MOVELAR - MONTADO CINZA", 312.00, 10, 3.5, 2.5, 18},
        {40120, 2, "PASSA FIO PLASTICO 60MM HAFELE - EMBUTIR PRETO", 4.85, 15, 0, 3, 18},
        {40215, 24, "PARAFUSO MINIFIX 15MM HAFELE - ZAMAC NATURAL", 0.62, 15, 0, 3, 18},
        {40216, 24, "TAMBOR MINIFIX 15MM HAFELE - ZAMAC NATURAL", 0.48, 15, 0, 3, 18},
        {40301, 16, "CAVILHA MADEIRA 8X30 FIXTIL - ESTRIADA NATURAL", 0.09, 0, 0, 3, 18},
        {40410, 8, "SAPATA NIVELADORA M8 FIXTIL - ROSCA PRETO", 1.95, 15, 0, 3, 18},
        {50022, 1, "FITA BORDA PVC 22MM 20M REHAU - ROLO CINZA CRISTAL", 27.40, 10, 0, 2, 18},
    };
    for (const DemoLine &l : lines)
        appendLine(items, l);
}

/// `count` generated lines, for long reports.
inline void appendGeneratedLines(DataSet &items, int count)
{
    for (int i = 0; i < count; ++i) {
        const std::string name = "COMPONENTE " + std::to_string(i + 1) + " FORNECEDOR " +
                                 std::to_string(i % 37) + " - PADRAO CINZA";
        appendLine(items, {10000 + i, 1 + i % 9, name.c_str(), 1.5 + (i % 400) * 2.75, 5, 0, 2, 12});
    }
}

/// Pins the separators and date formats the report texts are written in.
inline void useBrazilianFormats()
{
    RegionalFormats::setCurrent(test::brazilianFormats());
}

/// What the window copies into the report: entry product, operator, date and
/// the totals panel computed from the list.
inline void fillScreenTexts(TQrZabros &report, DataSet &items)
{
    double t[5] = {};
    items.first();
    while (!items.eof()) {
        int k = 0;
        for (const char *f : {"Pedido", "Vlr_IPI", "Vlr_Fin", "Vlr_Frete", "Vlr_ICME"})
            t[k++] += items.fieldByName(f).asFloat();
        items.next();
    }
    const RegionalFormats &rf = RegionalFormats::current();
    report.setElementText("QrCodigo", "5012");
    report.setElementText("QrQuant", "2");
    report.setElementText("QrProduto", "ESTACAO DE TRABALHO EM L 160X160 MOVELAR CINZA CRISTAL");
    report.setElementText("QrLancado", QString::fromUtf8("Lançado: MARIA.SOUZA"));
    report.setElementText("QrData", "Data: 05/03/2024");
    for (int k = 0; k < 5; ++k) {
        const double p = k == 0 ? t[0] : (t[0] != 0 ? t[k] * 100 / t[0] : 0);
        report.setElementText(QStringLiteral("QrT%1").arg(k + 1),
                              QString::fromStdString(rf.formatFloat(k == 0 ? kMoneyFormat : kFigureFormat, t[k])));
        report.setElementText(QStringLiteral("QrP%1").arg(k + 1),
                              QString::fromStdString(rf.formatFloat(kMoneyFormat, p)));
    }
}

} // namespace zabros::bench
