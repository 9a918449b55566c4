#include "TlsHandshake.h"

#include "support/ChildProcess.h"

#include <algorithm>
#include <sstream>

namespace zabros::test {

namespace {

std::string optionValue(const std::vector<std::string> &options, const std::string &name)
{
    const auto it = std::find(options.begin(), options.end(), name);
    return it != options.end() && it + 1 != options.end() ? *(it + 1) : std::string();
}

/// The first line of `text` that holds `needle`, or the first line.
std::string lineWith(const std::string &text, const std::string &needle)
{
    std::istringstream lines(text);
    std::string first;
    for (std::string line; std::getline(lines, line);) {
        if (first.empty())
            first = line;
        if (line.find(needle) != std::string::npos)
            return line;
    }
    return first;
}

} // namespace

const char *toString(TlsOutcome outcome)
{
    switch (outcome) {
    case TlsOutcome::Accepted:
        return "accepted";
    case TlsOutcome::Refused:
        return "refused";
    case TlsOutcome::NotApplicable:
        return "not applicable";
    case TlsOutcome::Inconclusive:
        break;
    }
    return "inconclusive";
}

TlsHandshake offerTls(int port, const std::vector<std::string> &options)
{
    TlsHandshake result;
    for (const std::string &option : options)
        result.offer += (result.offer.empty() ? "" : " ") + option;

    // `openssl ciphers -s` lists what the library would put in a hello for the
    // same protocol, list and security level; nothing listed means the offer
    // cannot be made here, and s_client would stop before it asks anything.
    std::vector<std::string> probe = {"openssl", "ciphers", "-s"};
    for (const std::string &option : options) {
        if (option.rfind("-tls1", 0) == 0)
            probe.push_back(option);
    }
    const std::string suites = optionValue(options, "-ciphersuites");
    if (!suites.empty())
        probe.insert(probe.end(), {"-ciphersuites", suites});
    const std::string cipher = optionValue(options, "-cipher");
    if (!cipher.empty())
        probe.push_back(cipher);
    const CommandResult listed = runCommand(probe);
    if (listed.exitCode != 0 || listed.output.find_first_not_of(" \r\n") == std::string::npos) {
        result.outcome = TlsOutcome::NotApplicable;
        result.reason = "this machine's OpenSSL cannot offer it (`openssl ciphers` lists nothing for it" +
                        (listed.output.empty() ? std::string(")") : ": " + lineWith(listed.output, "error") + ")");
        return result;
    }

    std::vector<std::string> argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), options.begin(), options.end());
    const CommandResult run = runCommand(argv);
    result.output = run.output;
    const std::string agreed = lineWith(run.output, "Cipher is ");
    if (run.exitCode == 0 && agreed.find("Cipher is ") != std::string::npos &&
        agreed.find("(NONE)") == std::string::npos) {
        result.outcome = TlsOutcome::Accepted;
        result.reason = agreed;
    } else if (run.output.find("CONNECTED(") != std::string::npos &&
               run.output.find("SSL alert number") != std::string::npos) {
        // OpenSSL reports an alert it received as "... alert <name> ... SSL
        // alert number N"; one it sends itself never carries that tail.
        result.outcome = TlsOutcome::Refused;
        result.reason = lineWith(run.output, "SSL alert number");
    } else {
        result.reason = "no completed handshake and no alert from the server: " + lineWith(run.output, "error");
    }
    return result;
}

} // namespace zabros::test
