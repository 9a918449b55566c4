// Loading a result of 100,000 rows shaped like the cost sheet and product
// lookups: the XML packet against pugixml parsing the same text alone, and
// the compact packet against the XML one. Each figure is the best of several
// rounds in which the contenders run in turn, in this one process.

#include "platform/CompactDataPacket.h"
#include "platform/DataSet.h"
#include "platform/XmlDataPacket.h"

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zabros;

DataPacket sampleRows(int count)
{
    DataPacket p;
    p.fields = {{"LOJA", FieldType::String, 20, false},        {"CODIGO", FieldType::Integer, 0, true},
                {"DATA", FieldType::Date, 0, false},           {"NOTA_FISCAL", FieldType::Float, 0, false},
                {"IPI", FieldType::Float, 0, false},           {"FINANCEIRO", FieldType::Float, 0, false},
                {"FRETE", FieldType::Float, 0, false},         {"ICM_ENTRADA", FieldType::Float, 0, false},
                {"NOME", FieldType::String, 30, false},        {"FABRICANTE", FieldType::String, 30, false},
                {"ESTOQUE_ATUAL", FieldType::Integer, 0, false}, {"ULTIMA_CHEGADA", FieldType::Date, 0, false},
                {"LANCADO", FieldType::String, 3, false},      {"PEDIDO", FieldType::Float, 0, false}};
    p.rows.reserve(static_cast<std::size_t>(count));
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    for (int i = 0; i < count; ++i) {
        const DateTime day = DateTime::fromDate(2020 + i % 5, 1 + i % 12, 1 + i % 28);
        p.rows.push_back({Variant("LOJA " + std::to_string(i % 7)), Variant(i + 1), Variant(day),
                          Variant(next() / 100.0), Variant(next() % 20 / 2.0), Variant(next() % 10 / 4.0),
                          Variant(next() % 15 / 3.0), Variant(next() % 18 * 1.0),
                          Variant("PARAFUSO SEXTAVADO " + std::to_string(i)), Variant("FÁBRICA AÇO " + std::to_string(i % 50)),
                          Variant(static_cast<int>(next() % 1000)),
                          i % 3 == 0 ? Variant::null() : Variant(day), Variant(i % 2 ? "SIM" : "NÃO"),
                          Variant(next() / 7.0)});
    }
    return p;
}

// Times one run. The result is handed back and freed after the clock stops:
// what is measured is loading, not giving the memory back.
template <typename Work>
double secondsOf(Work &work)
{
    const auto start = std::chrono::steady_clock::now();
    auto result = work();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

// Runs the contenders in turn, round after round, and keeps each one's best
// time, so that a busy machine slows them alike.
template <typename... Work>
std::vector<double> bestOfRounds(int rounds, Work... work)
{
    std::vector<double> best(sizeof...(Work), 1e300);
    for (int r = 0; r < rounds; ++r) {
        std::size_t i = 0;
        ((best[i] = std::min(best[i], secondsOf(work)), ++i), ...);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    const DataPacket packet = sampleRows(rows);
    const std::string xml = XmlDataPacket::write(packet);
    const Bytes compact = CompactDataPacket::write(packet);
    const std::string_view compactView(reinterpret_cast<const char *>(compact.data()), compact.size());

    std::size_t sink = 0;
    auto pugiParse = [&] {
        auto doc = std::make_unique<pugi::xml_document>();
        if (!doc->load_buffer(xml.data(), xml.size(), pugi::parse_default))
            std::abort();
        sink += doc->first_child().empty() ? 0 : 1;
        return doc;
    };
    auto xmlRead = [&] {
        auto ds = std::make_unique<DataSet>("Qry_Calculo");
        ds->setData(XmlDataPacket::read(xml));
        sink += static_cast<std::size_t>(ds->recordCount());
        return ds;
    };
    auto compactRead = [&] {
        auto ds = std::make_unique<DataSet>("Qry_Calculo");
        ds->setData(CompactDataPacket::read(compactView));
        sink += static_cast<std::size_t>(ds->recordCount());
        return ds;
    };
    // Two orders, since the allocator's state tells: in turns, each contender
    // starts on the heap the previous one left; in blocks, on its own.
    const std::vector<double> load = bestOfRounds(runs, pugiParse, xmlRead, compactRead);
    const double pugiOnly = load[0], xmlLoad = load[1], compactLoad = load[2];
    const double pugiBlock = bestOfRounds(runs, pugiParse)[0];
    const double xmlBlock = bestOfRounds(runs, xmlRead)[0];
    const double compactBlock = bestOfRounds(runs, compactRead)[0];
    // What building the rows costs by itself: copying the packet into a
    // dataset allocates and fills the same rows and texts and decodes
    // nothing, so a reader can hardly load faster.
    auto rowsOnly = [&] {
        auto ds = std::make_unique<DataSet>("Qry_Calculo");
        DataPacket copy = packet;
        ds->setData(std::move(copy));
        sink += static_cast<std::size_t>(ds->recordCount());
        return ds;
    };
    const double rowsBlock = bestOfRounds(runs, rowsOnly)[0];
    const std::vector<double> save = bestOfRounds(
        runs, [&] { return XmlDataPacket::write(packet); }, [&] { return CompactDataPacket::write(packet); });
    const double xmlWrite = save[0], compactWrite = save[1];

    std::printf("rows: %d, %zu fields; XML %.1f MB, compact %.1f MB (best of %d rounds)\n", rows,
                packet.fields.size(), xml.size() / 1e6, compact.size() / 1e6, runs);
    auto report = [](const char *order, double pugi, double xmlTime, double compactTime) {
        const double xmlRatio = xmlTime / pugi;
        const double speedUp = xmlTime / compactTime;
        std::printf("%s:\n", order);
        std::printf("  pugixml parse alone          %8.2f ms\n", pugi * 1e3);
        std::printf("  XML read + DataSet::setData  %8.2f ms  = %.2fx pugixml alone (target <= 2.00)  %s\n",
                    xmlTime * 1e3, xmlRatio, xmlRatio <= 2.0 ? "met" : "MISSED");
        std::printf("  compact read + setData       %8.2f ms  = %.2fx faster than XML (target >= 5.00)  %s\n",
                    compactTime * 1e3, speedUp, speedUp >= 5.0 ? "met" : "MISSED");
    };
    report("contenders in turns", pugiOnly, xmlLoad, compactLoad);
    report("contenders in blocks", pugiBlock, xmlBlock, compactBlock);
    std::printf("building the rows alone        %8.2f ms  = %.2fx pugixml alone (in blocks; copying the packet, no decoding)\n",
                rowsBlock * 1e3, rowsBlock / pugiBlock);
    std::printf("XML write                    %8.2f ms\n", xmlWrite * 1e3);
    std::printf("compact write                %8.2f ms  = %.2fx faster than XML\n", compactWrite * 1e3,
                xmlWrite / compactWrite);
    return sink == 0 ? 1 : 0;
}
