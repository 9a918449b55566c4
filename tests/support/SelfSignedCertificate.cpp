/*
 * Builds the openssl command lines for the chosen issuer, then runs them in order in the object's
 * own folder. Self takes one command; the private authority takes three, the last of which reads
 * what the first two wrote. A nonzero exit is reported through made() and output() rather than
 * thrown.
 */
#include "SelfSignedCertificate.h"

#include "support/ChildProcess.h"

#include <vector>

namespace zabros::test {

SelfSignedCertificate::SelfSignedCertificate(Issuer issuer) : m_issuer(issuer)
{
    std::vector<std::vector<std::string>> commands;
    if (issuer == Issuer::Self) {
        commands.push_back({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key(), "-out",
                            certificate()});
    } else {
        const std::string authorityKey = m_dir.file("ca-key.pem");
        const std::string request = m_dir.file("request.pem");
        commands.push_back({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                            "/CN=Zabros Test Authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                            "keyUsage=critical,keyCertSign,cRLSign", "-keyout", authorityKey, "-out", authority()});
        commands.push_back({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-addext",
                            "subjectAltName=IP:127.0.0.1", "-keyout", key(), "-out", request});
        commands.push_back({"openssl", "x509", "-req", "-in", request, "-CA", authority(), "-CAkey", authorityKey,
                            "-CAcreateserial", "-days", "2", "-copy_extensions", "copyall", "-out", certificate()});
    }
    // Holds until a command fails; the rest are then skipped, with the output so far kept.
    m_made = true;
    for (const std::vector<std::string> &command : commands) {
        const CommandResult result = runCommand(command);
        m_output += result.output;
        if (result.exitCode != 0) {
            m_made = false;
            return;
        }
    }
}

} // namespace zabros::test
