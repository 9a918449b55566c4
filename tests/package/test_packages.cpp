// The Debian packages that `./run package` makes (built for this run by the
// CTest fixture package.build): their metadata, contents and maintainer
// scripts, and their programs run unpacked from them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dataaccess/FormBody.h"
#include "dataaccess/HttpClient.h"
#include "support/ChildProcess.h"
#include "support/FirebirdServer.h"
#include "support/NginxProcess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace zabros::test {

namespace {

// One name is the beginning of the other, so a lookup by name has to check what follows it too:
// debFile asks for an underscore, the apt test for a blank.
const std::string kHost = "zabros";
const std::string kGateway = "zabros-gateway";

std::string readFile(const std::string &path)
{
    // A file that cannot be opened reads as an empty string. The callers count on it: the wait for
    // the gateway's port reads its output over and over, and a recorder that was never called may
    // leave no file of calls.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    // The stream is a temporary, so the text is written out and the file closed at the end of this
    // statement, before a command started next can read it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// Runs a command that must succeed; its output.
std::string run(const std::vector<std::string> &argv, const Environment &environment = {})
{
    const CommandResult result = runCommand(argv, environment);
    if (result.exitCode != 0) {
        std::string line;
        for (const std::string &a : argv) line += a + " ";
        // A fatal ASSERT cannot stand in a function that returns a value. The failure is recorded
        // here and the caller goes on with whatever output there was, so later expectations may
        // fail as well.
        ADD_FAILURE() << line << "exited with " << result.exitCode << ": " << result.output;
    }
    return result.output;
}

/// The .deb of `package` in the fixture's folder, empty when there is none.
std::string debFile(const std::string &package)
{
    // The underscore after the name keeps the packages apart: "zabros" matches
    // zabros_1.0-1_amd64.deb but not zabros-gateway_1.0-1_amd64.deb. Any version matches here; the
    // version test compares the whole file name.
    const std::regex name(package + "_[^_]+_[^_]+\\.deb");
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception, so SetUp can report the absent package in its own words.
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(ZABROS_PACKAGE_DIR, ec))
        if (std::regex_match(entry.path().filename().string(), name))
            return entry.path().string();
    return {};
}

std::string field(const std::string &package, const std::string &name)
{
    // Asked for a single field, dpkg-deb prints its value without the name. Only the newlines at
    // the end are cut off; those inside a value of several lines stay.
    std::string value = run({"dpkg-deb", "-f", debFile(package), name});
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

/// "path" -> "mode owner" of every entry of the package's data, paths
/// without the leading "." ("/usr/bin/zabros-gateway").
std::map<std::string, std::string> contents(const std::string &package)
{
    std::map<std::string, std::string> entries;
    std::istringstream listing(run({"dpkg-deb", "-c", debFile(package)}));
    std::string mode, owner, size, date, time, path;
    // Six words make up an entry, such as "-rwxr-xr-x root/root 5120 <date> <time>
    // ./usr/bin/zabros-gateway". The path is read up to its first blank, and what follows on the
    // line is dropped.
    while (listing >> mode >> owner >> size >> date >> time >> path) {
        std::string rest;
        std::getline(listing, rest);  // " -> target" of a link
        // rfind with position 0 can match only at the start, so this asks whether the text begins
        // with the prefix. Erasing one character drops the dot and keeps the slash.
        if (path.rfind("./", 0) == 0)
            path.erase(0, 1);
        // Folders are listed with a slash at the end: "/usr/bin/" becomes "/usr/bin". The test of
        // the size keeps the root folder's "/" from becoming empty.
        if (path.size() > 1 && path.back() == '/')
            path.pop_back();
        // The mode keeps its first letter, which tells a folder (d) from a file (-); the check for
        // files in both packages depends on it.
        entries[path] = mode + " " + owner;
    }
    return entries;
}

/// The package's control files (dpkg-deb -e) in a folder of their own.
struct ControlFiles {
    TempDir dir;
    explicit ControlFiles(const std::string &package)
    {
        // The control files get a subfolder of their own, and file() adds the same DEBIAN prefix,
        // so the two have to change together.
        run({"dpkg-deb", "-e", debFile(package), dir.file("DEBIAN")});
    }
    std::string file(const std::string &name) const { return dir.file("DEBIAN/" + name); }
};

/// The package's data unpacked (dpkg-deb -x) into a folder of its own.
struct Unpacked {
    TempDir dir;
    explicit Unpacked(const std::string &package)
    {
        // Extracting runs no maintainer script and leaves dpkg's database alone, so the programs
        // can be tried without installing anything and without being root.
        run({"dpkg-deb", "-x", debFile(package), dir.path()});
    }
    // The path is appended as it stands and must begin with a slash. Tests also put files of their
    // own at the top of this folder, such as "/gateway.ini" beside the packaged
    // "/etc/quor/gateway.ini".
    std::string file(const std::string &path) const { return dir.path() + path; }
};

/// Whether a Depends field names `package` (alone or as one alternative).
bool dependsOn(const std::string &depends, const std::string &package)
{
    // Splits at blanks and compares whole words. "libc6 (>= 2.34), adduser | passwd" gives libc6,
    // the two halves of the version, adduser, a bar that is trimmed to nothing, and passwd. A
    // version part never equals a package name, so it does no harm.
    std::istringstream in(depends);
    std::string token;
    while (in >> token) {
        while (!token.empty() && (token.back() == ',' || token.back() == '|')) token.pop_back();
        if (token == package)
            return true;
    }
    return false;
}

bool mentions(const std::string &text, const std::string &what)
{
    // Any part of the text counts, so "libqt6" finds every package whose name begins that way.
    // Where the exact name matters, dependsOn is the one to use.
    return text.find(what) != std::string::npos;
}

/// The configuration `text` with `key`'s value replaced on its own line.
std::string withValue(std::string text, const std::string &key, const std::string &value)
{
    // The start of the text or a newline must come before the key, so "Log" does not match the end
    // of a longer key. The captured newline goes back in through $1; without it the line would be
    // joined to the one above.
    const std::regex line("(^|\n)" + key + "=[^\n]*");
    EXPECT_TRUE(std::regex_search(text, line)) << key << " is not in the configuration";
    // Only the first line with the key changes: "Port=8080" with the value "0" becomes "Port=0".
    // The value is part of a format string, in which a dollar sign has a meaning of its own, so it
    // must not contain one.
    return std::regex_replace(text, line, "$1" + key + "=" + value,
                              std::regex_constants::format_first_only);
}

class PackageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test's body from running, so the tests can pass
        // debFile's result to commands without checking it for emptiness.
        for (const std::string &package : {kHost, kGateway})
            ASSERT_FALSE(debFile(package).empty())
                << "no " << package << " package in " << ZABROS_PACKAGE_DIR
                << ": the CTest fixture package.build makes them (ctest -R package)";
    }
};

}  // namespace

