// A long life of the gateway: CLIENTS clients (8) for SECONDS seconds (600)
// of mixed traffic (lookups plain and compressed, updates, inserts, batches
// with a guard) through the real zabros-gateway in front of the private
// Firebird server, and every CANCEL_MS milliseconds (2500) one cancel as
// operators and nginx cause them: a client that closes its connection while
// its statement or batch runs, or a statement past StatementTimeout.
// Prints the gateway's resident memory, its open descriptors, the
// attachments the server lists for the gateway's user and the gateway's own
// gauge, at the start (after a warm-up), at the end, and once the traffic
// has stopped and IdleTimeout has passed. The target is flat: exits 1 when
// an ordinary request failed or the settled figures are above those before
// the traffic.
//   gateway_soak [--seconds N] [--clients N] [--cancel-ms N]

#include "GatewayProcess.h"
#include "RawHttp.h"

#include "dataaccess/FormBody.h"
#include "dataaccess/HttpClient.h"
#include "dataaccess/TQuorAppDataSet.h"

#include "platform/Dialogs.h"

#include "support/FirebirdServer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace zabros;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char *kUser = "GW_SOAK";
constexpr const char *kPassword = "s0ak-s3nha";
constexpr int kIdleTimeout = 5;
constexpr int kStatementTimeout = 3;
const char *kRunaway = "SELECT COUNT(*) FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D";

struct Options {
    int seconds = 600;
    int clients = 8;
    int cancelMs = 2500;
};

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            o.seconds = std::atoi(argv[++i]);
        else if (arg == "--clients" && i + 1 < argc)
            o.clients = std::atoi(argv[++i]);
        else if (arg == "--cancel-ms" && i + 1 < argc)
            o.cancelMs = std::atoi(argv[++i]);
        else
            return false;
    }
    return o.seconds >= 10 && o.clients > 0 && o.clients <= 28 && o.cancelMs >= 100;
}

std::string form(const std::vector<std::string> &statements, const std::string &guard = {}, bool z = false)
{
    std::vector<std::string> fields = {std::string("z=") + (z ? "true" : "false"), "db=BASE",
                                       std::string("u=") + kUser, std::string("p=") + kPassword};
    for (const std::string &q : statements)
        fields.push_back("q=" + q);
    if (!guard.empty())
        fields.push_back("guard=" + guard);
    return encodeFormBody(fields);
}

struct Sample {
    long rssKb = 0;
    int descriptors = 0;
    int serverAttachments = 0;
    long long gauge = 0;
};

long long gaugeOf(int port)
{
    test::RawSocket raw(port);
    if (!raw.send(test::rawRequest("GET", "/metrics", "Connection: close\r\n")) ||
        !raw.readUntilClosed(std::chrono::seconds(10)))
        return -1;
    const std::string name = "\nzabros_gateway_attachments_open ";
    const std::size_t at = raw.received().find(name);
    return at == std::string::npos ? -1 : std::atoll(raw.received().c_str() + at + name.size());
}

Sample sample(test::FirebirdServer &fb, const std::string &database, const test::GatewayProcess &gateway)
{
    Sample s;
    s.rssKb = test::residentKiB(gateway.pid());
    s.descriptors = test::openDescriptors(gateway.pid());
    s.serverAttachments = fb.activityOf(database, kUser).attachments;
    s.gauge = gaugeOf(gateway.port());
    return s;
}

void print(const char *when, const Sample &s)
{
    std::printf("%-34s RSS %7.1f MB   descriptors %4d   server attachments %4d   gauge %4lld\n", when,
                s.rssKb / 1024.0, s.descriptors, s.serverAttachments, s.gauge);
    std::fflush(stdout);
}

/// The message boxes the module's dataset shows for the failures it
/// handles itself (an error page, a packet that does not load).
class RecordedDialogs : public Dialogs
{
public:
    void information(const std::string &) override {}
    void error(const std::string &text) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_last = text;
    }
    bool confirm(const std::string &) override { return false; }
    bool confirmNo(const std::string &) override { return false; }
    bool confirmNo(const std::string &, const std::string &) override { return false; }
    std::string last()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }

private:
    std::mutex m_mutex;
    std::string m_last;
};

RecordedDialogs g_dialogs;

struct Tally {
    std::atomic<long> requests{0};
    std::atomic<long> failed{0};
};

