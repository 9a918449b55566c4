// The gateway under load: CLIENTS clients (16) for SECONDS seconds (60) of
// mixed SELECT, UPDATE and INSERT through the real zabros-gateway in front of
// the private Firebird server, every client on its own rows. Prints the
// requests served and failed, latency percentiles, and the gateway's memory
// before and after; exits 1 when any request failed or the rows do not add up.
// With --idle N, N more connections sit the whole run with half a request
// sent (slow clients), and the memory is read with them open.
//   gateway_load [--seconds N] [--clients N] [--idle N]

#include "GatewayProcess.h"

#include "dataaccess/FormBody.h"
#include "dataaccess/HttpClient.h"
#include "dataaccess/TQuorAppDataSet.h"

#include "support/FirebirdServer.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace zabros;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int seconds = 60;
    int clients = 16;
    int idle = 0;
};

// An unknown flag, or a flag without a value, is refused. atoi turns text that is no number into
// 0, which the range check then refuses for seconds and clients.
bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            o.seconds = std::atoi(argv[++i]);
        else if (arg == "--clients" && i + 1 < argc)
            o.clients = std::atoi(argv[++i]);
        else if (arg == "--idle" && i + 1 < argc)
            o.idle = std::atoi(argv[++i]);
        else
            return false;
    }
    // At most 30 clients, because client n owns product 1001 + n and the lookups assume the
    // products end at 1030.
    return o.seconds > 0 && o.clients > 0 && o.clients <= 30 && o.idle >= 0 && o.idle <= 20000;
}

/// A field of /proc/PID/status in kB ("VmRSS", "VmHWM"), or -1.
long statusKb(pid_t pid, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    // With the colon in the key, a field whose name merely begins the same way does not match.
    // atol then skips the blanks before the number and stops at the unit.
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    // Reached when the field is absent and also when the file could not be opened, as for a
    // process that has ended.
    return -1;
}

/// What one client did.
struct Tally {
    // Each tally is written by one client thread and read by main after the join, so it needs no
    // lock. The three kinds count requests that got an answer, even a wrong one; one that threw is
    // only in failed.
    long selects = 0, updates = 0, inserts = 0, failed = 0;
    // One sample per request, failed ones included, so its size is the number of requests made.
    std::vector<std::uint32_t> microseconds;
    std::string firstFailure;
};

/// One client: the module's dataset for SELECTs (rows loaded and checked),
/// plain posts for UPDATE and INSERT (the "OK 1" answer checked). Client n
/// updates only product 1001 + n, so no two clients conflict on a row.
void runClient(int n, const std::string &url, const std::string &password, Clock::time_point until, Tally &t)
{
    // The dataset and the HTTP client belong to this thread alone.
    TQuorAppDataSet ds;
    ds.URL = url;
    ds.DataBaseName = "BASE";
    ds.User = "SYSDBA";
    ds.Password = password;
    HttpClient http;
    const int code = 1001 + n;
    const std::string sqlUrl = url + "/vevuvizuzadazu.dll/sql";
    // In a form body a bare plus sign means a space, so the UPDATE's "+ 1" relies on the encoding
    // done here.
    auto post = [&](const std::string &q) {
        return http.post(sqlUrl, encodeFormBody({"z=false", "db=BASE", "u=SYSDBA", "p=" + password, "q=" + q}));
    };
    // The deadline is checked between requests only, so the last one may finish after it.
    for (long i = 0; Clock::now() < until; ++i) {
        const Clock::time_point start = Clock::now();
        const int kind = static_cast<int>(i % 4); // half lookups, a quarter each of updates and inserts
        bool ok = false;
        std::string why;
        try {
            if (kind < 2) {
                // Alternates the two answer formats: kind 0 asks for a plain answer, kind 1 for a
                // compressed one.
                ds.Compressed = kind == 1;
                // Walks the 30 products from a different start per client: client 2 at i = 5 reads
                // 1008. That row may be under update by its owner, but the updates touch only the
                // stock, so one row is still expected.
                ds.Execute("SELECT CODIGO, ESTOQUE_ATUAL, NOME FROM PRODUTOS WHERE CODIGO = " +
                               std::to_string(1001 + (n + i) % 30),
                           false);
                ok = ds.active() && ds.recordCount() == 1;
                // Set before the outcome is known; it is used only when ok is false.
                why = "lookup without its row";
                ++t.selects;
            } else if (kind == 2) {
                const std::string answer =
                    post("UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL + 1 WHERE CODIGO = " + std::to_string(code));
                // The exact text is required: an answer reporting another number of rows is a
                // failure even though the statement ran.
                ok = answer == "OK 1";
                why = "update answered " + answer.substr(0, 60);
                ++t.updates;
            } else {
                const std::string answer =
                    post("INSERT INTO ZABROS (DATA, CODPRO, DESCRICAO, QUANT, USUARIO) VALUES (CURRENT_TIMESTAMP, " +
                         std::to_string(code) + ", 'CARGA', 1, 'LOAD')");
                ok = answer == "OK 1";
                why = "insert answered " + answer.substr(0, 60);
                ++t.inserts;
            }
        } catch (const std::exception &e) {
            // ok is still false and the kind's counter was not raised. If a change took effect but
            // its answer was lost, the final row check therefore reports a mismatch.
            why = e.what();
        }
        // Measures the whole step, checking the answer included. 32 bits of microseconds hold
        // about 71 minutes.
        t.microseconds.push_back(static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()));
        if (!ok) {
            ++t.failed;
            if (t.firstFailure.empty())
                t.firstFailure = why;
        }
    }
}

