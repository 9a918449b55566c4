// A wrong-password flood against the real zabros-gateway in front of the
// private Firebird server (which sleeps on repeated failed logins from one
// address: the gateway's), side by side with the same logins in quiet:
// - other users' first login (an attach each), one after another, without
//   and then under a flood of FLOOD connections (160) from another
//   address, each sending wrong-password logins back to back;
// - the same under the flood plus 300 clients sending 1 MB bodies, with the
//   gateway's resident memory;
// - a refused login for a user Firebird has and for one it has not.
// Prints the figures; the targets are a first login under 1 s under the
// flood and the memory bounded by MaxQueuedBytes.
// - the same under a flood from 240 addresses, and then the logins again
//   of users who logged in before;
//   gateway_flood [--flood N] [--users N] [--bodies N]

#include "GatewayProcess.h"
#include "RawHttp.h"

#include "dataaccess/FormBody.h"

#include "support/FirebirdServer.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace zabros;
using namespace zabros::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char *kFloodFrom = "127.0.0.66";
constexpr const char *kBodiesFrom = "127.0.0.77";

struct Options {
    int flood = 160;
    int users = 10;
    int bodies = 300;
};

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--flood" && i + 1 < argc)
            o.flood = std::atoi(argv[++i]);
        else if (arg == "--users" && i + 1 < argc)
            o.users = std::atoi(argv[++i]);
        else if (arg == "--bodies" && i + 1 < argc)
            o.bodies = std::atoi(argv[++i]);
        else
            return false;
    }
    return o.flood >= 0 && o.flood <= 2000 && o.users > 0 && o.users <= 100 && o.bodies >= 0 && o.bodies <= 2000;
}

std::string request(const std::string &path, const std::string &body)
{
    return rawRequest("POST", path,
                      std::string("Content-Type: ") + kForm + "\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n",
                      body);
}

/// One login on a connection of its own: the answer's status and body, and the time.
struct Login {
    int status = 0;
    std::string body;
    double ms = 0;
};

Login login(int port, const std::string &user, const std::string &password, const char *from = nullptr)
{
    const Clock::time_point start = Clock::now();
    RawSocket raw(port, from);
    Login out;
    if (!raw.send(request(kLoginPath, encodeFormBody({"db=BASE", "u=" + user, "p=" + password}))))
        return out;
    raw.readAnswers(1, std::chrono::seconds(120));
    out.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const std::vector<RawAnswer> answers = answersIn(raw.received());
    if (!answers.empty()) {
        out.status = answers.front().status;
        out.body = answers.front().body;
    }
    return out;
}

struct Figures {
    double median = 0, max = 0;
    int failed = 0;
};

/// The first login of each user, one after another.
Figures firstLogins(int port, const std::vector<std::string> &users, const std::string &password)
{
    std::vector<double> ms;
    Figures f;
    for (const std::string &u : users) {
        const Login l = login(port, u, password);
        if (l.status != 200 || l.body != "true")
            ++f.failed;
        ms.push_back(l.ms);
    }
    std::sort(ms.begin(), ms.end());
    f.median = ms[ms.size() / 2];
    f.max = ms.back();
    return f;
}

/// Clients that keep sending wrong-password logins from one address.
class Flood
{
public:
    /// From kFloodFrom, or with `spread` from 240 addresses (127.0.1.10 to .249).
    Flood(int port, int connections, bool spread = false)
    {
        for (int i = 0; i < connections; ++i)
            m_threads.emplace_back([this, port, i, spread] {
                const std::string from = spread ? "127.0.1." + std::to_string(10 + i % 240) : std::string(kFloodFrom);
                for (int n = 0; !m_stop; ++n) {
                    const Login l = login(port, "SYSDBA", "errada-" + std::to_string(i) + "-" + std::to_string(n),
                                          from.c_str());
                    if (l.status == 200)
                        ++m_refused;
                    else if (l.status == 503)
                        ++m_busy;
                    else
                        ++m_other;
                }
            });
    }
    ~Flood() { stop(); }
    void stop()
    {
        m_stop = true;
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
    }
    long refused() const { return m_refused; }
    long busy() const { return m_busy; }
    long other() const { return m_other; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_refused{0}, m_busy{0}, m_other{0};
    std::vector<std::thread> m_threads;
};

void print(const char *what, const Figures &f)
{
    std::printf("  %-44s median %8.1f ms  max %8.1f ms  failed %d\n", what, f.median, f.max, f.failed);
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: gateway_flood [--flood N] [--users N] [--bodies N]\n");
        return 2;
    }
    // Every flooding and body connection is a descriptor here.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    FirebirdServer &fb = FirebirdServer::shared();
    const std::string database = fb.createDatabase();
    const std::string password = "senha-do-usuario";
    std::vector<std::string> quiet, flooded, spreadFlooded, withBodies;
    for (int i = 0; i < o.users; ++i) {
        for (auto *set : {&quiet, &flooded, &spreadFlooded, &withBodies}) {
            const std::string name = std::string(set == &quiet       ? "GW_Q"
                                                 : set == &flooded   ? "GW_F"
                                                 : set == &spreadFlooded ? "GW_S"
                                                                     : "GW_B") +
                                     std::to_string(i);
            fb.createUser(name, password);
            set->push_back(name);
        }
    }
    for (int i = 0; i < 8; ++i)
        fb.createUser("GW_EXISTE" + std::to_string(i), "a-senha-certa");
    GatewayProcess gateway("Threads=8", "BASE=" + database);
    if (!gateway.started()) {
        std::fprintf(stderr, "the gateway did not start:\n%s\n", gateway.output().c_str());
        return 1;
    }
    const int port = gateway.port();
    std::printf("gateway_flood: Threads=8, defaults otherwise; %d flooding connections from %s\n", o.flood,
                kFloodFrom);

