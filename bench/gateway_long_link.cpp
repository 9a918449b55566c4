// Gateway mode over a long link: the workstation's own exchange (start-up,
// component lines, postings) against a real zabros-gateway over TLS, through
// a relay on loopback that adds a round trip of RTT to every exchange and
// one more to every new connection, with WebServerKeepAlive off and on side
// by side in one run. Prints round trips (wall time / RTT), the requests the
// gateway served and the connections the relay accepted.
// Targets with the setting on: a component line at most 2.2 round trips, a
// posting at most 1.5, the start-up at most 4.5.
//
//   gateway_long_link [--rtt MS] [--lines N]
//
// ZABROS_BINARY_DIR picks another build's zabros-gateway, as for the tests.

#include "GatewayProcess.h"
#include "PostingWindow.h"

#include "dataaccess/FbAttachment.h"
#include "plugin/ModuleState.h"
#include "plugin/WorkstationStartUp.h"
#include "platform/Dialogs.h"
#include "platform/RegionalFormats.h"
#include "support/FirebirdServer.h"
#include "support/LoopbackRelay.h"
#include "support/SelfSignedCertificate.h"
#include "support/TempDir.h"
#include "workstation/TFormPrincipal.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace zabros;
using zabros::bench::SilentDialogs;
using Clock = std::chrono::steady_clock;