TEST_F(PackageTest, CarryTheProjectsVersionAndThisMachinesArchitecture)
{
    std::string architecture = run({"dpkg", "--print-architecture"});
    // For "amd64\n" the last character that is no newline is at 4, and the erasing starts at 5.
    // Were the output empty, npos + 1 would wrap to 0 and nothing would be erased.
    architecture.erase(architecture.find_last_not_of('\n') + 1);
    for (const std::string &package : {kHost, kGateway}) {
        SCOPED_TRACE(package);
        EXPECT_EQ(field(package, "Package"), package);
        // The part after the project's version is the Debian revision, fixed at 1 here and again
        // in the file name below.
        EXPECT_EQ(field(package, "Version"), std::string(ZABROS_VERSION) + "-1");
        EXPECT_EQ(field(package, "Architecture"), architecture);
        EXPECT_TRUE(mentions(field(package, "Maintainer"), "<")) << field(package, "Maintainer");
        EXPECT_FALSE(field(package, "Description").empty());
        // debFile takes a file of any version, so a package left over from an earlier version in
        // the same folder is caught by this comparison.
        EXPECT_EQ(fs::path(debFile(package)).filename().string(),
                  package + "_" + ZABROS_VERSION + "-1_" + architecture + ".deb");
    }
}

TEST_F(PackageTest, DependOnThePackagesOfWhatTheProgramsLoad)
{
    // Each name in needs has to occur in Depends and none in without may. The second list keeps
    // the gateway installable on a server without Qt.
    struct Case {
        std::string package;
        std::vector<std::string> needs;
        std::vector<std::string> without;
    };
    const std::vector<Case> cases = {
        // The engine and isql, which no library lookup finds; the user the gateway runs as.
        {kHost,
         {"libfbclient2", "libqt6widgets6", "firebird3.0-server-core", "firebird3.0-utils"},
         {}},
        {kGateway, {"libfbclient2", "libssl3", "adduser"}, {"libqt6"}},
    };
    for (const Case &c : cases) {
        // The names are looked for as parts of the text, so "libssl3" is also met by a package
        // called libssl3t64. The test after this one compares exact names, taken from the
        // libraries found on this machine.
        const std::string depends = field(c.package, "Depends");
        for (const std::string &need : c.needs)
            EXPECT_TRUE(mentions(depends, need))
                << c.package << " lacks " << need << ": " << depends;
        for (const std::string &without : c.without)
            EXPECT_FALSE(mentions(depends, without))
                << c.package << " needs no " << without << ": " << depends;
    }
}

