// The gateway's settings file: strict numbers, unknown keys refused with the
// key that was meant, and the packaged example and the documentation listing
// the same settings; the program's own answers to --version and --help.

#include "GatewayConfig.h"
#include "GatewayProcess.h"

#include "platform/Error.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zabros::test {

namespace {

// A file that cannot be opened gives "", not an error: nothing is inserted into the stream. The
// callers notice it later, when the text they look for or compare is missing.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// GatewayConfig::load of a file holding `server` as its [Server] section
/// and one database; the error's message, or "" when it loaded.
std::string loadError(const std::string &server)
{
    const TempDir dir;
    const std::string path = dir.file("gateway.ini");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // load opens the file. `server` goes in as it stands and may hold several settings separated
    // by newlines.
    std::ofstream(path) << "[Server]\n" << server << "\n[Databases]\nBASE=127.0.0.1/3050:/srv/quor/quor.fdb\n";
    try {
        GatewayConfig::load(path);
        // "" stands for success, so a test expecting a refusal must compare with a non-empty text.
        // Only Error is turned into a string; another exception leaves the function and fails the
        // test.
        return {};
    } catch (const Error &e) {
        return e.what();
    }
}

/// Key -> value of the [Server] lines of an INI text, a commented-out
/// setting (";Key=value") included as it stands.
std::map<std::string, std::string> serverSettings(const std::string &ini)
{
    std::map<std::string, std::string> settings;
    std::istringstream in(ini);
    bool inServer = false;
    // The name is letters only and must touch both the start (or the ';') and the '='. So "; some
    // words" is passed over as prose, while ";Port=8081" counts as a setting. The value runs to
    // the end of the line and may itself contain '='.
    const std::regex setting(R"(^;?([A-Za-z]+)=(.*)$)");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.front() == '[') {
            // Any line starting with '[' ends the section before it. The comparison is exact, so
            // "[server]" or a header with a trailing space or carriage return would leave its
            // settings out of the map.
            inServer = line == "[Server]";
            continue;
        }
        std::smatch m;
        // The ';' is kept in front of the value: ";Port=8081" is stored as Port -> ";8081" and
        // "Port=8081" as Port -> "8081", so a commented-out setting never compares equal to an
        // active one. If a name occurs twice, the later line wins.
        if (inServer && std::regex_match(line, m, setting))
            settings[m[1]] = (line.front() == ';' ? ";" : "") + m[2].str();
    }
    return settings;
}

} // namespace

TEST(GatewayConfig, NumbersMustBeWholeAndInRange)
{
    // The limits are tried on both sides where it matters: Threads=1024 loads and Threads=0 does
    // not, Port=0 loads and Port=65536 does not. The 23-digit port is beyond 64 bits and must
    // still be called out of range, not malformed. An empty value is accepted.
    const struct {
        std::string line;
        std::string error; ///< the start of the message; "" when the file loads
    } cases[] = {
        {"Port=8081", ""},
        {"Port = 8081 ", ""},
        {"Port=0", ""},
        {"Port=", ""},
        {"Port=8O81", "[Server] Port=8O81: not a whole number"},
        {"Port=8081x", "[Server] Port=8081x: not a whole number"},
        {"Port=0x1F91", "[Server] Port=0x1F91: not a whole number"},
        {"Port=$1F91", "[Server] Port=$1F91: not a whole number"},
        {"Port=+8081", "[Server] Port=+8081: not a whole number"},
        {"Port=80 81", "[Server] Port=80 81: not a whole number"},
        {"Port=-", "[Server] Port=-: not a whole number"},
        {"Port=65536", "[Server] Port=65536: out of range, must be between 0 and 65535"},
        {"Port=-1", "[Server] Port=-1: out of range, must be between 0 and 65535"},
        {"Port=99999999999999999999999", "[Server] Port=99999999999999999999999: out of range"},
        {"Threads=0", "[Server] Threads=0: out of range, must be between 1 and 1024"},
        {"Threads=1024", ""},
        {"MaxAttachments=auto", ""},
        {"MaxAttachments=Auto", ""},
        {"MaxAttachments=512", ""},
        {"MaxAttachments=0", "[Server] MaxAttachments=0: out of range, must be between 1 and 65536"},
        {"MaxAttachments=automatic", "[Server] MaxAttachments=automatic: not a whole number"},
        {"MaxBodyBytes=1e6", "[Server] MaxBodyBytes=1e6: not a whole number"},
        {"MaxBodyBytes=1048576", ""},
        {"StatementTimeout=60s", "[Server] StatementTimeout=60s: not a whole number"},
        {"IoTimeout=3601", "[Server] IoTimeout=3601: out of range, must be between 1 and 3600"},
        {"StopGrace=1.5", "[Server] StopGrace=1.5: not a whole number"},
    };
    for (const auto &c : cases) {
        const std::string error = loadError(c.line);
        // Success needs a branch of its own: an expected text of length 0 is a prefix of every
        // message, so the comparison below would pass even if the load had failed.
        if (c.error.empty())
            EXPECT_EQ(error, "") << c.line;
        else
            EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.line << ": " << error;
    }
}