namespace {

// Both the delay given to the relay and the divisor in Meter::measure. main sets it from --rtt
// before the relay is built; changing it afterwards would make wall time and delay disagree. It
// stays at 1 or more, so the division is never by zero.
int kRttMs = 60;
// Sets the number of component products seeded, of lines entered per window and of postings after
// the first, and so the sample size of both medians.
int kLines = 7;
// Component codes run from 1 to kLines, so the assembled product stays distinct only while kLines
// is below this value.
constexpr int kEntryProduct = 100000;

/// Round trips, requests and connections of one step.
struct Cost {
    double roundTrips = 0;
    int requests = 0;
    int connections = 0;
};

// What one run() measured. When ok is false, failure holds the reason and the steps not reached
// keep zero costs or empty vectors.
struct Figures {
    Cost startUp;
    Cost firstPosting;
    std::vector<Cost> lines;
    std::vector<Cost> postings;
    bool ok = true;
    std::string failure;
};

// Picks the whole Cost in the middle by round trips, so requests and connections come from that
// same step and are not medians themselves. Seven costs give index 3, the fourth; an even number
// gives the upper of the two middle ones, so four give index 2. The argument is a copy because
// sorting reorders it. An empty vector gives zeros.
Cost median(std::vector<Cost> costs)
{
    if (costs.empty())
        return {};
    std::sort(costs.begin(), costs.end(), [](const Cost &a, const Cost &b) { return a.roundTrips < b.roundTrips; });
    return costs[costs.size() / 2];
}

// Counts newline characters, so a last log line still being written, without its newline, is not
// counted.
int lines(const std::string &text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Charges a step with the growth of the gateway's log and of the relay's accept counter while it
// runs. Steps must therefore run one at a time, and both objects must outlive the meter, which
// keeps references.
class Meter
{
public:
    Meter(const test::GatewayProcess &gateway, const test::LoopbackRelay &relay) : m_gateway(gateway), m_relay(relay) {}

    // An exception from the step passes through and no Cost is returned; run() catches it for the
    // steps after the start-up.
    Cost measure(const std::function<void()> &step)
    {
        const std::size_t logFrom = m_gateway.requestLog().size();
        const int acceptedBefore = m_relay.accepted();
        const Clock::time_point start = Clock::now();
        step();
        // The clock is read before the log is waited for, so that wait is not charged to the step.
        // At an RTT of 60 ms, 132 ms become 2.2 round trips.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        Cost cost;
        cost.roundTrips = ms / kRttMs;
        cost.connections = m_relay.accepted() - acceptedBefore;
        // Each request's log line follows its answer; wait for at least one.
        cost.requests = lines(m_gateway.requestLogAfter(logFrom, std::max(1, cost.connections)));
        return cost;
    }

private:
    const test::GatewayProcess &m_gateway;
    const test::LoopbackRelay &m_relay;
};

// Enters one component as a user would: the code and Enter, then the quantity and Enter. 13 is the
// Enter key, and the handlers are called directly, with no key events queued.
void addLine(TFormPrincipal &w, int code)
{
    w.ECodigo->setText(QString::number(code));
    w.ECodigoKeyDown(13);
    w.EQuantidade->setText(QStringLiteral("1"));
    w.EQuantidadeKeyDown(13);
}

// One full life of a workstation window: write the settings, open the window, enter kLines
// components, post once, then add a line and post again kLines times. Failures after the start-up
// come back in Figures, so the caller must check ok before relying on the numbers.
Figures run(bool keepAlive, const std::string &settingsPath, const std::string &url, const std::string &authority,
            const std::string &password, const test::GatewayProcess &gateway, const test::LoopbackRelay &relay,
            SilentDialogs &dialogs)
{
    {
        // The inner block closes the stream, so the settings are fully on disk before the
        // workstation is opened.
        std::ofstream ini(settingsPath);
        ini << "[General]\nWebServerActive=1\nURLBase=" << url << "\nWebServerCAFile=" << authority
            << "\nWebServerKeepAlive=" << (keepAlive ? 1 : 0) << "\n";
    }
    ::setenv("QUOR_INI", settingsPath.c_str(), 1);
    Figures f;
    Meter meter(gateway, relay);
    const std::string user = "SYSDBA";
    HostArguments args;
    // E7 and E3 are ç and ã in Latin-1; the escapes keep these bytes independent of the source
    // file's encoding.
    args.caption = "Movimenta\xE7\xE3o";
    args.hostId = 7;
    args.databaseName = "BASE";
    args.userName = user.c_str();
    args.password = password.c_str();
    // The dialogs object is shared by all runs and still holds the previous run's last message,
    // which would otherwise count as a start-up failure.
    dialogs.last.clear();
    f.startUp = meter.measure([&] { openWorkstation(args); });
    TFormPrincipal *w = qobject_cast<TFormPrincipal *>(FormHandle.data());
    if (!w || !dialogs.last.empty()) {
        f.ok = false;
        f.failure = "start-up: " + dialogs.last;
        return f;
    }
    // The entry product and its quantity are filled in outside the meter, so whatever they cost
    // appears in no figure.
    w->ECodEntrada->setText(QString::number(kEntryProduct));
    w->ECodEntradaKeyDown(13);
    w->EQtdEntrada->setText(QStringLiteral("1"));
    try {
        for (int code = 1; code <= kLines; ++code)
            f.lines.push_back(meter.measure([&] { addLine(*w, code); }));
        // The dialog text is the only sign of success here, so it is cleared first; otherwise the
        // success message of the posting before would hide one that showed nothing.
        const auto post = [&] {
            dialogs.last.clear();
            w->BtLancar2Click();
            if (dialogs.last != "Entradas lançadas com sucesso.") {
                f.ok = false;
                f.failure = "posting: " + dialogs.last;
            }
        };
        f.firstPosting = meter.measure(post);
        // Each further posting: one line more, so that it is a new posting.
        for (int i = 0; f.ok && i < kLines; ++i) {
            // Added outside the meter, so the line's round trips do not count as part of the
            // posting. With seven lines, i from 0 to 6 gives codes 1 to 7, all seeded by main.
            addLine(*w, 1 + i % kLines);
            f.postings.push_back(meter.measure(post));
        }
    } catch (const std::exception &e) {
        f.ok = false;
        f.failure = e.what();
    }
    // After an exception, a dialog text still held replaces e.what() as the reason. A posting that
    // showed no dialog has an empty text and keeps its own failure from above.
    if (!dialogs.last.empty() && dialogs.last != "Entradas lançadas com sucesso.") {
        f.ok = false;
        f.failure = dialogs.last;
    }
    delete w;
    return f;
}

// The target is only printed, not compared: a missed target does not change the exit status.
void printRow(const char *what, const Cost &off, const Cost &on, const char *target)
{
    std::printf("  %-26s %6.2f (%2d req, %2d conn)   %6.2f (%2d req, %2d conn)   %s\n", what, off.roundTrips,
                off.requests, off.connections, on.roundTrips, on.requests, on.connections, target);
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin when QApplication is constructed, so this must come first. A
    // value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The bound keeps argv[i + 1] valid, so an option given last without a value is ignored. Text
    // that is not a number reads as 0 and is raised to 1.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--rtt")
            kRttMs = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--lines")
            kLines = std::max(1, std::atoi(argv[i + 1]));
    }
    RegionalFormats f;
    f.decimalSeparator = ",";
    f.thousandSeparator = ".";
    RegionalFormats::setCurrent(f);
    SilentDialogs dialogs;
    Dialogs *previous = setDialogs(&dialogs);
    int status = 0;
    {
        // Locals of this block are destroyed in reverse order: the relay goes before the gateway
        // it forwards to, and the gateway before its database server.
        test::FirebirdServer server;
        const std::string database = server.createDatabase();
        {
            FbAttachment att = FbAttachment::attach(database, "SYSDBA", server.sysdbaPassword());
            // Seeds codes 1 to kLines in PRODUTOS and CALCULO in a single statement. The large
            // stock leaves ample room for repeated postings of quantity 1.
            att.executeImmediate("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(kLines)
                                 + ") DO BEGIN INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, "
                                   "COR) VALUES (:I, 100000000, 'PECA ' || :I, 'ACME', 'M6', 'AZ'); INSERT INTO "
                                   "CALCULO (CODIGO, PEDIDO, IPI, VLR_FINANCEIRO, FINANCEIRO, FRETE, ICM_ENTRADA) "
                                   "VALUES (:I, 100, 10, 5, 5, 2, 12); I = I + 1; END END");
            att.executeImmediate("INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) VALUES ("
                                 + std::to_string(kEntryProduct) + ", 0, 'KIT', 'FABR', 'MONT', 'AZ')");
            att.executeImmediate("INSERT INTO DADOS_EMPRESA (NOME_RAZAO) VALUES ('COMERCIAL EXEMPLO LTDA')");
        }
        const test::SelfSignedCertificate tls(test::SelfSignedCertificate::Issuer::PrivateAuthority);
        if (!tls.made()) {
            std::fprintf(stderr, "no certificate:\n%s\n", tls.output().c_str());
            return 1;
        }
        test::GatewayProcess gateway("Certificate=" + tls.certificate() + "\nPrivateKey=" + tls.key(),
                                     "BASE=" + database);
        if (!gateway.started()) {
            std::fprintf(stderr, "the gateway did not start:\n%s\n", gateway.output().c_str());
            return 1;
        }
        // Needs the gateway's port, so the gateway must already be running. The workstation is
        // given the relay's URL, not the gateway's, which is what puts the delay into its
        // exchange.
        test::LoopbackRelay relay(gateway.port(), std::chrono::milliseconds(kRttMs));
        test::TempDir dir;
        const std::string settings = dir.file("Quor.ini");
        const std::string url = relay.url(true);

        // Once each first, so that neither pays for the gateway's first attachment.
        run(false, settings, url, tls.authority(), server.sysdbaPassword(), gateway, relay, dialogs);
        const Figures off = run(false, settings, url, tls.authority(), server.sysdbaPassword(), gateway, relay, dialogs);
        const Figures on = run(true, settings, url, tls.authority(), server.sysdbaPassword(), gateway, relay, dialogs);
        // A failed run sets the exit status but the table is still printed, with zeros for steps
        // it did not reach.
        for (const Figures *fig : {&off, &on})
            if (!fig->ok) {
                std::fprintf(stderr, "%s run failed: %s\n", fig == &off ? "KeepAlive=0" : "KeepAlive=1",
                             fig->failure.c_str());
                status = 1;
            }
        std::printf("round trips at RTT %d ms (TLS gateway behind the relay; wall time / RTT), median of %d:\n",
                    kRttMs, kLines);
        std::printf("  %-26s %-30s %-30s %s\n", "", "WebServerKeepAlive=0", "WebServerKeepAlive=1", "target (=1)");
        printRow("start-up (CallProc)", off.startUp, on.startUp, "<= 4.5");
        printRow("component line", median(off.lines), median(on.lines), "<= 2.2");
        printRow("posting", median(off.postings), median(on.postings), "<= 1.5");
        printRow("first posting of a window", off.firstPosting, on.firstPosting, "");
        // Below 1 means keep-alive was faster: 2 round trips against 4 give 0.50. If the run with
        // the setting off has no lines, the divisor is 0 and the floating-point result prints as
        // inf or nan.
        const double lineRatio = median(on.lines).roundTrips / median(off.lines).roundTrips;
        const double postingRatio = median(on.postings).roundTrips / median(off.postings).roundTrips;
        std::printf("  ratio on/off: component line %.2f, posting %.2f, start-up %.2f\n", lineRatio, postingRatio,
                    on.startUp.roundTrips / off.startUp.roundTrips);
    }
    setDialogs(previous);
    return status;
}
