#pragma once

#include <string>

namespace zabros::bench {

/// What one run of the plain loop measured.
struct PlainLoopTiming {
    int iterations = 0;
    double seconds = 0.0; ///< the loop and its commit, prepares excluded
};

/// The posting pattern straight on libfbclient, as the baseline for the
/// components: the stock update "UPDATE PRODUTOS SET ESTOQUE_ATUAL =
/// ESTOQUE_ATUAL - ? WHERE CODIGO = ?" and the exit record insert into
/// ZABROS, each prepared once and executed `iterations` times in one
/// transaction with raw isc_dsql_* calls, then one commit. `database` must
/// hold the schema; the loop adds the product it updates (code 1001).
PlainLoopTiming runPlainFirebirdLoop(const std::string &database, const std::string &user,
                                     const std::string &password, int iterations = 1000);

} // namespace zabros::bench
