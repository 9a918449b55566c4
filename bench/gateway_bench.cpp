// The HTTP SQL gateway against direct attachments to the same Firebird
// server, in one run: 1,000 product lookups one after another, then 16
// clients in parallel for 10 seconds. Prints both ratios, and where a
// gateway lookup's time goes: the same request by the module's HTTP client
// alone (no packet reading), by a bare HTTP/1.0 socket client, on one
// kept-alive connection, and the gateway's own database work done directly.

#include "GatewayProcess.h"

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "dataaccess/FormBody.h"
#include "dataaccess/HttpClient.h"
#include "dataaccess/TQuorAppDataSet.h"

#include "support/FirebirdServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zabros;
using Clock = std::chrono::steady_clock;

namespace {

// Calls made by each sequential client. The per-lookup mean divides by this number, so failed
// calls count in it too.
constexpr int kLookups = 1000;
constexpr int kClients = 16;
constexpr auto kThroughputTime = std::chrono::seconds(10);

// Every client sends this same text, so the server has the same statement to run whichever way it
// arrives. Only an int is appended, so no quoting is needed.
std::string lookup(int n)
{
    return "SELECT CODIGO, CODIGO_REFERENCIA, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR FROM PRODUTOS WHERE CODIGO = " +
           std::to_string(n);
}

// Wraps over 30 codes: 0 gives 1001, 29 gives 1030 and 30 gives 1001 again. A negative i would
// fall below 1001.
int codeFor(int i)
{
    return 1001 + i % 30; // the demo products
}

struct Target {
    std::string gatewayUrl;
    std::string database; ///< connection string of the same database
    std::string password;
};

/// One client's way of running a lookup; returns the rows it got.
class Client
{
public:
    virtual ~Client() = default;
    // Both measuring loops count any result other than 1 as a failure, and an exception likewise.
    virtual std::size_t run(int code) = 0;
};

class GatewayClient : public Client
{
public:
    explicit GatewayClient(const Target &t)
    {
        m_ds.URL = t.gatewayUrl;
        m_ds.DataBaseName = "BASE";
        m_ds.User = "SYSDBA";
        m_ds.Password = t.password;
    }
    std::size_t run(int code) override
    {
        // The dataset loads the answer's rows before recordCount() is read, so reading the packet
        // is part of the timed call.
        m_ds.Execute(lookup(code), false);
        return static_cast<std::size_t>(m_ds.recordCount());
    }

private:
    TQuorAppDataSet m_ds;
};

/// A lookup without HTTP, on one attachment kept open: a transaction of its
/// own, prepare, fetch, commit. Read-write (the client library's default) is
/// the direct lookup, as the module's direct mode reads, and the gateway's
/// own work for a SELECT (which answers before that commit); read-only shows
/// what a read-only snapshot would save.
class DirectClient : public Client
{
public:
    // Attaching happens here, and both measuring loops build their clients before starting the
    // clock, so its cost stays out of the figures.
    DirectClient(const Target &t, bool readOnly = false)
        : m_attachment(FbAttachment::attach(t.database, "SYSDBA", t.password))
    {
        m_options.readOnly = readOnly;
    }
    std::size_t run(int code) override
    {
        FbTransaction transaction(m_attachment, m_options);
        // Declared after the transaction and so destroyed before it, also when prepare or query
        // throws.
        FbStatement statement(m_attachment);
        statement.prepare(transaction, lookup(code));
        // The rows are held in a packet of their own, so they can still be counted after the
        // commit.
        const DataPacket rows = statement.query(transaction);
        transaction.commit();
        return rows.rows.size();
    }

private:
    FbAttachment m_attachment;
    FbTransaction::Options m_options;
};

/// The module's HTTP client alone: the request the dataset sends, the
/// answer's bytes not read into rows.
class HttpOnlyClient : public Client
{
public:
    explicit HttpOnlyClient(const Target &t) : m_url(t.gatewayUrl + "/vevuvizuzadazu.dll/sql"), m_password(t.password) {}
    std::size_t run(int code) override
    {
        const std::string answer = m_http.post(m_url, body(code));
        // Only looks for a row marker, so one row or several give 1. An error answer without the
        // marker gives 0 and counts as a failure.
        return answer.find("<ROW ") != std::string::npos ? 1 : 0;
    }
    std::string body(int code) const
    {
        // BareSocketClient sends this body too, so the two differ in transport and not in what
        // they ask for.
        return encodeFormBody({"z=false", "db=BASE", "u=SYSDBA", "p=" + m_password, "q=" + lookup(code)});
    }

protected:
    HttpClient m_http;
    std::string m_url;
    std::string m_password;
};

/// The least a client can do: a fresh socket, one HTTP/1.0 POST, read to the end.
class BareSocketClient : public HttpOnlyClient
{
public:
    BareSocketClient(const Target &t, int port, bool keepAlive) : HttpOnlyClient(t), m_port(port), m_keepAlive(keepAlive) {}
    ~BareSocketClient() override
    {
        // A descriptor is still held here by a kept-alive client, or after a call that threw
        // before its close; -1 means there is none.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    std::size_t run(int code) override
    {
        // Built before the head, because Content-Length needs its size in bytes after encoding.
        const std::string b = body(code);
        const std::string request = std::string("POST /vevuvizuzadazu.dll/sql HTTP/1.") + (m_keepAlive ? "1" : "0") +
                                    "\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                    "Content-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
        // With keepAlive only the first call connects, so one lookup in the run pays for it.
        // Without it m_fd is back at -1 after each complete call and each lookup pays.
        if (m_fd < 0) {
            m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
            // Turns off Nagle's algorithm, so a small segment is not held back waiting for an
            // acknowledgement, which would add delay to the measured time.
            const int one = 1;
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<std::uint16_t>(m_port));
            if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
                throw std::runtime_error("connect");
        }
        // The whole request must go out in one send; a short count is treated as an error.
        // MSG_NOSIGNAL makes a connection closed by the peer an error return instead of a SIGPIPE
        // that would end the process.
        if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            throw std::runtime_error("send");
        std::string answer;
        char buf[16384];
        for (;;) {
            // Zero is the peer's close, which is how the HTTP/1.0 answer ends. An error also ends
            // the loop, and what has arrived by then is judged by the row marker.
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            answer.append(buf, static_cast<std::size_t>(n));
            // A kept-alive connection does not close after the answer, so its end has to be worked
            // out from the head; waiting for recv to return 0 would block.
            if (m_keepAlive) {
                const std::size_t head = answer.find("\r\n\r\n");
                const std::size_t cl = answer.find("Content-Length: ");
                // The head must be complete first, or the length could be read with digits
                // missing. The 16 skips "Content-Length: " and the 4 the blank line: with the
                // blank line found at 120 and a length of 300, the answer is whole at 424 bytes.
                if (head != std::string::npos && cl != std::string::npos &&
                    answer.size() >= head + 4 + std::stoul(answer.substr(cl + 16)))
                    break;
            }
        }
        if (!m_keepAlive) {
            ::close(m_fd);
            // Makes the next call connect afresh and keeps the destructor from closing the same
            // descriptor twice.
            m_fd = -1;
        }
        return answer.find("<ROW ") != std::string::npos ? 1 : 0;
    }

private:
    int m_port;
    bool m_keepAlive;
    int m_fd = -1;
};

struct Sequential {
    double seconds = 0; ///< the sum of this client's own calls
    int failures = 0;
    std::vector<double> each;
    // Sorts a copy, so the samples stay in call order. For an even count it takes the upper middle
    // one: with 1000 samples v[500], the 501st smallest. No samples give 0.
    double median() const
    {
        std::vector<double> v = each;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
};

/// The clients take turns, one lookup each, so that whatever else the
/// machine does at the time weighs on all of them alike.
std::vector<Sequential> sequentialLookups(const std::vector<Client *> &clients)
{
    // Results keep the order of the clients passed in; main picks them out by that position.
    std::vector<Sequential> r(clients.size());
    for (int i = 0; i < kLookups; ++i) {
        // All the clients ask for the same product within a round.
        for (std::size_t c = 0; c < clients.size(); ++c) {
            const auto start = Clock::now();
            try {
                if (clients[c]->run(codeFor(i)) != 1)
                    ++r[c].failures;
            } catch (const std::exception &) {
                ++r[c].failures;
            }
            // Taken after the catch, so a failed call adds its time to the sum and the median like
            // any other.
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            r[c].seconds += took;
            r[c].each.push_back(took);
        }
    }
    return r;
}

struct Throughput {
    long long requests = 0;
    long long failures = 0;
    double seconds = 0;
    double perSecond() const { return seconds > 0 ? static_cast<double>(requests) / seconds : 0; }
};

// Calls makeClient once per thread, so no client is used by two threads. All are built before the
// clock starts, and destroyed on return.
Throughput parallelLookups(const std::function<std::unique_ptr<Client>()> &makeClient)
{
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(makeClient());
    std::atomic<long long> requests{0};
    std::atomic<long long> failures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int t = 0; t < kClients; ++t) {
        // t is copied because the loop goes on changing it. The rest is captured by reference,
        // which holds because the threads are joined before these locals go away.
        threads.emplace_back([&, t] {
            // Steps by the number of clients so that their sequences interleave: client 3 takes i
            // = 3, 19, 35, which are products 1004, 1020 and 1006. Two clients may still read the
            // same product.
            for (int i = t; !stop; i += kClients) {
                try {
                    if (clients[static_cast<std::size_t>(t)]->run(codeFor(i)) != 1)
                        ++failures;
                } catch (const std::exception &) {
                    ++failures;
                }
                // Failed calls are counted here as well, so perSecond() includes them.
                ++requests;
            }
        });
    }
    std::this_thread::sleep_for(kThroughputTime);
    stop = true;
    for (std::thread &t : threads)
        t.join();
    Throughput r;
    // Read after the joins: calls still running when stop was set are in the request count, so
    // their time must be in the divisor.
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.requests = requests;
    r.failures = failures;
    return r;
}

} // namespace