TEST_F(PackageTest, DependOnThePackageOfEveryLibraryTheProgramsLink)
{
    const Unpacked host(kHost);
    const Unpacked gateway(kGateway);
    struct Program {
        std::string package;
        std::string path;
    };
    const std::vector<Program> programs = {{kHost, host.file("/usr/lib/zabros/zabros-host")},
                                           {kHost, host.file("/usr/lib/zabros/libzabros.so")},
                                           {kGateway, gateway.file("/usr/bin/zabros-gateway")}};
    for (const Program &program : programs) {
        const std::string depends = field(program.package, "Depends");
        // Where the loader finds each library, then the package that owns that file.
        std::map<std::string, std::string> found;
        // A line such as "libssl.so.3 => /lib/x86_64-linux-gnu/libssl.so.3 (0x...)" gives the
        // library's name and its file. Lines without a path after the arrow, "not found" among
        // them, are left out of the map, and the assertion below reports the library if the
        // program needs it.
        std::istringstream ldd(run({"ldd", program.path}));
        std::string line;
        while (std::getline(ldd, line)) {
            std::smatch m;
            if (std::regex_search(line, m, std::regex("^\\s*(\\S+) => (/\\S+)")))
                found[m[1].str()] = m[2].str();
        }
        // ldd also lists what the libraries load in their turn, which is for their own packages to
        // depend on. The NEEDED entries are just those the program itself names, so they decide
        // what is checked and ldd only says where each one is.
        std::istringstream dynamic(run({"readelf", "-d", program.path}));
        while (std::getline(dynamic, line)) {
            std::smatch m;
            if (!std::regex_search(line, m, std::regex("\\(NEEDED\\).*\\[(.+)\\]")))
                continue;
            const std::string soname = m[1].str();
            if (soname.rfind("ld-linux", 0) == 0)
                continue;  // the dynamic loader, part of libc6
            ASSERT_TRUE(found.count(soname))
                << program.path << " needs " << soname << ", which is not found";
            // With /lib merged into /usr/lib, dpkg knows a file by either name.
            const std::string path = found[soname];
            // The names are tried in order: as the loader gave it, with symbolic links resolved,
            // then with "/usr" put in front or taken off. "/lib/x/libssl.so.3" adds
            // "/usr/lib/x/libssl.so.3", and the other way round substr(4) drops the four
            // characters of "/usr".
            std::vector<std::string> names = {path, fs::weakly_canonical(path).string()};
            if (path.rfind("/lib/", 0) == 0)
                names.push_back("/usr" + path);
            if (path.rfind("/usr/lib/", 0) == 0)
                names.push_back(path.substr(4));
            std::string owner;
            for (const std::string &name : names) {
                // runCommand and not run: a name dpkg does not know is an ordinary answer here,
                // and the next name is tried.
                const CommandResult r = runCommand({"dpkg-query", "-S", name});
                if (r.exitCode == 0) {
                    // The answer looks like "libc6:amd64: /usr/lib/..." and is cut at the first
                    // colon, which leaves "libc6". The comma ends the first name when several
                    // packages own the path.
                    owner = r.output.substr(0, r.output.find_first_of(":,"));
                    break;
                }
            }
            ASSERT_FALSE(owner.empty()) << "no package owns " << path;
            EXPECT_TRUE(dependsOn(depends, owner)) << program.package << " does not depend on "
                                                   << owner << " (" << soname << "): " << depends;
        }
    }
}