/// One client on its own product (1001 + n): lookups, updates, inserts and
/// guarded batches in turn, each answer checked.
void runClient(int n, const std::string &url, const std::atomic<bool> &stop, Tally &t, std::string &firstFailure)
{
    TQuorAppDataSet ds;
    ds.URL = url;
    ds.DataBaseName = "BASE";
    ds.User = kUser;
    ds.Password = kPassword;
    HttpClient http;
    const std::string code = std::to_string(1001 + n);
    for (long i = 0; !stop; ++i) {
        bool ok = false;
        std::string why;
        try {
            switch (i % 5) {
            case 0:
            case 1:
                ds.Compressed = i % 5 == 1;
                ds.Execute("SELECT CODIGO, ESTOQUE_ATUAL, NOME FROM PRODUTOS WHERE CODIGO = " +
                               std::to_string(1001 + (n + i) % 30),
                           false);
                ok = ds.active() && ds.recordCount() == 1;
                why = "lookup without its row (" + std::string(ds.active() ? "open" : "closed") + ", " +
                      std::to_string(ds.active() ? ds.recordCount() : 0) + " rows" +
                      (ds.Compressed ? ", compressed" : "") + "; last message box: " + g_dialogs.last() + ")";
                break;
            case 2:
                why = http.post(url + "/vevuvizuzadazu.dll/sql",
                                form({"UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL + 1 WHERE CODIGO = " + code}));
                ok = why == "OK 1";
                break;
            case 3:
                why = http.post(url + "/vevuvizuzadazu.dll/sql",
                                form({"INSERT INTO ZABROS (DATA, CODPRO, DESCRICAO, QUANT, USUARIO) VALUES "
                                      "(CURRENT_TIMESTAMP, " + code + ", 'SOAK', 1, 'SOAK')"}));
                ok = why == "OK 1";
                break;
            default:
                why = http.post(url + "/vevuvizuzadazu.dll/batch",
                                form({"UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 1 WHERE CODIGO = " + code,
                                      "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL + 1 WHERE CODIGO = " + code},
                                     "SELECT CODIGO FROM PRODUTOS WHERE CODIGO = " + code + " AND CODIGO < 0"));
                ok = why == "OK 2";
                break;
            }
        } catch (const std::exception &e) {
            why = e.what();
        }
        ++t.requests;
        if (!ok && t.failed++ == 0)
            firstFailure = why.substr(0, 400);
    }
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs("usage: gateway_soak [--seconds N (at least 10)] [--clients N (1 to 28)] [--cancel-ms N]\n",
                   stderr);
        return 2;
    }
    setDialogs(&g_dialogs);
    test::FirebirdServer &fb = test::FirebirdServer::shared();
    const std::string database = fb.createDatabase(true);
    fb.createUser(kUser, kPassword);
    fb.grantTables(database, kUser);
    test::GatewayProcess gateway("Threads=8\nStatementTimeout=" + std::to_string(kStatementTimeout) +
                                     "\nIdleTimeout=" + std::to_string(kIdleTimeout),
                                 "BASE=" + database);
    if (!gateway.started()) {
        std::fprintf(stderr, "gateway_soak: the gateway did not start:\n%s\n", gateway.output().c_str());
        return 1;
    }
    const std::string url = gateway.url();
    std::printf("gateway_soak: %d clients for %d s, a cancel every %d ms (StatementTimeout=%d, IdleTimeout=%d)\n",
                o.clients, o.seconds, o.cancelMs, kStatementTimeout, kIdleTimeout);
    const Sample before = sample(fb, database, gateway);
    print("before the traffic", before);

    std::atomic<bool> stop{false};
    Tally tally;
    std::vector<std::string> failures(static_cast<std::size_t>(o.clients));
    std::vector<std::thread> clients;
    for (int n = 0; n < o.clients; ++n)
        clients.emplace_back([&, n] { runClient(n, url, stop, tally, failures[static_cast<std::size_t>(n)]); });

    // The cancels: a client gone from a statement, one gone from a batch, a
    // statement past its deadline (answered with the timeout message).
    std::atomic<long> gone{0}, timeouts{0}, timeoutAnswers{0};
    std::vector<std::thread> waiting;
    std::thread canceller([&] {
        const std::string runaway = form({kRunaway});
        // On a product of its own: an ordinary client that waited for its
        // lock would wait as long as the cancel takes.
        const std::string batch = form({"UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL WHERE CODIGO = 1030",
                                        std::string("INSERT INTO ZABROS (DATA, CODPRO, DESCRICAO, QUANT, USUARIO) "
                                                    "SELECT CURRENT_TIMESTAMP, 1030, 'SOAK', 1, 'CANCEL' FROM "
                                                    "RDB$DATABASE WHERE (") +
                                            kRunaway + ") > 0"});
        for (long i = 0; !stop; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(o.cancelMs));
            if (stop)
                break;
            if (i % 3 == 2) {
                ++timeouts;
                waiting.emplace_back([&] {
                    try {
                        HttpClient http;
                        if (http.post(url + "/vevuvizuzadazu.dll/sql", runaway).find("StatementTimeout") !=
                            std::string::npos)
                            ++timeoutAnswers;
                    } catch (const std::exception &) {
                    }
                });
                continue;
            }
            ++gone;
            const std::string &body = i % 3 == 0 ? runaway : batch;
            test::RawSocket raw(gateway.port());
            raw.send(test::rawRequest("POST", i % 3 == 0 ? "/vevuvizuzadazu.dll/sql" : "/vevuvizuzadazu.dll/batch",
                                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n",
                                      body));
            // Long enough for the work to start; the socket closes here.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(o.cancelMs / 2, 500)));
        }
    });

    const int warmUp = std::min(10, o.seconds / 10);
    std::this_thread::sleep_for(std::chrono::seconds(warmUp));
    const Sample start = sample(fb, database, gateway);
    print("start (after the warm-up)", start);
    const Clock::time_point until = Clock::now() + std::chrono::seconds(o.seconds - warmUp);
    for (int minute = 1; Clock::now() < until; ++minute) {
        std::this_thread::sleep_until(std::min(until, Clock::now() + std::chrono::seconds(60)));
        if (Clock::now() < until)
            print(("after " + std::to_string(warmUp + minute * 60) + " s").c_str(), sample(fb, database, gateway));
    }
    const Sample end = sample(fb, database, gateway);
    print("end (traffic still on)", end);
    stop = true;
    for (std::thread &t : clients)
        t.join();
    canceller.join();
    for (std::thread &t : waiting)
        t.join();

    // Every pooled attachment goes at its IdleTimeout; the reaper's round is
    // at the next expiry.
    std::this_thread::sleep_for(std::chrono::seconds(kIdleTimeout + 2));
    const Sample settled = sample(fb, database, gateway);
    print("settled (traffic off, IdleTimeout)", settled);

    std::printf("requests %ld, failed %ld; cancels %ld (clients gone %ld, timeouts %ld, answered with the timeout "
                "message %ld)\n",
                tally.requests.load(), tally.failed.load(), gone.load() + timeouts.load(), gone.load(),
                timeouts.load(), timeoutAnswers.load());
    std::printf("end/start: RSS %.2f, descriptors %+d, server attachments %+d\n",
                static_cast<double>(end.rssKb) / static_cast<double>(start.rssKb), end.descriptors - start.descriptors,
                end.serverAttachments - start.serverAttachments);
    for (const std::string &f : failures)
        if (!f.empty()) {
            std::printf("first failure: %s\n", f.c_str());
            break;
        }
    // What the gateway logged for requests that failed other than by a cancel.
    {
        const std::string log = gateway.requestLog();
        int shown = 0;
        for (std::size_t at = 0; at < log.size() && shown < 5;) {
            std::size_t eol = log.find('\n', at);
            if (eol == std::string::npos)
                eol = log.size();
            const std::string line = log.substr(at, eol - at);
            at = eol + 1;
            // The cancels' own lines: a timeout, or a client gone at least
            // a quarter of a second into its runaway.
            const std::size_t ms = line.find(" ms=");
            const long took = ms == std::string::npos ? 0 : std::atol(line.c_str() + ms + 4);
            const bool cancel = line.find("error timeout") != std::string::npos ||
                                (line.find("client-gone") != std::string::npos && took >= 250);
            // And answers that took longer than a cancel's deadline.
            if (line.find(" ok") != std::string::npos && took >= kStatementTimeout * 1000) {
                std::printf("logged slow: %s\n", line.c_str());
                ++shown;
            }
            if (line.find(" ok") == std::string::npos && !cancel && line.find("kind=http") == std::string::npos &&
                line.find("db=-") == std::string::npos && line.find(" listening ") == std::string::npos &&
                line.find(" stopp") == std::string::npos) {
                std::printf("logged: %s\n", line.c_str());
                ++shown;
            }
        }
    }
    const bool flat = tally.failed == 0 && settled.serverAttachments <= before.serverAttachments &&
                      settled.gauge <= before.gauge && timeoutAnswers == timeouts &&
                      // The client library opens its message file at the first error, once.
                      settled.descriptors <= before.descriptors + 1;
    std::printf("%s\n", flat ? "flat" : "NOT FLAT");
    return flat ? 0 : 1;
}