int main()
{
    test::FirebirdServer &fb = test::FirebirdServer::shared();
    const std::string database = fb.createDatabase(true);
    // The database is created first because this maps the name BASE, which the HTTP clients send
    // as db, to it. Threads comes to 32, twice the parallel clients.
    test::GatewayProcess gateway("Threads=" + std::to_string(kClients * 2) + "\nMaxAttachments=64", "BASE=" + database);
    if (!gateway.started()) {
        std::fprintf(stderr, "zabros-gateway did not start:\n%s\n", gateway.output().c_str());
        return 1;
    }
    const Target target{gateway.url(), database, fb.sysdbaPassword()};

    // Warm both paths (pooled attachment, server caches) before measuring.
    {
        GatewayClient g(target);
        DirectClient d(target);
        // Fifty calls go through all 30 products once and through the first 20 again. These two
        // clients are destroyed at the end of the block and the measured ones are new.
        for (int i = 0; i < 50; ++i) {
            g.run(codeFor(i));
            d.run(codeFor(i));
        }
    }

    GatewayClient gatewayClient(target);
    DirectClient directClient(target);
    HttpOnlyClient httpOnly(target);
    BareSocketClient bare(target, gateway.port(), false);
    BareSocketClient kept(target, gateway.port(), true);
    DirectClient directReadOnly(target, true);
    // The order of this list fixes the indexes into turns used below; a client added in the middle
    // would shift the printed lines.
    const std::vector<Sequential> turns =
        sequentialLookups({&gatewayClient, &directClient, &httpOnly, &bare, &kept, &directReadOnly});
    const Sequential &viaGateway = turns[0];
    const Sequential &direct = turns[1];

    // Turns seconds into milliseconds: a sum of 0.5 s prints as 500.0 ms and, over 1000 lookups,
    // 0.500 ms each.
    auto line = [](const char *what, const Sequential &r) {
        std::printf("  %-46s %8.1f ms  %6.3f ms/lookup (median %6.3f)  failures %d\n", what, r.seconds * 1000,
                    r.seconds * 1000 / kLookups, r.median() * 1000, r.failures);
    };
    std::printf("%d Qry_Produtos lookups, one after another (the clients taking turns)\n", kLookups);
    line("gateway (HTTP, pooled attachment):", viaGateway);
    line("direct over TCP:", direct);
    std::printf("  ratio gateway / direct: %.2f, of the medians %.2f (target at most 1.5)\n",
                viaGateway.seconds / direct.seconds, viaGateway.median() / direct.median());
    std::printf("  where the gateway lookup's time goes, the same request sent:\n");
    line("  by the module's HTTP client, rows not read:", turns[2]);
    line("  by a bare socket, HTTP/1.0, fresh connection:", turns[3]);
    line("  on one kept-alive connection:", turns[4]);
    line("  no HTTP: direct, in a read-only snapshot:", turns[5]);
    std::printf("    (the gateway reads in a read-write snapshot, as the direct lookup above, and\n"
                "     answers before the commit; a read-only snapshot misses rows that others\n"
                "     update meanwhile far more often: bench/snapshot_reads; gateway / this: %.2f)\n",
                viaGateway.seconds / turns[5].seconds);
    std::printf("\n");

    // The two parallel runs follow one another, so they do not compete for the server. The
    // gateway's clients are gone before the direct ones attach.
    const Throughput gatewayParallel =
        parallelLookups([&] { return std::make_unique<GatewayClient>(target); });
    const Throughput directParallel =
        parallelLookups([&] { return std::make_unique<DirectClient>(target); });

    std::printf("%d clients in parallel for %lld s\n", kClients,
                static_cast<long long>(kThroughputTime.count()));
    std::printf("  gateway:             %8.0f lookups/s  (%lld requests, %lld failed)\n",
                gatewayParallel.perSecond(), gatewayParallel.requests, gatewayParallel.failures);
    std::printf("  direct attachments:  %8.0f lookups/s  (%lld requests, %lld failed)\n",
                directParallel.perSecond(), directParallel.requests, directParallel.failures);
    // Rates, not times, so this ratio reads the other way round from the sequential one: here a
    // slower gateway gives a smaller number.
    std::printf("  ratio gateway / direct: %.2f (target at least 0.5)\n",
                gatewayParallel.perSecond() / directParallel.perSecond());

    // Only failed lookups decide the exit code. A missed target does not, nor do failures of the
    // clients that only break down the time; those are just printed.
    const bool failed = viaGateway.failures || direct.failures || gatewayParallel.failures || directParallel.failures;
    return failed ? 1 : 0;
}
