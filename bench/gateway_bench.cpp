// The HTTP SQL gateway against direct attachments to the same Firebird
// server, in one run: 1,000 product lookups one after another, then 16
// clients in parallel for 10 seconds. Prints both ratios.

#include "GatewayProcess.h"

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "dataaccess/TQuorAppDataSet.h"

#include "support/FirebirdServer.h"

#include <atomic>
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

constexpr int kLookups = 1000;
constexpr int kClients = 16;
constexpr auto kThroughputTime = std::chrono::seconds(10);

std::string lookup(int n)
{
    return "SELECT CODIGO, CODIGO_REFERENCIA, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR FROM PRODUTOS WHERE CODIGO = " +
           std::to_string(n);
}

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
        m_ds.Execute(lookup(code), false);
        return static_cast<std::size_t>(m_ds.recordCount());
    }

private:
    TQuorAppDataSet m_ds;
};

/// What the gateway does for each request, without HTTP: a transaction of
/// its own, prepare, fetch, commit, on one attachment kept open.
class DirectClient : public Client
{
public:
    explicit DirectClient(const Target &t) : m_attachment(FbAttachment::attach(t.database, "SYSDBA", t.password)) {}
    std::size_t run(int code) override
    {
        FbTransaction transaction(m_attachment);
        FbStatement statement(m_attachment);
        statement.prepare(transaction, lookup(code));
        const DataPacket rows = statement.query(transaction);
        transaction.commit();
        return rows.rows.size();
    }

private:
    FbAttachment m_attachment;
};

struct Sequential {
    double seconds = 0;
    int failures = 0;
};

Sequential sequentialLookups(Client &client)
{
    Sequential r;
    const auto start = Clock::now();
    for (int i = 0; i < kLookups; ++i) {
        try {
            if (client.run(codeFor(i)) != 1)
                ++r.failures;
        } catch (const std::exception &) {
            ++r.failures;
        }
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return r;
}

struct Throughput {
    long long requests = 0;
    long long failures = 0;
    double seconds = 0;
    double perSecond() const { return seconds > 0 ? static_cast<double>(requests) / seconds : 0; }
};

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
        threads.emplace_back([&, t] {
            for (int i = t; !stop; i += kClients) {
                try {
                    if (clients[static_cast<std::size_t>(t)]->run(codeFor(i)) != 1)
                        ++failures;
                } catch (const std::exception &) {
                    ++failures;
                }
                ++requests;
            }
        });
    }
    std::this_thread::sleep_for(kThroughputTime);
    stop = true;
    for (std::thread &t : threads)
        t.join();
    Throughput r;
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
        for (int i = 0; i < 50; ++i) {
            g.run(codeFor(i));
            d.run(codeFor(i));
        }
    }

    GatewayClient gatewayClient(target);
    DirectClient directClient(target);
    const Sequential viaGateway = sequentialLookups(gatewayClient);
    const Sequential direct = sequentialLookups(directClient);

    std::printf("%d Qry_Produtos lookups, one after another\n", kLookups);
    std::printf("  gateway (HTTP, pooled attachment): %8.1f ms  %6.3f ms/lookup  failures %d\n",
                viaGateway.seconds * 1000, viaGateway.seconds * 1000 / kLookups, viaGateway.failures);
    std::printf("  direct over TCP:                   %8.1f ms  %6.3f ms/lookup  failures %d\n",
                direct.seconds * 1000, direct.seconds * 1000 / kLookups, direct.failures);
    std::printf("  ratio gateway / direct: %.2f (target at most 2.0)\n\n", viaGateway.seconds / direct.seconds);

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
    std::printf("  ratio gateway / direct: %.2f (target at least 0.5)\n",
                gatewayParallel.perSecond() / directParallel.perSecond());

    const bool failed = viaGateway.failures || direct.failures || gatewayParallel.failures || directParallel.failures;
    return failed ? 1 : 0;
}
