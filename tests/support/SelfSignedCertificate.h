#pragma once

#include "support/TempDir.h"

#include <string>

namespace zabros::test {

/// A self-signed certificate for 127.0.0.1 and its key, made with the
/// openssl tool in a folder of their own that goes with the object.
class SelfSignedCertificate
{
public:
    SelfSignedCertificate();

    bool made() const { return m_made; }
    /// What the openssl tool printed, to tell why it was not made.
    const std::string &output() const { return m_output; }
    std::string certificate() const { return m_dir.file("cert.pem"); }
    std::string key() const { return m_dir.file("key.pem"); }

private:
    TempDir m_dir;
    bool m_made = false;
    std::string m_output;
};

} // namespace zabros::test