    // A refused login, for a user that exists and for one that does not,
    // alternately, before any flood; each name and address once, so that
    // every one reaches Firebird rather than the gateway's own limits.
    {
        std::vector<double> exists, missing;
        for (int i = 0; i < 8; ++i) {
            const std::string a = "127.0.2." + std::to_string(10 + 2 * i);
            const std::string b = "127.0.2." + std::to_string(11 + 2 * i);
            exists.push_back(login(port, "GW_EXISTE" + std::to_string(i), "errada", a.c_str()).ms);
            missing.push_back(login(port, "GW_NAO_EXISTE" + std::to_string(i), "errada", b.c_str()).ms);
        }
        std::sort(exists.begin(), exists.end());
        std::sort(missing.begin(), missing.end());
        std::printf("refused login (8 each, median; Firebird's own sleeps fall in the max):\n");
        std::printf("  user exists %.1f ms, user does not %.1f ms: ratio %.3f (max %.0f / %.0f ms)\n",
                    exists[exists.size() / 2], missing[missing.size() / 2],
                    exists[exists.size() / 2] / missing[missing.size() / 2], exists.back(), missing.back());
    }
    // Firebird remembers failed logins of 16 names for 8 s, and meanwhile
    // delays every failing one: the rest starts once they are forgotten.
    std::this_thread::sleep_for(std::chrono::seconds(9));

    std::printf("first login of %d users, one after another:\n", o.users);
    const Figures calm = firstLogins(port, quiet, password);
    print("quiet", calm);

    Figures underFlood;
    long rssFlood = 0;
    {
        Flood flood(port, o.flood);
        // Long enough for Firebird's sleeps on failed logins to set in.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        underFlood = firstLogins(port, flooded, password);
        rssFlood = residentKiB(gateway.pid());
        flood.stop();
        print("under the flood", underFlood);
        std::printf("  flood: %ld refused logins, %ld answered 503, %ld other\n", flood.refused(), flood.busy(),
                    flood.other());
    }

    // The same flood from 240 addresses; then the logins again of users
    // who logged in before (known to the gateway), with wrong passwords for
    // their names from their own address among the flood.
    Figures underSpread;
    Figures knownUnderSpread;
    {
        Flood flood(port, o.flood, true);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        underSpread = firstLogins(port, spreadFlooded, password);
        knownUnderSpread = firstLogins(port, quiet, password);
        flood.stop();
        print("under the flood from 240 addresses", underSpread);
        print("  again, users who logged in before", knownUnderSpread);
        std::printf("  flood: %ld refused logins, %ld answered 503, %ld other\n", flood.refused(), flood.busy(),
                    flood.other());
    }

    Figures underBodies;
    long rssBodies = 0;
    long bodiesRefused = 0, bodiesWaited = 0, bodiesAnswered = 0;
    {
        Flood flood(port, o.flood);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // Bodies of 1,000,000 bytes, wrong passwords: each waits to attach.
        const std::string big = encodeFormBody({"z=false", "db=BASE", "u=SYSDBA", "p=errada",
                                                "q=SELECT 1 FROM RDB$DATABASE /*" + std::string(999900, 'x') + "*/"});
        std::vector<std::unique_ptr<RawSocket>> senders;
        for (int i = 0; i < o.bodies; ++i) {
            senders.push_back(std::make_unique<RawSocket>(port, kBodiesFrom));
            senders.back()->send(request(kSqlPath, big));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        rssBodies = residentKiB(gateway.pid());
        underBodies = firstLogins(port, withBodies, password);
        flood.stop();
        for (auto &s : senders) {
            s->readAnswers(1, std::chrono::seconds(60));
            const std::vector<RawAnswer> a = answersIn(s->received());
            // Refused at the head, its connection closed; or after its wait to attach.
            if (!a.empty() && a.front().status == 503 && a.front().closes())
                ++bodiesRefused;
            else if (!a.empty() && a.front().status == 503)
                ++bodiesWaited;
            else if (!a.empty())
                ++bodiesAnswered;
        }
        print("under the flood and the 1 MB bodies", underBodies);
        std::printf("  %d bodies of 1 MB: %ld refused 503 before being read, %ld 503 after AttachWait, %ld answered\n",
                    o.bodies, bodiesRefused, bodiesWaited, bodiesAnswered);
    }
    std::printf("gateway resident memory: %.1f MB under the flood, %.1f MB with the bodies (MaxQueuedBytes 64 MiB)\n",
                rssFlood / 1024.0, rssBodies / 1024.0);
    std::printf("ratio first login under the flood / quiet: median %.2f, max %.2f; target max under 1000 ms: %s\n",
                underFlood.median / calm.median, underFlood.max / calm.max,
                underFlood.max < 1000 && underBodies.max < 1000 ? "met" : "NOT MET");
    std::printf("ratio first login under the flood from 240 addresses / quiet: median %.2f, max %.2f; "
                "target every login under 2000 ms: %s\n",
                underSpread.median / calm.median, underSpread.max / calm.max,
                underSpread.max < 2000 && knownUnderSpread.max < 2000 ? "met" : "NOT MET");
    return calm.failed + underFlood.failed + underSpread.failed + knownUnderSpread.failed + underBodies.failed == 0 ? 0
                                                                                                                  : 1;
}
