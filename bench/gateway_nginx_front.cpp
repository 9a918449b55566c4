// The documented nginx front (packaging/nginx/zabros-gateway.conf.template,
// upstream keep-alive) against the same clients straight at one
// zabros-gateway instance, in one run: 16 clients making product lookups as
// the module does (a connection per request) for SECONDS seconds (10) each
// way. Prints both throughputs, their ratio (target: through nginx at least
// 0.8 of straight), and the slowest request each way (target: no stall over
// a second). Exits 1 when a request failed.
//   gateway_nginx_front [--seconds N]

#include "GatewayProcess.h"

#include "dataaccess/FormBody.h"
#include "dataaccess/HttpClient.h"

#include "support/FirebirdServer.h"
#include "support/NginxProcess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace zabros;
using Clock = std::chrono::steady_clock;

namespace {

// Each client thread posts lookups through its own HttpClient until a shared flag stops it, and
// load merges their counts into one Run. main calls load three times in turn, a discarded warm-up,
// then straight, then through nginx, so the two ways never compete for the gateway. Both measured
// loads end at the same gateway and database, which leaves the front as the intended difference.
constexpr int kClients = 16;

// Failed requests are included in requests, and so in the throughput. Times are in seconds; main
// multiplies by 1000 to print milliseconds.
struct Run {
    long long requests = 0;
    long long failures = 0;
    double seconds = 0;
    double slowest = 0;
    double perSecond() const { return seconds > 0 ? static_cast<double>(requests) / seconds : 0; }
};

// Blocks for the given seconds plus the time the last requests need to finish, and joins every
// thread before it returns.
Run load(const std::string &url, const std::string &password, int seconds)
{
    std::atomic<long long> requests{0}, failures{0};
    std::atomic<bool> stop{false};
    // One slot per thread, written only by its owner and read after the joins, so no lock is
    // needed.
    std::vector<double> slowest(kClients, 0);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int t = 0; t < kClients; ++t) {
        // t is captured by value because the loop changes it while threads start. The rest is by
        // reference, which holds because load joins the threads before its locals go.
        threads.emplace_back([&, t] {
            HttpClient http;
            // Starting at t and stepping by 16 gives each client its own values of i. Client 0
            // takes 0, 16, 32 and so looks up 1001, 1017, 1003.
            for (int i = t; !stop; i += kClients) {
                const int code = 1001 + i % 30;
                const std::string body = encodeFormBody(
                    {"z=false", "db=BASE", "u=SYSDBA", "p=" + password,
                     "q=SELECT CODIGO, NOME, ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO = " + std::to_string(code)});
                // Taken after the body is encoded, so only the exchange and the check of its
                // answer are timed.
                const auto sent = Clock::now();
                try {
                    const std::string answer = http.post(url + "/vevuvizuzadazu.dll/sql", body);
                    // An answer that arrives but lacks the product code, such as an error text,
                    // counts as a failure just like an exception.
                    if (answer.find(std::to_string(code)) == std::string::npos)
                        ++failures;
                } catch (const std::exception &) {
                    ++failures;
                }
                // Failed requests are timed as well, so a stall that ends in an error still shows
                // as the slowest.
                slowest[static_cast<std::size_t>(t)] =
                    std::max(slowest[static_cast<std::size_t>(t)], std::chrono::duration<double>(Clock::now() - sent).count());
                ++requests;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The flag is seen only between requests, so each client finishes the one in flight.
    stop = true;
    for (std::thread &t : threads)
        t.join();
    Run r;
    // Measured after the joins, since requests finished late are counted too: 10 s asked may be
    // 10.2 s here, and the rate uses 10.2.
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.requests = requests;
    r.failures = failures;
    r.slowest = *std::max_element(slowest.begin(), slowest.end());
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        // The value is skipped once read; zero, negative or non-numeric text becomes 1.
        if (std::string(argv[i]) == "--seconds" && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
    }
    if (!test::NginxProcess::available()) {
        std::fprintf(stderr, "no nginx at %s\n", test::NginxProcess::binary().c_str());
        return 1;
    }
    test::FirebirdServer &fb = test::FirebirdServer::shared();
    // The database has to hold products 1001 to 1030 for the lookups to pass. Threads=16 is the
    // same number as kClients, so change the two together.
    test::GatewayProcess gateway("Threads=16", "BASE=" + fb.createDatabase(true));
    if (!gateway.started()) {
        std::fprintf(stderr, "zabros-gateway did not start:\n%s\n", gateway.output().c_str());
        return 1;
    }
    // Started after the gateway because its upstream address needs the gateway's port.
    test::NginxProcess nginx({"127.0.0.1:" + std::to_string(gateway.port())});
    if (!nginx.started()) {
        std::fprintf(stderr, "nginx did not start:\n%s\n", nginx.errorLog().c_str());
        return 1;
    }

    load(gateway.url(), fb.sysdbaPassword(), 1); // warm the pool
    const Run straight = load(gateway.url(), fb.sysdbaPassword(), seconds);
    const Run front = load(nginx.url(), fb.sysdbaPassword(), seconds);

    std::printf("%d clients, a connection per lookup, %d s each way\n", kClients, seconds);
    std::printf("  straight at one instance: %8.0f lookups/s  (%lld requests, %lld failed, slowest %.0f ms)\n",
                straight.perSecond(), straight.requests, straight.failures, straight.slowest * 1000);
    std::printf("  through nginx:            %8.0f lookups/s  (%lld requests, %lld failed, slowest %.0f ms)\n",
                front.perSecond(), front.requests, front.failures, front.slowest * 1000);
    // 900 lookups/s through nginx against 1000 straight prints 0.90. The targets are for the
    // reader and do not affect the exit status.
    std::printf("  ratio nginx / straight: %.2f (target at least 0.8); slowest through nginx %.0f ms (target under 1000)\n",
                front.perSecond() / straight.perSecond(), front.slowest * 1000);
    // Failures during the warm-up are not counted, as its Run is dropped.
    return straight.failures || front.failures ? 1 : 0;
}
