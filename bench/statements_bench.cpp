// The posting statements on a fresh embedded database, measured side by side
// in one run. For now the plain libfbclient loop alone.

#include "PlainFirebirdLoop.h"
#include "support/TestDatabase.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char **argv)
{
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 1000;
    try {
        zabros::test::TestDatabase fresh;
        const zabros::bench::PlainLoopTiming plain = zabros::bench::runPlainFirebirdLoop(
            fresh.path(), fresh.user(), fresh.password(), iterations);
        std::printf("plain libfbclient: %d x (stock update + exit record) in one transaction: "
                    "%.1f ms, %.1f us per statement\n",
                    plain.iterations, plain.seconds * 1e3,
                    plain.seconds * 1e6 / (2.0 * plain.iterations));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "statements_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