TEST_F(PackageTest, HoldTheFilesWhereTheDocumentationPutsThem)
{
    struct Case {
        std::string package;
        std::string path;
        std::string mode;
    };
    // The modes are written as dpkg-deb lists them, type letter included, because they are
    // compared as text with what contents() returns.
    std::vector<Case> cases = {
        {kHost, "/usr/bin/zabros-host", "-rwxr-xr-x"},
        {kHost, "/usr/lib/zabros/zabros-host", "-rwxr-xr-x"},
        {kHost, "/usr/lib/zabros/libzabros.so", "-rw-r--r--"},
        {kHost, "/usr/share/zabros/db/schema.sql", "-rw-r--r--"},
        {kHost, "/usr/share/zabros/db/demo-data.sql", "-rw-r--r--"},
        {kHost, "/usr/share/zabros/scripts/create-db.sh", "-rwxr-xr-x"},
        {kGateway, "/usr/bin/zabros-gateway", "-rwxr-xr-x"},
        {kGateway, "/etc/quor/gateway.ini", "-rw-r--r--"},
        {kGateway, "/etc/logrotate.d/zabros-gateway", "-rw-r--r--"},
        {kGateway, "/usr/lib/systemd/system/zabros-gateway@.service", "-rw-r--r--"},
        {kGateway, "/usr/share/doc/zabros-gateway/gateway.md", "-rw-r--r--"},
        {kGateway, "/usr/share/doc/zabros-gateway/examples/nginx-zabros-gateway.conf",
         "-rw-r--r--"},
    };
    // What Debian asks of every package, and the administrator's scripts
    // and documents.
    for (const std::string &package : {kHost, kGateway}) {
        cases.push_back({package, "/usr/share/doc/" + package + "/copyright", "-rw-r--r--"});
        cases.push_back({package, "/usr/share/doc/" + package + "/changelog.Debian.gz", "-rw-r--r--"});
        cases.push_back({package, "/usr/share/lintian/overrides/" + package, "-rw-r--r--"});
    }
    for (const char *script : {"grant-operator.sh", "backup-db.sh", "restore-db.sh", "report-trail.sh", "compositions.sh"})
        cases.push_back({kHost, std::string("/usr/share/zabros/scripts/") + script, "-rwxr-xr-x"});
    cases.push_back({kHost, "/usr/share/zabros/scripts/lib/zabros-db.sh", "-rw-r--r--"});
    cases.push_back({kHost, "/usr/share/zabros/scripts/lib/zabros-options.sh", "-rw-r--r--"});
    cases.push_back({kHost, "/usr/share/zabros/db/upgrade-trail.sql", "-rw-r--r--"});
    // The workstation's documents, its own Quor.ini keys among them
    // (gateway.md, "The workstation's side").
    for (const char *doc : {"README.md", "administration.md", "postings.md", "compositions.md", "gateway.md"})
        cases.push_back({kHost, std::string("/usr/share/doc/zabros/") + doc, "-rw-r--r--"});
    cases.push_back({kHost, "/usr/share/man/man1/zabros-host.1.gz", "-rw-r--r--"});
    cases.push_back({kGateway, "/usr/share/man/man8/zabros-gateway.8.gz", "-rw-r--r--"});
    // The upgrade command goes with the schema whenever the sources have it.
    if (fs::exists(std::string(ZABROS_SOURCE_DIR) + "/scripts/upgrade-db.sh"))
        cases.push_back({kHost, "/usr/share/zabros/scripts/upgrade-db.sh", "-rwxr-xr-x"});

    // Both listings are read once, before the loops, so dpkg-deb does not run again for each case.
    const std::map<std::string, std::map<std::string, std::string>> listed = {
        {kHost, contents(kHost)}, {kGateway, contents(kGateway)}};
    for (const Case &c : cases) {
        const auto &files = listed.at(c.package);
        const auto entry = files.find(c.path);
        // This has to be fatal, because the next line reads through the iterator, which must not
        // be done at the end of the map.
        ASSERT_NE(entry, files.end()) << c.package << " lacks " << c.path;
        EXPECT_EQ(entry->second, c.mode + " root/root") << c.path;
    }
    // Every file belongs to root, none is in both packages (they would
    // refuse to install side by side), none outside the system's folders.
    for (const auto &[package, files] : listed) {
        for (const auto &[path, modeOwner] : files) {
            EXPECT_TRUE(mentions(modeOwner, " root/root")) << path << " " << modeOwner;
            EXPECT_FALSE(path.rfind("/usr/local", 0) == 0 || path.rfind("/home", 0) == 0 ||
                         path.rfind("/tmp", 0) == 0)
                << path;
            // Folders such as /usr/bin may belong to many packages at once. Only other entries
            // conflict, so those with a mode starting with d are passed over.
            if (modeOwner[0] != 'd') {
                EXPECT_EQ(listed.at(package == kHost ? kGateway : kHost).count(path), 0u) << path;
            }
        }
    }
}

TEST_F(PackageTest, ProgramsCarryNoPathOfTheBuild)
{
    const Unpacked host(kHost);
    const Unpacked gateway(kGateway);
    for (const std::string &program :
         {host.file("/usr/lib/zabros/zabros-host"), host.file("/usr/lib/zabros/libzabros.so"),
          gateway.file("/usr/bin/zabros-gateway")}) {
        const std::string dynamic = run({"readelf", "-d", program});
        // Either entry gives the loader folders to search, and one left by the build would name
        // folders of the build machine. Both words are looked for because "RUNPATH" does not
        // contain "RPATH".
        EXPECT_FALSE(mentions(dynamic, "RPATH") || mentions(dynamic, "RUNPATH")) << program << "\n"
                                                                                 << dynamic;
        // Stripped: no debugging sections of the build's objects.
        EXPECT_FALSE(mentions(run({"readelf", "-S", program}), ".debug_info")) << program;
    }
}