// Needs its input sorted ascending. Of 1000 samples, p = 0.50 takes index 500; the cap keeps p =
// 1.0 on the last sample instead of one past it. 2500 microseconds come back as 2.5.
double percentileMs(const std::vector<std::uint32_t> &sorted, double p)
{
    if (sorted.empty())
        return 0;
    const std::size_t at = std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())));
    return sorted[at] / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs("usage: gateway_load [--seconds N] [--clients N (1 to 30)] [--idle N (0 to 20000)]\n", stderr);
        return 2;
    }
    test::FirebirdServer &fb = test::FirebirdServer::shared();
    const std::string database = fb.createDatabase(true);
    // MaxConnections stays above the 20000 slow clients and 30 load clients that parse allows
    // together.
    test::GatewayProcess gateway("Threads=16\nIoTimeout=3600\nMaxConnections=30000", "BASE=" + database);
    if (!gateway.started()) {
        std::fprintf(stderr, "gateway_load: the gateway did not start:\n%s\n", gateway.output().c_str());
        return 1;
    }
    const std::string url = gateway.url();

    // The rows the clients will change, before they start.
    TQuorAppDataSet check;
    check.URL = url;
    check.DataBaseName = "BASE";
    check.User = "SYSDBA";
    check.Password = fb.sysdbaPassword();
    // Returns one stock figure per client. With 16 clients it reads products 1001 to 1016, and the
    // ORDER BY puts client n's product at index n, which the comparison at the end depends on.
    auto stock = [&] {
        check.Execute("SELECT CODIGO, ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO BETWEEN 1001 AND " +
                          std::to_string(1000 + o.clients) + " ORDER BY CODIGO",
                      false);
        std::vector<long> v;
        for (check.first(); !check.eof(); check.next())
            v.push_back(check.fieldByName("ESTOQUE_ATUAL").asInteger());
        return v;
    };
    // Counts by the user name that runClient writes. The difference between two counts is used, so
    // rows already there do no harm.
    auto inserted = [&] {
        check.Execute("SELECT COUNT(*) AS N FROM ZABROS WHERE USUARIO = 'LOAD'", false);
        return static_cast<long>(check.fieldByName("N").asInteger());
    };
    const std::vector<long> stockBefore = stock();
    const long insertedBefore = inserted();
    // Read after the queries above, so the gateway has already served requests by then.
    const long rssBefore = statusKb(gateway.pid(), "VmRSS");

    // The slow clients: connected, half a request sent, never more.
    std::vector<int> idle;
    if (o.idle > 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // Each slow client takes a descriptor in this process. If the hard limit is still too low,
        // the loop below stops early.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        // Breaks off inside a header name, so the blank line that ends a request head does not
        // arrive.
        const std::string half = "POST /vevuvizuzadazu.dll/sql HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le";
        for (int i = 0; i < o.idle; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<std::uint16_t>(gateway.port()));
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
                ::send(fd, half.data(), half.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(half.size())) {
                // Not fatal: the run goes on with the connections made so far, and the report
                // prints how many those are.
                std::fprintf(stderr, "gateway_load: slow client %d could not connect\n", i);
                if (fd >= 0)
                    ::close(fd);
                break;
            }
            idle.push_back(fd);
        }
        // Gives the gateway time to take in the new connections before its memory is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const long rssIdle = statusKb(gateway.pid(), "VmRSS");

    // Sized once and not resized afterwards, because the threads hold references to its elements.
    std::vector<Tally> tallies(static_cast<std::size_t>(o.clients));
    std::vector<std::thread> clients;
    const Clock::time_point start = Clock::now();
    const Clock::time_point until = start + std::chrono::seconds(o.seconds);
    // std::thread copies its arguments, so the tally needs std::ref for the client to write into
    // the element itself.
    for (int n = 0; n < o.clients; ++n)
        clients.emplace_back(runClient, n, url, fb.sysdbaPassword(), until, std::ref(tallies[static_cast<std::size_t>(n)]));
    for (std::thread &c : clients)
        c.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Both memory figures are read before the slow clients are closed, so they include those
    // connections.
    const long rssAfter = statusKb(gateway.pid(), "VmRSS");
    const long rssPeak = statusKb(gateway.pid(), "VmHWM");
    for (int fd : idle)
        ::close(fd);

    Tally all;
    std::vector<long> updatesBy;
    // Goes in client order, so updatesBy[n] belongs to client n. The failure text kept is that of
    // the lowest-numbered client that had one, not the earliest in time.
    for (Tally &t : tallies) {
        all.selects += t.selects;
        all.updates += t.updates;
        all.inserts += t.inserts;
        all.failed += t.failed;
        updatesBy.push_back(t.updates);
        all.microseconds.insert(all.microseconds.end(), t.microseconds.begin(), t.microseconds.end());
        if (all.firstFailure.empty())
            all.firstFailure = t.firstFailure;
    }
    // percentileMs needs this order, and the maximum is taken from the back.
    std::sort(all.microseconds.begin(), all.microseconds.end());

    // Every answered UPDATE and INSERT must be in the database, and nothing else.
    bool rowsAddUp = false;
    std::string rowsProblem;
    try {
        const std::vector<long> stockAfter = stock();
        // The sizes are compared first, so the loop below cannot run past the end of stockBefore.
        rowsAddUp = stockAfter.size() == stockBefore.size() && inserted() - insertedBefore == all.inserts;
        // Each product must have risen by exactly its owner's answered updates: if client 3
        // counted 200, product 1004 must be 200 higher.
        for (std::size_t i = 0; rowsAddUp && i < stockAfter.size(); ++i)
            rowsAddUp = stockAfter[i] - stockBefore[i] == updatesBy[i];
        if (!rowsAddUp)
            rowsProblem = "the stock or the inserted rows do not match the answers";
    } catch (const std::exception &e) {
        // A failed query leaves rowsAddUp false, so the run still prints its figures and then
        // exits with 1.
        rowsProblem = e.what();
    }

    const long served = static_cast<long>(all.microseconds.size());
    std::printf("gateway_load: %d clients for %d s on loopback (mixed SELECT/UPDATE/INSERT)\n", o.clients, o.seconds);
    std::printf("requests served: %ld (%.0f/s; select %ld, update %ld, insert %ld)\n", served, served / elapsed,
                all.selects, all.updates, all.inserts);
    std::printf("requests failed: %ld%s%s\n", all.failed, all.failed ? ", first: " : "", all.firstFailure.c_str());
    std::printf("latency ms: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f\n", percentileMs(all.microseconds, 0.50),
                percentileMs(all.microseconds, 0.90), percentileMs(all.microseconds, 0.99),
                all.microseconds.empty() ? 0.0 : all.microseconds.back() / 1000.0);
    if (!idle.empty())
        std::printf("slow clients held open: %zu; gateway RSS with them %ld kB\n", idle.size(), rssIdle);
    std::printf("gateway memory kB: RSS before %ld, after %ld (peak %ld)\n", rssBefore, rssAfter, rssPeak);
    std::printf("rows add up: %s%s%s\n", rowsAddUp ? "yes" : "no", rowsProblem.empty() ? "" : ", ", rowsProblem.c_str());
    // Asks for at least one request as well, since with none there would be no failure and the
    // rows would match trivially.
    return all.failed == 0 && rowsAddUp && served > 0 ? 0 : 1;
}
