// Lookups by key in read-only and in read-write snapshots, side by side in
// one run, while other transactions update and commit the same rows: how
// many lookups find no row where there is one. Firebird 3 (3.0.11 here)
// does that now and then in every kind of transaction; read-only ones do it
// far more often, so the gateway reads in read-write snapshots, as the
// workstation does directly. Also the cost of each kind.
//
//   build/bench/snapshot_reads [--seconds N]   (60 by default)

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "support/FirebirdServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace zabros;

namespace {

// The rows used are those with CODIGO 1001 and up, here 1001 and 1002; the database has to contain
// them.
constexpr int kProducts = 2;
constexpr int kUpdaters = 2;
constexpr int kReadersOfEachKind = 3;

// One tally is shared by all reader threads of a kind, hence the atomics. A lookup that throws
// counts as failed and not as a read.
struct Tally {
    std::atomic<long> reads{0};
    std::atomic<long> missed{0};
    std::atomic<long> failed{0};
};

std::string lookup(int code)
{
    return "SELECT CODIGO, ESTOQUE_ATUAL, NOME FROM PRODUTOS WHERE CODIGO = " + std::to_string(code);
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 60;
    if (argc == 3 && std::string(argv[1]) == "--seconds")
        seconds = std::atoi(argv[2]);
    // atoi() yields 0 for text that is no number, so such an argument ends here as well.
    if (seconds < 1 || (argc != 1 && argc != 3)) {
        std::fputs("usage: snapshot_reads [--seconds N]\n", stderr);
        return 2;
    }
    test::FirebirdServer &fb = test::FirebirdServer::shared();
    const std::string db = fb.createDatabase(true);
    const std::string password = fb.sysdbaPassword();
    std::atomic<bool> stop{false};
    std::atomic<long> updates{0};
    Tally readOnly, readWrite;

    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // With two updaters and two products, each updater has a row of its own and they do not block
    // each other.
    for (int u = 0; u < kUpdaters; ++u)
        threads.emplace_back([&, u] {
            FbAttachment att = FbAttachment::attach(db, "SYSDBA", password);
            FbTransaction::Options options;
            options.isolation = FbTransaction::Isolation::ReadCommitted;
            while (!stop) {
                try {
                    FbTransaction tr(att, options);
                    FbStatement st(att);
                    st.prepare(tr, "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL + 1 WHERE CODIGO = " +
                                       std::to_string(1001 + u % kProducts));
                    st.execute(tr);
                    tr.commit();
                    // Reached only after the commit succeeded. A failed update is left uncounted
                    // and the loop simply tries again.
                    ++updates;
                } catch (const std::exception &) {
                }
            }
        });
    for (int r = 0; r < 2 * kReadersOfEachKind; ++r)
        threads.emplace_back([&, r] {
            // Even numbers read in read-only snapshots and odd ones in read-write snapshots, so
            // six threads split into three of each.
            const bool ro = r % 2 == 0;
            Tally &t = ro ? readOnly : readWrite;
            FbAttachment att = FbAttachment::attach(db, "SYSDBA", password);
            FbTransaction::Options options;
            options.readOnly = ro;
            for (long i = 0; !stop; ++i) {
                try {
                    // Each lookup starts a transaction and prepares its statement anew, so the
                    // rates printed at the end include that work.
                    FbTransaction tr(att, options);
                    FbStatement st(att);
                    st.prepare(tr, lookup(1001 + static_cast<int>(i % kProducts)));
                    st.execute(tr);
                    const DataPacket rows = st.fetchAll(tr);
                    // Committing before counting means that a failed commit goes to the failures
                    // and not to the reads.
                    tr.commit();
                    ++t.reads;
                    // The updaters change ESTOQUE_ATUAL and leave CODIGO alone, and nothing here
                    // deletes a row, so an empty result is a miss.
                    if (rows.rows.empty())
                        ++t.missed;
                } catch (const std::exception &) {
                    ++t.failed;
                }
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Each thread finishes the pass it is in before it sees the flag. The counters are printed
    // after all joins and no longer move.
    stop = true;
    for (std::thread &t : threads)
        t.join();

    std::printf("snapshot_reads: %d s, %d updaters committing %ld updates of %d products, %d readers of each kind\n",
                seconds, kUpdaters, updates.load(), kProducts, kReadersOfEachKind);
    // The "1 in" figure is a whole-number division: 1000 reads with 3 misses print 333. Without
    // misses it prints 0 instead of dividing by zero.
    for (const auto &[name, t] : {std::pair<const char *, Tally *>{"read-only snapshots", &readOnly},
                                  std::pair<const char *, Tally *>{"read-write snapshots", &readWrite}})
        std::printf("%-22s lookups %8ld   found no row %5ld (1 in %ld)   failed %ld\n", name, t->reads.load(),
                    t->missed.load(), t->missed ? t->reads.load() / t->missed.load() : 0L, t->failed.load());
    // The divisor is at least 1, in case no read-only lookup succeeded.
    std::printf("lookups per second, read-write / read-only: %.2f\n",
                static_cast<double>(readWrite.reads) / static_cast<double>(std::max(1L, readOnly.reads.load())));
    return 0;
}
