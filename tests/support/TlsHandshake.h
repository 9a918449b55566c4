#pragma once

#include <string>
#include <vector>

namespace zabros::test {

/// What a TLS server did with one ClientHello of the openssl client.
enum class TlsOutcome {
    Accepted,      ///< the handshake completed
    Refused,       ///< the server answered the hello with an alert
    NotApplicable, ///< this machine's OpenSSL cannot make the offer, so nothing was asked of the server
    Inconclusive,  ///< the handshake failed with no alert from the server: neither of the above
};

struct TlsHandshake {
    /// The offer as s_client's options read, e.g. "-tls1_2 -cipher AES128-SHA".
    std::string offer;
    TlsOutcome outcome = TlsOutcome::Inconclusive;
    /// Why: the suite agreed on, the server's alert, or what the local library said.
    std::string reason;
    /// All that `openssl s_client` printed (empty when it was not run).
    std::string output;
};

/// Offers the server on 127.0.0.1:`port` what `options` of `openssl s_client`
/// say (a protocol such as "-tls1_2", and "-cipher" or "-ciphersuites" with a
/// list), after asking the local library whether it can put that offer in a
/// ClientHello at all; what a client's build lacks is no answer of the server's.
TlsHandshake offerTls(int port, const std::vector<std::string> &options);

/// "accepted", "refused", "not applicable", "inconclusive".
const char *toString(TlsOutcome outcome);

} // namespace zabros::test