TEST(GatewayConfig, UnknownServerKeysAreRefusedNamingTheOneMeant)
{
    // The messages quote the name in lower case and the value as typed, while the suggestion has
    // the setting's own spelling.
    const struct {
        std::string line;
        std::string error;
    } cases[] = {
        {"Prot=8081", "[Server] prot=8081: no such setting; did you mean Port?"},
        {"Porta=8081", "[Server] porta=8081: no such setting; did you mean Port?"},
        {"StatementTimout=60", "[Server] statementtimout=60: no such setting; did you mean StatementTimeout?"},
        {"MaxAtachments=8", "[Server] maxatachments=8: no such setting; did you mean MaxAttachments?"},
        {"TrustedProxy=127.0.0.1", "[Server] trustedproxy=127.0.0.1: no such setting; did you mean TrustedProxies?"},
        {"Certficate=/etc/quor/a.crt", "[Server] certficate=/etc/quor/a.crt: no such setting; did you mean Certificate?"},
        // Nothing close: no guess.
        {"Workers=8", "[Server] workers=8: no such setting"},
        {"Timeout=5", "[Server] timeout=5: no such setting; did you mean IoTimeout?"},
        {"Lg=/tmp/x", "[Server] lg=/tmp/x: no such setting; did you mean Log?"},
        // Names are compared without regard to case, as everywhere in the file.
        {"PORT=8081\nmaxbodybytes=1000", ""},
    };
    for (const auto &c : cases) {
        const std::string error = loadError(c.line);
        // The whole message is compared, not just its start. That is what shows that Workers gets
        // no suggestion: a "did you mean" after "no such setting" would fail here.
        EXPECT_EQ(error, c.error) << c.line;
    }
}

/// GatewayConfig::load of exactly `text`; the error's message, or "".
std::string loadTextError(const std::string &text)
{
    const TempDir dir;
    const std::string path = dir.file("gateway.ini");
    // Nothing is added around the text, so the line numbers in the messages count from the first
    // line of `text`.
    std::ofstream(path) << text;
    try {
        GatewayConfig::load(path);
        return {};
    } catch (const Error &e) {
        return e.what();
    }
}

TEST(GatewayConfig, AMistypedSectionOrASettingGivenTwiceStopsTheStartNamingItsLine)
{
    const std::string databases = "[Databases]\nBASE=127.0.0.1/3050:/srv/quor/quor.fdb\n";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"[Servre]\nPort=8081\n" + databases, "line 1: [Servre]: no such section; did you mean [Server]?"},
        {"[Server]\nPort=8081\n[Databasse]\nBASE=127.0.0.1/3050:/srv/quor/quor.fdb\n",
         "line 3: [Databasse]: no such section; did you mean [Databases]?"},
        {"; the shop's gateway\n[Server]\nPort=8081\n[Outra]\nX=1\n" + databases,
         "line 4: [Outra]: no such section (the sections are [Server] and [Databases])"},
        {"[Server]\nPort=8081\nListen=127.0.0.1\nport=8082\n" + databases,
         "line 4: [Server] port given twice (first on line 2): give each setting once"},
        {"[Server]\nPort=8081\n" + databases + "base=127.0.0.1/3050:/srv/quor/outra.fdb\n",
         "line 5: [Databases] base given twice (first on line 4): give each setting once"},
        {"[Server]\nPort=8081\n" + databases + "[server]\nPort=8082\n",
         "line 5: [Server] again (first on line 1): give each section once"},
        {"Port=8081\n[Server]\n" + databases, "line 1: Port=8081: outside any section"},
        {"[Server]\nPort 8081\n" + databases,
         "line 2: Port 8081: not a setting (NAME=VALUE), a section ([NAME]) or a comment (;)"},
        {"[Server\nPort=8081\n" + databases, "line 1: [Server: a section name ends with ]"},
        // What the private-profile rules allow and the gateway reads as
        // meant; [Databases] holds any names.
        {"\xEF\xBB\xBF; comment\r\n\r\n  [ server ]  \r\nPORT = 8081\r\n# another\r\n" + databases, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(loadTextError(c.text), c.error);
    }
}

