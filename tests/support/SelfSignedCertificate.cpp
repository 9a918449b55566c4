#include "SelfSignedCertificate.h"

#include "support/ChildProcess.h"

namespace zabros::test {

SelfSignedCertificate::SelfSignedCertificate()
{
    const CommandResult made =
        runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key(), "-out",
                    certificate()});
    m_made = made.exitCode == 0;
    m_output = made.output;
}

} // namespace zabros::test