TEST_F(PackageTest, InstallWithAptPullingTheirDependencies)
{
    // A dry run: apt resolves the packages' dependencies from the archive
    // and the installed system without changing either.
    const CommandResult result =
        runCommand({"apt-get", "install", "--simulate", "--no-install-recommends", debFile(kHost),
                    debFile(kGateway)});
    // Checked first and fatally, since after a failed resolution the "Inst" lines mean nothing;
    // the output then says which dependency could not be met.
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The blank after the name matters: without it the line for zabros-gateway would also pass as
    // the host's.
    EXPECT_TRUE(mentions(result.output, "Inst zabros ")) << result.output;
    EXPECT_TRUE(mentions(result.output, "Inst zabros-gateway ")) << result.output;
}

TEST_F(PackageTest, GatewayKeepsItsExampleConfigurationAsAConffile)
{
    const ControlFiles control(kGateway);
    // The whole file is compared, so one more conffile, a missing one or another order fails. dpkg
    // treats the files listed here as configuration: an administrator's changes outlast an
    // upgrade, and only a purge deletes them.
    EXPECT_EQ(readFile(control.file("conffiles")), "/etc/quor/gateway.ini\n/etc/logrotate.d/zabros-gateway\n");
    // The example names the documented locations.
    const Unpacked gateway(kGateway);
    // The newline in front of a key ties it to the start of a line, so one that is commented out
    // does not count. The section names have none, as a section may open the file.
    const std::string ini = readFile(gateway.file("/etc/quor/gateway.ini"));
    for (const char *line : {"[Server]", "\nListen=127.0.0.1\n", "\nProgram=vevuvizuzadazu.dll\n",
                             "\nLog=/var/log/quor/gateway.log\n", "[Databases]"})
        EXPECT_TRUE(mentions(ini, line)) << line;
}

TEST_F(PackageTest, GatewayUnitRunsThePackagedProgramAsTheSystemUser)
{
    const Unpacked gateway(kGateway);
    const std::string unit =
        readFile(gateway.file("/usr/lib/systemd/system/zabros-gateway@.service"));
    // The match holds iterators into unit and no copies, so unit must outlive it and stay
    // unchanged. That is why the lambda takes it by reference and the string is const.
    const std::smatch found = [&unit] {
        std::smatch m;
        std::regex_search(unit, m, std::regex("\nExecStart=(\\S+) --config (\\S+)\n"));
        return m;
    }();
    // The whole match and its two groups make three. With no match the size is 0, and the groups
    // read below would be empty.
    ASSERT_EQ(found.size(), 3u) << unit;
    EXPECT_EQ(found[1].str(), "/usr/bin/zabros-gateway");
    EXPECT_TRUE(fs::exists(gateway.file(found[1].str())));
    // systemd puts the instance's name in place of %i, so zabros-gateway@8081 reads
    // /etc/quor/gateway-8081.ini. One unit thus serves any number of gateways, each with its own
    // settings.
    EXPECT_EQ(found[2].str(), "/etc/quor/gateway-%i.ini");
    for (const char *line : {"\nUser=quor\n", "\nKillSignal=SIGTERM\n", "\nRestart=on-failure\n",
                             "\nExecReload=/bin/kill -HUP $MAINPID\n",
                             "\nWantedBy=multi-user.target\n"})
        EXPECT_TRUE(mentions(unit, line)) << line;
}

TEST_F(PackageTest, GatewayMaintainerScriptsMakeTheSystemUserOnce)
{
    const ControlFiles control(kGateway);
    for (const char *script : {"postinst", "prerm", "postrm"}) {
        struct stat st {
        };
        ASSERT_EQ(::stat(control.file(script).c_str(), &st), 0) << script;
        // The mask leaves out the bits for the file's type, which st_mode holds as well. dpkg runs
        // these scripts directly, so they need to be executable.
        EXPECT_EQ(st.st_mode & 0777, 0755u) << script;
        // With -n the shell only parses the script and runs none of it; run() records a failure
        // when the syntax is wrong.
        run({"sh", "-n", control.file(script)});
    }

    // postinst with the commands it calls replaced by recorders: the user
    // is made only when getent does not know it.
    struct Case {
        // getent exits with 2 when the name is not in the database and with 0 when it is, so the
        // first case stands for a fresh system and the second for one that has the user already.
        int getentStatus;
        bool adds;
    };
    for (const Case c : {Case{2, true}, Case{0, false}}) {
        // A new folder for each case, so the calls recorded for the first cannot be found again in
        // the second.
        const TempDir bin;
        const std::string calls = bin.file("calls");
        // Each recorder appends its name and arguments as one line to the calls file and succeeds
        // without doing anything, so nothing on the real system changes.
        for (const std::string command : {"adduser", "install", "systemctl"})
            writeFile(bin.file(command),
                      "#!/bin/sh\necho \"" + command + " $*\" >> " + calls + "\n");
        writeFile(bin.file("getent"), "#!/bin/sh\nexit " + std::to_string(c.getentStatus) + "\n");
        for (const char *command : {"adduser", "install", "systemctl", "getent"})
            fs::permissions(bin.file(command), fs::perms::owner_all);
        // The recorders' folder comes first in PATH and hides the real commands, while the shell's
        // other tools are still found behind it. The empty argument is what dpkg passes as the
        // previous version on a first installation.
        const CommandResult result = runCommand({"sh", control.file("postinst"), "configure", ""},
                                                {{"PATH", bin.path() + ":/usr/bin:/bin"}});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        const std::string recorded = readFile(calls);
        EXPECT_EQ(
            mentions(recorded,
                     "adduser --system --group --home /nonexistent --no-create-home --quiet quor"),
            c.adds)
            << recorded;
    }
}

