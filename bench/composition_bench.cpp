// Loading a 20-item composition against typing the same 20 lines (code,
// Enter, quantity, Enter) and against 20 component lookups alone, through
// the window's own handlers, directly over TCP and through zabros-gateway,
// both to the same private Firebird server, side by side in one run.
// Target: the load, ready for posting, within the time of one lookup per
// item (load / lookups <= 1). Through the gateway it also prints the
// requests each takes, which is what a long link multiplies.
//
//   composition_bench [--items N] [--rounds N]
//
// ZABROS_BINARY_DIR picks another build's zabros-gateway, as for the tests.

#include "GatewayProcess.h"
#include "PostingWindow.h"

#include "dataaccess/FbAttachment.h"
#include "platform/Field.h"
#include "platform/RegionalFormats.h"
#include "support/FirebirdServer.h"
#include "workstation/TFormPrincipal.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace zabros;
using zabros::bench::connectedWorkstation;
using zabros::bench::SilentDialogs;
using Clock = std::chrono::steady_clock;

namespace {

// Both can be changed on the command line but never drop below 1, which keeps the median and the
// divisions in measure() defined.
int kItems = 20;
int kRounds = 9;
// Code of the entry product that owns the composition. The items use codes 1 to kItems, so the two
// stay apart as long as kItems is below this number.
constexpr int kKit = 9000;

// Gives 2, 3, 1, 2 and so on for items 1, 2, 3, 4. The stored composition and the typed lines both
// take their quantities from here, so the two ways build the same list.
int quantityOf(int item)
{
    return item % 3 + 1;
}

// Fills in the entry product and quantity beforehand, so that load() has only to leave the
// quantity field.
std::unique_ptr<TFormPrincipal> workstation(const std::string &database, const std::string &password,
                                            const std::string &gatewayUrl)
{
    auto w = connectedWorkstation(database, password, gatewayUrl);
    w->ECodEntrada->setText(QString::number(kKit));
    w->EQtdEntrada->setText(QStringLiteral("1"));
    return w;
}

// Deletes from the front until nothing is left, with the controls disabled so that the grid does
// not follow each deletion. measure() calls it before the clock starts.
void emptyList(TFormPrincipal &w)
{
    w.CS_Produtos.disableControls();
    while (!w.CS_Produtos.isEmpty()) {
        w.CS_Produtos.first();
        w.CS_Produtos.deleteRecord();
    }
    w.CS_Produtos.enableControls();
}

// Enters each code but no quantity, so no line is added and the list must still be empty
// afterwards. 13 is the Enter key.
void lookUp(TFormPrincipal &w)
{
    for (int i = 1; i <= kItems; ++i) {
        w.ECodigo->setText(QString::number(i));
        w.ECodigoKeyDown(13);
    }
}

// The same code entry as lookUp(), followed by the quantity that completes the line, so its extra
// time over lookUp() is the cost of adding lines.
void type(TFormPrincipal &w)
{
    for (int i = 1; i <= kItems; ++i) {
        w.ECodigo->setText(QString::number(i));
        w.ECodigoKeyDown(13);
        w.EQuantidade->setText(QString::number(quantityOf(i)));
        w.EQuantidadeKeyDown(13);
    }
}

void load(TFormPrincipal &w)
{
    // Leaving the accepted entry quantity: the offer, answered Yes.
    w.EQtdEntradaExit();
}

// The negative default marks a failed measurement: measure() returns an empty Figure on failure
// and report() tests for it.
struct Figure {
    double ms = -1;
    double requests = 0;
};

/// The median of `kRounds` runs of `action` on an empty list (and, through
/// the gateway, its requests per run), or -1 ms when one failed.
Figure measure(TFormPrincipal &w, const std::function<void(TFormPrincipal &)> &action, int linesAfter,
               test::GatewayProcess *gateway)
{
    std::vector<double> ms;
    double requests = 0;
    for (int r = 0; r < kRounds; ++r) {
        emptyList(w);
        // Remembers where the log ends now, so that only requests made by this run are counted
        // below.
        const std::size_t logFrom = gateway ? gateway->requestLog().size() : 0;
        const Clock::time_point start = Clock::now();
        try {
            action(w);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            return {};
        }
        // The clock stops before the result is checked and the log is read, so neither counts as
        // part of the action.
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // A fast run that did the wrong thing must not count: the number of lines has to match
        // and, where lines are expected, the button has to be enabled.
        if (w.CS_Produtos.recordCount() != linesAfter || (linesAfter > 0 && !w.BtLancar2->isEnabled())) {
            std::fprintf(stderr, "failed: %d lines instead of %d\n", w.CS_Produtos.recordCount(), linesAfter);
            return {};
        }
        if (gateway) {
            const std::string log = gateway->requestLogAfter(logFrom, 1);
            // Each line of the log counts as one request.
            requests += static_cast<double>(std::count(log.begin(), log.end(), '\n'));
        }
    }
    std::sort(ms.begin(), ms.end());
    // With 9 rounds this is the fifth smallest time, so a few slow runs do not move it; an even
    // number of rounds takes the upper of the two middle ones. The requests are a mean, not a
    // median.
    return {ms[ms.size() / 2], requests / kRounds};
}

// Measures the three actions on one window and prints them with their ratios. It returns false
// only when a measurement failed: a ratio above the target is printed but does not change the exit
// status.
bool report(const char *mode, TFormPrincipal &w, test::GatewayProcess *gateway)
{
    // Once each first, so that none pays for the first attachment or prepare.
    measure(w, load, kItems, gateway);
    measure(w, type, kItems, gateway);
    const Figure lookups = measure(w, lookUp, 0, gateway);
    const Figure typed = measure(w, type, kItems, gateway);
    const Figure loaded = measure(w, load, kItems, gateway);
    if (lookups.ms < 0 || typed.ms < 0 || loaded.ms < 0)
        return false;
    std::printf("%s, %d items, median of %d:\n", mode, kItems, kRounds);
    const auto line = [&](const char *what, const Figure &f) {
        if (gateway)
            std::printf("  %-28s %8.2f ms  %6.1f requests\n", what, f.ms, f.requests);
        else
            std::printf("  %-28s %8.2f ms\n", what, f.ms);
    };
    line("one lookup per item", lookups);
    line("typing the lines", typed);
    line("loading the composition", loaded);
    // For example, a load of 6 ms against lookups of 8 ms gives 0.75 and meets the target.
    std::printf("  ratio load/lookups           %8.2f (target <= 1)\n", loaded.ms / lookups.ms);
    std::printf("  ratio load/typing            %8.2f\n", loaded.ms / typed.ms);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform when the application object is built, so the default has to be set
    // before that; a value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Stops one short of the end because each option needs a value after it; a last option without
    // one is ignored. Text that is not a number reads as 0 and becomes 1.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--items")
            kItems = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--rounds")
            kRounds = std::max(1, std::atoi(argv[i + 1]));
    }
    RegionalFormats f;
    f.decimalSeparator = ",";
    f.thousandSeparator = ".";
    RegionalFormats::setCurrent(f);
    // Answers yes to every question, so that no dialog waits for a user, including the offer that
    // load() relies on. Declared outside the block below, it outlives the windows.
    SilentDialogs dialogs;
    Dialogs *previous = setDialogs(&dialogs);
    int status = 0;
    {
        test::FirebirdServer server;
        const std::string database = server.createDatabase();
        {
            // The attachment has a block of its own, so it is closed before the gateway starts and
            // the windows connect.
            FbAttachment att = FbAttachment::attach(database, "SYSDBA", server.sysdbaPassword());
            att.executeImmediate("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) VALUES ("
                                 + std::to_string(kKit) + ", 0, 'KIT', 'OFICINA', 'KIT', 'PT')");
            att.executeImmediate("INSERT INTO COMPOSICOES (CODIGO_ENTRADA, ALTERADO_EM, ALTERADO_POR) VALUES ("
                                 + std::to_string(kKit) + ", CURRENT_TIMESTAMP, 'ADM')");
            for (int i = 1; i <= kItems; ++i) {
                const std::string code = std::to_string(i);
                att.executeImmediate("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                                     "VALUES (" + code + ", 100000000, 'PECA " + code + "', 'FABR', 'TIPO', 'AZ')");
                // The price differs by item: 101.25 for item 1, 102.25 for item 2. The decimal
                // point is SQL syntax, whatever the regional formats say.
                att.executeImmediate("INSERT INTO CALCULO (CODIGO, PEDIDO, IPI, VLR_FINANCEIRO, FRETE, ICM_ENTRADA) "
                                     "VALUES (" + code + ", " + std::to_string(100 + i) + ".25, 10, 5, 2.5, 12)");
                att.executeImmediate("INSERT INTO COMPOSICOES_ITENS (CODIGO_ENTRADA, ORDEM, CODIGO, QUANTIDADE) "
                                     "VALUES (" + std::to_string(kKit) + ", " + code + ", " + code + ", "
                                     + std::to_string(quantityOf(i)) + ")");
            }
        }
        // BASE is the name under which the second window asks for the same database, so both ways
        // read the same rows.
        test::GatewayProcess gateway("", "BASE=" + database);
        if (!gateway.started()) {
            std::fprintf(stderr, "the gateway did not start:\n%s\n", gateway.output().c_str());
            return 1;
        }
        auto direct = workstation(database, server.sysdbaPassword(), {});
        auto throughGateway = workstation("BASE", server.sysdbaPassword(), gateway.url());
        // The gateway is measured only if the direct run succeeded, and either failure gives exit
        // status 1.
        if (!report("directly over TCP", *direct, nullptr) || !report("through zabros-gateway", *throughGateway, &gateway))
            status = 1;
    }
    setDialogs(previous);
    return status;
}