TEST(GatewayConfig, ABadSettingStopsTheStartWithItsMessage)
{
    // The same bad value as in the table of numbers, but given to the real program: the load error
    // must end the start and reach the output behind the program's name.
    GatewayProcess gateway("Port=8O81", "BASE=127.0.0.1/3050:/srv/quor/quor.fdb");
    EXPECT_FALSE(gateway.started());
    EXPECT_NE(gateway.output().find("zabros-gateway: [Server] Port=8O81: not a whole number"), std::string::npos)
        << gateway.output();
}

TEST(GatewayConfig, PackagedExampleAndDocumentationListEverySetting)
{
    // The files are read from the source tree when the test runs, so the tree must be present on
    // the machine that runs it.
    const std::string source = ZABROS_SOURCE_DIR;
    const std::map<std::string, std::string> packaged = serverSettings(readFile(source + "/packaging/gateway/gateway.ini"));
    // The configuration block of docs/gateway.md: its first ```ini block.
    const std::string doc = readFile(source + "/docs/gateway.md");
    const std::size_t open = doc.find("```ini\n");
    ASSERT_NE(open, std::string::npos);
    // 7 is the length of "```ini\n". The search starts behind the opening fence, which would
    // otherwise be found as its own end.
    const std::size_t close = doc.find("```", open + 7);
    const std::map<std::string, std::string> documented = serverSettings(doc.substr(open + 7, close - open - 7));

    // Names, values and the commented-out state must all agree, so changing a default in one of
    // the two files means changing it in the other.
    EXPECT_EQ(packaged, documented);
    std::map<std::string, std::string> known;
    // The values are borrowed from the documentation, so the comparison below turns on the names
    // alone. A setting that is read but not documented shows up as "(not documented)"; one
    // documented but not read is missing from `known`. The spelling must match, including case.
    for (const std::string &key : GatewayConfig::serverKeys())
        known[key] = documented.count(key) ? documented.at(key) : "(not documented)";
    EXPECT_EQ(known, documented) << "every setting the gateway reads, documented, and nothing else";
    // The packaged file loads as it stands.
    EXPECT_NO_THROW(GatewayConfig::load(source + "/packaging/gateway/gateway.ini"));
}

TEST(GatewayProgram, AnswersVersionAndHelpWithoutASettingsFile)
{
    const CommandResult version = runCommand({GatewayProcess::binary(), "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, std::string("zabros-gateway ") + ZABROS_VERSION + "\n");

    for (const char *flag : {"--help", "-h"}) {
        const CommandResult help = runCommand({GatewayProcess::binary(), flag});
        EXPECT_EQ(help.exitCode, 0) << flag;
        // rfind with position 0 can only match at the very start, so this asks whether the output
        // begins with the usage line.
        EXPECT_EQ(help.output.rfind("usage: zabros-gateway --config FILE [--pid-file FILE]\n", 0), 0u) << help.output;
        // Where the settings are documented, installed and in the sources.
        EXPECT_NE(help.output.find("/usr/share/doc/zabros-gateway/gateway.md"), std::string::npos) << help.output;
        EXPECT_NE(help.output.find("docs/gateway.md"), std::string::npos) << help.output;
        EXPECT_NE(help.output.find("SIGHUP"), std::string::npos) << help.output;
    }

    // Anything else: the usage, and the status of a wrong command line.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {}, {"--config"}, {"--versio"}, {"--config", "x.ini", "extra"}}) {
        // The program itself is the first element, so the size printed on a failure is one more
        // than the number of arguments: 1 for none, 4 for the case with "extra".
        std::vector<std::string> argv = {GatewayProcess::binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        const CommandResult wrong = runCommand(argv);
        EXPECT_EQ(wrong.exitCode, 2) << argv.size();
        EXPECT_EQ(wrong.output.rfind("usage: zabros-gateway --config FILE [--pid-file FILE]\n", 0), 0u) << wrong.output;
    }
}

} // namespace zabros::test