TEST_F(PackageTest, GatewayShipsTheTestedNginxConfiguration)
{
    const Unpacked gateway(kGateway);
    // The shipped example must equal, byte for byte, the template filled in with these values.
    // Whoever changes the template or a value used by the packaging has to keep the two in step.
    const std::string expected =
        renderNginxTemplate(nginxTemplate(),
                            {{"LISTEN", "443 ssl"},
                             {"SERVER_NAME", "gateway.example.com"},
                             {"CERTIFICATE", "/etc/ssl/certs/gateway.crt"},
                             {"PRIVATE_KEY", "/etc/ssl/private/gateway.key"},
                             {"PROGRAM", "vevuvizuzadazu.dll"}},
                            {"127.0.0.1:8081", "127.0.0.1:8082"});
    EXPECT_EQ(
        readFile(gateway.file("/usr/share/doc/zabros-gateway/examples/nginx-zabros-gateway.conf")),
        expected);
}

TEST_F(PackageTest, LintianReportsNoErrorAndNoWarning)
{
    // Every override in the packages says why, in a comment above it.
    for (const std::string &package : {kHost, kGateway}) {
        const Unpacked unpacked(package);
        std::istringstream overrides(readFile(unpacked.file("/usr/share/lintian/overrides/" + package)));
        std::string line;
        // One comment covers one override. After "# why", "zabros: tag-a", "zabros: tag-b" the
        // first passes and sets this back to false, so the second fails. Empty lines leave it as
        // it is.
        bool reasoned = false;
        while (std::getline(overrides, line)) {
            if (line.rfind("#", 0) == 0) {
                reasoned = true;
            } else if (!line.empty()) {
                EXPECT_TRUE(reasoned) << package << ": no reason written for " << line;
                EXPECT_EQ(line.rfind(package + ": ", 0), 0u) << line;
                reasoned = false;
            }
        }
    }
    // The limit of 0 makes lintian print every occurrence of a tag instead of the first few, so
    // the loop below can name them all.
    const CommandResult result = runCommand({"lintian", "--fail-on", "error,warning", "--tag-display-limit", "0",
                                             debFile(kHost), debFile(kGateway)});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line))
        EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << line;
}

/// Both packages installed with dpkg into a folder of their own, their
/// maintainer scripts run outside a chroot with DPKG_ROOT set, and the
/// commands that would reach the real system (adduser, getent, install,
/// systemctl, deb-systemd-invoke) replaced by recorders.
class ScratchRoot
{
public:
    ScratchRoot()
    {
        // Two trees share the temporary folder: /admin holds dpkg's database, the recorders and
        // their calls, /system is the installed system. Kept apart, nothing of the test's own
        // turns up among the packages' files.
        for (const char *folder : {"/var/lib/dpkg/info", "/var/lib/dpkg/updates", "/bin"})
            fs::create_directories(m_root.path() + "/admin" + folder);
        // dpkg wants a status file even when it is empty. An empty one means that no package is
        // installed, so no dependency is met, and dpkg() below has to pass --force-depends.
        writeFile(admin("/var/lib/dpkg/status"), "");
        for (const char *command : {"adduser", "install", "systemctl", "deb-systemd-invoke", "getent"}) {
            // getent knows no user quor, so postinst makes it.
            writeFile(admin(std::string("/bin/") + command),
                      std::string("#!/bin/sh\necho \"") + command + " $*\" >> " + admin("/calls") + "\n"
                          + (std::string(command) == "getent" ? "exit 2\n" : ""));
            fs::permissions(admin(std::string("/bin/") + command), fs::perms::owner_all);
        }
        fs::create_directories(path("/"));
    }

