// A 1,000-line assembly posted through "Baixar Zabros" in gateway mode (one
// batch request to a real zabros-gateway) against the same posting made
// directly over TCP, both to the same private Firebird server and database,
// side by side in one run. Target: the gateway posting at most 2 times the
// direct one.
//
//   gateway_posting_bench [--lines N]
//
// ZABROS_BINARY_DIR picks another build's zabros-gateway (its
// apps/gateway/zabros-gateway), as for the tests.

#include "GatewayProcess.h"
#include "PostingWindow.h"

#include "dataaccess/FbAttachment.h"
#include "platform/Dialogs.h"
#include "platform/Field.h"
#include "platform/RegionalFormats.h"
#include "support/FirebirdServer.h"
#include "workstation/TFormPrincipal.h"

#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace zabros;
using zabros::bench::connectedWorkstation;
using zabros::bench::fillLines;
using zabros::bench::SilentDialogs;
using Clock = std::chrono::steady_clock;

namespace {

int kLines = 1000;
constexpr int kEntryProduct = 100000;
constexpr int kRounds = 5;

std::unique_ptr<TFormPrincipal> workstation(const std::string &database, const std::string &password,
                                            const std::string &gatewayUrl)
{
    auto w = connectedWorkstation(database, password, gatewayUrl);
    w->ECodEntrada->setText(QString::number(kEntryProduct));
    w->EQtdEntrada->setText(QStringLiteral("1"));
    fillLines(*w, kLines);
    return w;
}

/// Milliseconds of the median of `kRounds` postings, or -1 when one failed.
double medianPosting(TFormPrincipal &w, SilentDialogs &dialogs)
{
    std::vector<double> ms;
    for (int i = 0; i < kRounds; ++i) {
        dialogs.last.clear();
        const Clock::time_point start = Clock::now();
        try {
            w.BtLancar2Click();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "posting failed: %s\n", e.what());
            return -1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (dialogs.last != "Entradas lançadas com sucesso.") {
            std::fprintf(stderr, "posting failed: %s\n", dialogs.last.c_str());
            return -1;
        }
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--lines")
            kLines = std::max(1, std::atoi(argv[i + 1]));
    RegionalFormats f;
    f.decimalSeparator = ",";
    f.thousandSeparator = ".";
    RegionalFormats::setCurrent(f);
    SilentDialogs dialogs;
    Dialogs *previous = setDialogs(&dialogs);
    int status = 0;
    {
        test::FirebirdServer server;
        const std::string database = server.createDatabase();
        {
            FbAttachment att = FbAttachment::attach(database, "SYSDBA", server.sysdbaPassword());
            att.executeImmediate("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(kLines)
                                 + ") DO BEGIN INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES (:I, "
                                   "100000000, 'PECA ' || :I); I = I + 1; END END");
            att.executeImmediate("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME) VALUES ("
                                 + std::to_string(kEntryProduct) + ", 0, 'KIT')");
        }
        test::GatewayProcess gateway("MaxBodyBytes=67108864", "BASE=" + database);
        if (!gateway.started()) {
            std::fprintf(stderr, "the gateway did not start:\n%s\n", gateway.output().c_str());
            return 1;
        }
        auto direct = workstation(database, server.sysdbaPassword(), {});
        auto throughGateway = workstation("BASE", server.sysdbaPassword(), gateway.url());

        // One posting each first, so that neither pays for its first attachment.
        medianPosting(*direct, dialogs);
        medianPosting(*throughGateway, dialogs);
        const double directMs = medianPosting(*direct, dialogs);
        const double gatewayMs = medianPosting(*throughGateway, dialogs);
        if (directMs <= 0 || gatewayMs <= 0) {
            status = 1;
        } else {
            std::printf("posting %d lines (%d statements and the stock guard), median of %d:\n", kLines,
                        3 + 3 * kLines, kRounds);
            std::printf("  directly over TCP        %8.1f ms\n", directMs);
            std::printf("  through zabros-gateway   %8.1f ms (one batch request)\n", gatewayMs);
            std::printf("  ratio gateway/direct     %8.2f (target <= 2)\n", gatewayMs / directMs);
        }
    }
    setDialogs(previous);
    return status;
}
