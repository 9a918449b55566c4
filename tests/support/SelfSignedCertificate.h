#pragma once

#include "support/TempDir.h"

#include <string>

namespace zabros::test {

/// A certificate for 127.0.0.1 and its key, made with the openssl tool in a
/// folder of their own that goes with the object: self-signed, or issued by
/// a private authority made for it (as a shop's own authority would).
class SelfSignedCertificate
{
public:
    enum class Issuer { Self, PrivateAuthority };

    explicit SelfSignedCertificate(Issuer issuer = Issuer::Self);

    bool made() const { return m_made; }
    /// What the openssl tool printed, to tell why it was not made.
    const std::string &output() const { return m_output; }
    std::string certificate() const { return m_dir.file("cert.pem"); }
    std::string key() const { return m_dir.file("key.pem"); }
    /// The certificate to trust: the authority's, or the certificate itself
    /// when self-signed.
    std::string authority() const { return m_issuer == Issuer::Self ? certificate() : m_dir.file("ca.pem"); }

private:
    TempDir m_dir;
    Issuer m_issuer;
    bool m_made = false;
    std::string m_output;
};

} // namespace zabros::test