    /// dpkg's answer to `arguments` on this root.
    CommandResult dpkg(const std::vector<std::string> &arguments) const
    {
        // --root alone would place the database inside the installed system, so --admindir follows
        // it and names the other tree. --force-unsafe-io only saves time by leaving out syncs.
        std::vector<std::string> argv = {"dpkg", "--root=" + path(""), "--admindir=" + admin("/var/lib/dpkg"),
                                         "--force-script-chrootless", "--force-depends", "--force-unsafe-io"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The sbin folders are needed because dpkg refuses to work when it does not find programs
        // such as ldconfig in PATH.
        return runCommand(argv, {{"PATH", admin("/bin") + ":/usr/sbin:/usr/bin:/sbin:/bin"}});
    }

    /// A path inside the installed system.
    std::string path(const std::string &inside) const { return m_root.path() + "/system" + inside; }
    // The file grows with each dpkg run on this root, so it holds the calls of all of them so far,
    // in order.
    std::string calls() const { return readFile(admin("/calls")); }

private:
    std::string admin(const std::string &inside) const { return m_root.path() + "/admin" + inside; }

    TempDir m_root;
};

TEST_F(PackageTest, PurgeRemovesWhatTheDocumentedSetUpMadeAndNothingElse)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "dpkg installs files owned by root: run as root to install into a scratch root";
    const ScratchRoot root;
    CommandResult r = root.dpkg({"--install", debFile(kHost), debFile(kGateway)});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(mentions(root.calls(), "adduser --system --group --home /nonexistent --no-create-home --quiet quor"))
        << root.calls();
    // The recorder stands in for install and makes no folder, so only the call is checked here,
    // and the test creates /var/log/quor itself further down.
    EXPECT_TRUE(mentions(root.calls(), "install -d -o quor -g quor -m 0750 " + root.path("/var/log/quor")))
        << root.calls();
    ASSERT_TRUE(fs::exists(root.path("/etc/quor/gateway.ini")));

    // The documented set-up: two instances enabled, their logs, a
    // certificate, the host's settings; root ran the workstation once.
    const std::string wants = root.path("/etc/systemd/system/multi-user.target.wants");
    fs::create_directories(wants);
    fs::create_directories(root.path("/var/log/quor"));
    for (const std::string instance : {"8081", "8082"}) {
        fs::copy_file(root.path("/etc/quor/gateway.ini"), root.path("/etc/quor/gateway-" + instance + ".ini"));
        // The link's target is a path of the installed system as seen from inside it. From the
        // test it points outside the scratch root and may lead nowhere.
        fs::create_symlink("/usr/lib/systemd/system/zabros-gateway@.service",
                           wants + "/zabros-gateway@" + instance + ".service");
        writeFile(root.path("/var/log/quor/gateway-" + instance + ".log"), "request\n");
    }
    // A link to another service in the same folder shows whether the purge takes only the
    // gateway's own links.
    fs::create_symlink("/usr/lib/systemd/system/ssh.service", wants + "/ssh.service");
    writeFile(root.path("/etc/quor/gateway.crt"), "certificate\n");
    writeFile(root.path("/etc/quor/Quor.ini"), "[General]\nWebServerActive=1\n");
    writeFile(root.path("/usr/lib/zabros/QuorError.log"), "record\n");

    // symlink_status looks at the link itself, where exists() would follow it out of the scratch
    // root and take a dangling link for a missing one. The paths found keep their order, so a full
    // set equals the list passed in.
    const auto present = [&root](const std::vector<std::string> &paths) {
        std::vector<std::string> found;
        for (const std::string &p : paths)
            if (fs::symlink_status(root.path(p)).type() != fs::file_type::not_found)
                found.push_back(p);
        return found;
    };
    const std::vector<std::string> setUp = {
        "/etc/systemd/system/multi-user.target.wants/zabros-gateway@8081.service",
        "/etc/systemd/system/multi-user.target.wants/zabros-gateway@8082.service",
        "/etc/quor/gateway-8081.ini",
        "/etc/quor/gateway-8082.ini",
        "/etc/quor/gateway.ini",
        "/var/log/quor",
        "/usr/lib/zabros/QuorError.log",
    };
    const std::vector<std::string> administrators = {
        "/etc/systemd/system/multi-user.target.wants/ssh.service",
        "/etc/quor/gateway.crt",
        "/etc/quor/Quor.ini",
    };

    // A removal keeps the settings, the links and the logs for a reinstall.
    r = root.dpkg({"--remove", kHost, kGateway});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The missing program shows that the removal really took place; otherwise the unchanged set-up
    // below would prove nothing.
    EXPECT_FALSE(fs::exists(root.path("/usr/bin/zabros-gateway")));
    EXPECT_EQ(present(setUp), setUp);

