// "Montáveis": the figure the workstation shows for a 20-item composition
// (its items statement and the figure computed from it) and the buildable
// list of scripts/compositions.sh over 5,000 compositions (its one
// statement, db/compositions-buildable.sql), each against the plain
// statement that reads the same rows without working anything out, through
// the workstation's own query component on one fresh embedded database,
// side by side in one run. Printed as ratios; the target is that working
// the figures out costs little beyond reading the rows (ratio near 1).
//
//   buildable_bench [--compositions N] [--items N] [--rounds N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dataaccess/FbAttachment.h"
#include "dataaccess/TKavuIBDatabase.h"
#include "dataaccess/TKavuIBQuery.h"
#include "dataaccess/TKavuIBTransaction.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "workstation/Compositions.h"

using namespace zabros;
using Clock = std::chrono::steady_clock;

namespace {

int kCompositions = 5000;
int kItems = 20;
int kRounds = 15;
constexpr int kProducts = 2000;
constexpr int kFirstKit = 100000;

/// The SELECT of a script file: its text from SELECT to the closing ";".
std::string selectOf(const std::string &path)
{
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t from = text.find("SELECT");
    return text.substr(from, text.rfind(';') - from);
}

struct Reader {
    TKavuIBDatabase db;
    TKavuIBTransaction tr;
    /// One query per statement, prepared once, as the workstation keeps them.
    std::map<const std::vector<std::string> *, std::unique_ptr<TKavuIBQuery>> queries;

    explicit Reader(const test::TestDatabase &fresh)
    {
        db.setSettingsPath("/nonexistent/Quor.ini");  // defaults: direct mode
        db.setDatabaseName(fresh.path());
        db.params() = {"user_name=" + fresh.user(), "password=" + fresh.password()};
        tr.setDefaultDatabase(&db);
        db.setConnected(true);
    }

    /// The workstation's reading pattern: a fresh transaction, the code, Open.
    DataPacket read(const std::vector<std::string> &lines, int code = 0)
    {
        std::unique_ptr<TKavuIBQuery> &made = queries[&lines];
        if (!made) {
            made = std::make_unique<TKavuIBQuery>("Qry_Bench");
            made->setDatabase(&db);
            made->setTransaction(&tr);
            made->setSQL(lines);
        }
        TKavuIBQuery &query = *made;
        tr.setActive(false);
        tr.setActive(true);
        query.close();
        if (!query.params().empty())
            query.params()[0].setAsInteger(code);
        query.Open();
        DataPacket rows = query.data();
        query.close();
        return rows;
    }
};

/// The median of `kRounds` runs, in milliseconds.
double median(const std::function<void()> &run)
{
    run();  // prepared and cached once before the clock starts
    std::vector<double> ms;
    for (int r = 0; r < kRounds; ++r) {
        const Clock::time_point start = Clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--compositions")
            kCompositions = std::max(1, std::atoi(argv[i + 1]));
        if (arg == "--items")
            kItems = std::max(1, std::atoi(argv[i + 1]));
        if (arg == "--rounds")
            kRounds = std::max(1, std::atoi(argv[i + 1]));
    }
    try {
        test::TestDatabase fresh;
        {
            // Products, then compositions of kItems items each over them,
            // written by the engine itself in one block.
            FbAttachment att = FbAttachment::attach(fresh.path(), fresh.user(), fresh.password());
            std::ostringstream block;
            block << "EXECUTE BLOCK AS DECLARE p INTEGER = 1; DECLARE k INTEGER = 0; DECLARE i "
                     "INTEGER; BEGIN "
                  << "WHILE (p <= " << kProducts << ") DO BEGIN "
                  << "INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES (:p, 1000 + MOD(:p "
                     "* 37, 5000), 'PECA'); "
                  << "p = p + 1; END "
                  << "WHILE (k < " << kCompositions << ") DO BEGIN "
                  << "INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES (" << kFirstKit
                  << " + :k, 0, 'KIT'); "
                  << "INSERT INTO COMPOSICOES (CODIGO_ENTRADA, ALTERADO_EM, ALTERADO_POR, VERSAO) "
                     "VALUES ("
                  << kFirstKit << " + :k, CURRENT_TIMESTAMP, 'ADM', 1); "
                  << "i = 1; WHILE (i <= " << kItems << ") DO BEGIN "
                  << "INSERT INTO COMPOSICOES_ITENS (CODIGO_ENTRADA, ORDEM, CODIGO, QUANTIDADE) "
                     "VALUES ("
                  << kFirstKit << " + :k, :i, 1 + MOD(:k * 7 + :i * 97, " << kProducts
                  << "), 1 + MOD(:i, 4)); "
                  << "i = i + 1; END k = k + 1; END END";
            att.executeImmediate(block.str());
        }
        Reader reader(fresh);
        const int kit = kFirstKit + kCompositions / 2;

        // The workstation's figure: its items statement, worked out here.
        std::int64_t figure = 0;
        const double shown = median([&] {
            figure = Compositions::buildableFrom(reader.read(Compositions::itemsStatement(), kit),
                                                 {}, Compositions::kItemsProductColumn);
        });
        const std::vector<std::string> plainItems = {
            "SELECT CODIGO, QUANTIDADE FROM COMPOSICOES_ITENS WHERE CODIGO_ENTRADA = :XCODIGO "
            "ORDER BY ORDEM"};
        const double plainKit = median([&] { reader.read(plainItems, kit); });

        // The buildable list against reading the same items with their
        // stock, and against listing the compositions alone.
        const std::vector<std::string> buildable = {
            selectOf(test::TestDatabase::sourceDir() + "/db/compositions-buildable.sql")};
        std::size_t listed = 0;
        const double list = median([&] { listed = reader.read(buildable).rows.size(); });
        const std::vector<std::string> plainRows = {
            "SELECT I.CODIGO_ENTRADA, I.CODIGO, I.QUANTIDADE, P.ESTOQUE_ATUAL FROM "
            "COMPOSICOES_ITENS I",
            "LEFT JOIN PRODUTOS P ON P.CODIGO = I.CODIGO"};
        const double plainAll = median([&] { reader.read(plainRows); });
        const std::vector<std::string> plainList = {
            "SELECT CODIGO_ENTRADA, VERSAO FROM COMPOSICOES"};
        const double plainHeads = median([&] { reader.read(plainList); });

        std::printf("embedded, median of %d\n", kRounds);
        std::printf("  montáveis of a %d-item composition  %9.3f ms (figure %lld)\n", kItems, shown,
                    static_cast<long long>(figure));
        std::printf("  plain read of its items              %9.3f ms\n", plainKit);
        std::printf("  ratio figure/plain                   %9.2f\n", shown / plainKit);
        std::printf("  buildable list, %d compositions   %9.3f ms (%zu rows)\n", kCompositions,
                    list, listed);
        std::printf("  plain read of their %d items     %9.3f ms\n", kCompositions * kItems,
                    plainAll);
        std::printf("  plain list of the compositions       %9.3f ms\n", plainHeads);
        std::printf("  ratio list/items read                %9.2f\n", list / plainAll);
        std::printf("  ratio list/compositions listed       %9.2f\n", list / plainHeads);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