    r = root.dpkg({"--purge", kHost, kGateway});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // An empty list means that every path of the set-up is gone; on failure gtest prints those
    // that remain.
    EXPECT_EQ(present(setUp), std::vector<std::string>{});
    EXPECT_EQ(present(administrators), administrators);
    // The folder can go only after QuorError.log, a file dpkg does not know of, has been deleted
    // from it.
    EXPECT_FALSE(fs::exists(root.path("/usr/lib/zabros")));

    // With nothing of the administrator's under /etc/quor, the folder goes too.
    const ScratchRoot bare;
    ASSERT_EQ(bare.dpkg({"--install", debFile(kGateway)}).exitCode, 0);
    fs::copy_file(bare.path("/etc/quor/gateway.ini"), bare.path("/etc/quor/gateway-a.ini"));
    // Here the purge starts from an installed package, without a removal before it, so dpkg does
    // both steps in one run. In the first root /etc/quor had to stay because of the certificate
    // and Quor.ini.
    r = bare.dpkg({"--purge", kGateway});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(fs::exists(bare.path("/etc/quor")));
}

TEST_F(PackageTest, UnpackedGatewayServesWithItsExampleConfiguration)
{
    FirebirdServer &fb = FirebirdServer::shared();
    const std::string database = fb.createDatabase(true);
    const Unpacked gateway(kGateway);

    // The packaged example, changed only where this machine differs: a free
    // port, a log of the test's own, the private server's database.
    std::string ini = readFile(gateway.file("/etc/quor/gateway.ini"));
    // With port 0 the system picks a free one, so the test does not collide with a service already
    // running. The number is then read from the line the gateway prints.
    ini = withValue(ini, "Port", "0");
    ini = withValue(ini, "Log", gateway.file("/requests.log"));
    ini = withValue(ini, "BASE", database);
    const std::string config = gateway.file("/gateway.ini");
    writeFile(config, ini);

    const std::string output = gateway.file("/output.txt");
    ChildProcess process = ChildProcess::start(
        {gateway.file("/usr/bin/zabros-gateway"), "--config", config}, {}, output);
    int port = 0;
    const std::regex listening("zabros-gateway listening on 127\\.0\\.0\\.1:(\\d+)\n");
    // At most 1000 rounds of 10 milliseconds, some ten seconds. The loop also ends when the
    // process does, so a gateway that refuses its configuration fails at once, with its output
    // shown.
    for (int i = 0; i < 1000 && port == 0 && process.running(); ++i) {
        std::smatch m;
        const std::string text = readFile(output);
        if (std::regex_search(text, m, listening))
            port = std::stoi(m[1].str());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(port, 0) << readFile(output);

    HttpClient http;
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/vevuvizuzadazu.dll/";
    const std::string password = "p=" + fb.sysdbaPassword();
    // BASE is the key in the configuration whose value was set to the test's database above;
    // requests name the database by it and not by its path.
    EXPECT_EQ(http.post(base + "login", encodeFormBody({"db=BASE", "u=SYSDBA", password})), "true");
    const std::string rows = http.post(
        base + "sql",
        encodeFormBody({"z=false", "db=BASE", "u=SYSDBA", password,
                        "q=SELECT CODIGO, ESTOQUE_ATUAL FROM PRODUTOS WHERE CODIGO = 1001"}));
    EXPECT_TRUE(mentions(rows, "1001")) << rows;
    EXPECT_TRUE(mentions(rows, "350")) << rows;

    process.stop();
    // The query asks for a single CODIGO, hence rows=1. The line also shows that the changed Log
    // value was used.
    EXPECT_TRUE(mentions(readFile(gateway.file("/requests.log")), "db=BASE kind=select rows=1"))
        << readFile(gateway.file("/requests.log"));
}

TEST_F(PackageTest, UnpackedHostMakesTheDemoDatabaseFromItsOwnScripts)
{
    const Unpacked host(kHost);
    // Set as XDG_DATA_HOME, this folder receives the demo database, under zabros/, instead of the
    // data folder of whoever runs the tests.
    const TempDir data;
    const std::string picture = data.file("window.png");
    // An empty ZABROS_SOURCE_DIR: the launcher must find the scripts it
    // was packaged with, not the source tree the tests know.
    const CommandResult result =
        runCommand({host.file("/usr/bin/zabros-host"), "--screenshot", picture},
                   {{"ZABROS_SOURCE_DIR", ""},
                    {"XDG_DATA_HOME", data.path()},
                    {"QT_QPA_PLATFORM", "offscreen"},
                    {"DISPLAY", ""},
                    {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(fs::exists(data.file("zabros/demo.fdb"))) << result.output;
    // file_size throws when the picture does not exist, which gtest reports as a failure too, so a
    // missing picture and an empty one both fail here.
    EXPECT_GT(fs::file_size(picture), 0u);
}

}  // namespace zabros::test
