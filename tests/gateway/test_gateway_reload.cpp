// SIGHUP: the gateway reopens its log and retires its pooled attachments
// without stopping, so that a GRANT or REVOKE reaches the next request and a
// log rotated away is written anew; requests in flight finish. The packaged
// logrotate file, run by logrotate itself, rotates a running gateway's log.

#include "GatewayProcess.h"

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "dataaccess/FormBody.h"

#include "support/ChildProcess.h"
#include "support/FirebirdServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace zabros::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char *kReloaded = "reloaded on SIGHUP";

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Waits for `condition`; false when it did not come within a minute (the
/// test has failed by then).
template <typename Condition>
bool eventually(const Condition &condition)
{
    const Clock::time_point until = Clock::now() + 60s;
    while (!condition()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::size_t count(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

/// A fresh demo database of the private server and a gateway in front of
/// it whose pooled attachments last far longer than the test: only SIGHUP
/// retires them.
class GatewayReload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FirebirdServer &fb = FirebirdServer::shared();
        ASSERT_TRUE(fb.running());
        m_database = fb.createDatabase(true);
        m_gateway = std::make_unique<GatewayProcess>("IdleTimeout=86400\nAttachmentLifetime=86400",
                                                     "BASE=" + m_database);
        ASSERT_TRUE(m_gateway->started()) << m_gateway->output();
    }

    httplib::Result sql(const std::string &q, const std::string &user, const std::string &password) const
    {
        httplib::Client http("127.0.0.1", m_gateway->port());
        http.set_read_timeout(120, 0);
        return http.Post(kSqlPath, encodeFormBody({"z=false", "db=BASE", "u=" + user, "p=" + password, "q=" + q}),
                         kForm);
    }
    std::string sysdbaPassword() const { return FirebirdServer::shared().sysdbaPassword(); }
    void asSysdba(const std::string &statement) const
    {
        FbAttachment::attach(m_database, "SYSDBA", sysdbaPassword()).executeImmediate(statement);
    }

    /// Sends SIGHUP and waits for the line that says it was done; `log` is
    /// where that line goes (the log file by its name).
    void reload(const std::string &log) const
    {
        const std::size_t before = count(readFile(log), kReloaded);
        ASSERT_EQ(::kill(m_gateway->pid(), SIGHUP), 0);
        ASSERT_TRUE(eventually([&] { return count(readFile(log), kReloaded) > before; })) << readFile(log);
    }

    std::string m_database;
    std::unique_ptr<GatewayProcess> m_gateway;
};

} // namespace

TEST_F(GatewayReload, AGrantOrRevokeReachesTheNextRequestAfterSighup)
{
    FirebirdServer::shared().createUser("GW_RELOAD", "rec4rga-1");
    const std::string lookup = "SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1001";
    auto allowed = [&] {
        auto res = sql(lookup, "GW_RELOAD", "rec4rga-1");
        EXPECT_TRUE(res) << httplib::to_string(res.error());
        if (!res)
            return false;
        EXPECT_EQ(res->status, 200);
        const bool refused = res->body.find("<TITLE>Quor.Net</TITLE>") != std::string::npos;
        EXPECT_TRUE(refused || res->body.find("1001") != std::string::npos) << res->body.substr(0, 300);
        return !refused;
    };

    // Refused, and the attachment that was refused stays in the pool.
    EXPECT_FALSE(allowed());
    asSysdba("GRANT SELECT ON PRODUTOS TO GW_RELOAD");
    // The pooled attachment keeps the rights it was opened with...
    EXPECT_FALSE(allowed()) << "the pooled attachment saw the GRANT by itself";
    // ...until a reload retires it.
    reload(m_gateway->requestLogPath());
    EXPECT_TRUE(allowed());
    EXPECT_TRUE(allowed());

    asSysdba("REVOKE SELECT ON PRODUTOS FROM GW_RELOAD");
    reload(m_gateway->requestLogPath());
    EXPECT_FALSE(allowed());

    // Serving went on throughout; the stop is the usual one.
    EXPECT_EQ(count(m_gateway->requestLog(), "stopping"), 0u);
    EXPECT_EQ(m_gateway->terminate(), 0) << m_gateway->output();
}

TEST_F(GatewayReload, ARequestInFlightFinishesAndItsAttachmentIsRetired)
{
    const std::string password = sysdbaPassword();
    // A row locked by a transaction of the test's own: the gateway's UPDATE
    // of it waits at the database for as long as the test holds it.
    FbAttachment holder = FbAttachment::attach(m_database, "SYSDBA", password);
    FbTransaction lock(holder);
    {
        FbStatement hold(holder);
        hold.prepare(lock, "UPDATE PRODUTOS SET NOME = NOME WHERE CODIGO = 1003");
        hold.execute(lock);
    }
    std::optional<httplib::Result> held;
    std::thread client([&] {
        held.emplace(sql("UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL + 1 WHERE CODIGO = 1003", "SYSDBA",
                         password));
    });
    auto waiting = [&] {
        FbAttachment att = FbAttachment::attach(m_database, "SYSDBA", password);
        FbTransaction tr(att);
        FbStatement st(att);
        // Not this statement itself, whose text holds the same words.
        st.prepare(tr, "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> "
                       "CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING 'ESTOQUE_ATUAL + 1 WHERE CODIGO = 1003'");
        const long long n = st.query(tr).rows.at(0).at(0).toInt64();
        tr.commit();
        return n > 0;
    };
    ASSERT_TRUE(eventually(waiting));

    reload(m_gateway->requestLogPath());
    lock.rollback();
    client.join();
    ASSERT_TRUE(held && *held) << (held ? httplib::to_string(held->error()) : "no request");
    EXPECT_EQ((*held)->status, 200);
    EXPECT_EQ((*held)->body, "OK 1");

    // The attachment it ran on was closed instead of pooled.
    auto gauge = [&](const std::string &name) {
        httplib::Client http("127.0.0.1", m_gateway->port());
        auto res = http.Get("/metrics");
        if (!res)
            return -1LL;
        const std::size_t at = res->body.find("\n" + name + " ");
        return at == std::string::npos ? -1LL : std::atoll(res->body.c_str() + at + name.size() + 2);
    };
    EXPECT_TRUE(eventually([&] { return gauge("zabros_gateway_attachments_open") == 0; }))
        << gauge("zabros_gateway_attachments_open");
    EXPECT_EQ(m_gateway->terminate(), 0) << m_gateway->output();
}

TEST_F(GatewayReload, TheLogIsWrittenAnewAfterARename)
{
    const std::string log = m_gateway->requestLogPath();
    const std::string rotated = log + ".1";
    const std::string password = sysdbaPassword();
    const std::string lookup = "SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1001";
    ASSERT_TRUE(sql(lookup, "SYSDBA", password));
    ASSERT_TRUE(eventually([&] { return count(readFile(log), " kind=select ") == 1; }));

    // Moved away, the file is still the one the gateway writes to...
    std::filesystem::rename(log, rotated);
    ASSERT_TRUE(sql(lookup, "SYSDBA", password));
    ASSERT_TRUE(eventually([&] { return count(readFile(rotated), " kind=select ") == 2; }));
    EXPECT_FALSE(std::filesystem::exists(log));

    // ...until SIGHUP: then a new one under the old name.
    reload(log);
    ASSERT_TRUE(sql(lookup, "SYSDBA", password));
    EXPECT_TRUE(eventually([&] { return count(readFile(log), " kind=select ") == 1; })) << readFile(log);
    EXPECT_EQ(count(readFile(rotated), " kind=select "), 2u);
    EXPECT_EQ(count(readFile(rotated), kReloaded), 0u);
}

TEST_F(GatewayReload, ThePackagedLogrotateFileRotatesARunningGateway)
{
    ASSERT_EQ(::access("/usr/sbin/logrotate", X_OK), 0) << "logrotate is missing (scripts/install-deps.sh)";
    const std::string log = m_gateway->requestLogPath();
    const std::string folder = std::filesystem::path(log).parent_path().string();
    const std::string password = sysdbaPassword();
    ASSERT_TRUE(sql("SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1001", "SYSDBA", password));
    ASSERT_TRUE(eventually([&] { return count(readFile(log), " kind=select ") == 1; }));

    // The packaged file, changed only where this machine differs: the test's
    // folder for /var/log/quor, the test's own user for quor, and this
    // gateway's process for the systemd units it reloads.
    std::string conf = readFile(std::string(ZABROS_SOURCE_DIR) + "/packaging/gateway/logrotate");
    auto replace = [&conf](const std::string &from, const std::string &to) {
        const std::size_t at = conf.find(from);
        ASSERT_NE(at, std::string::npos) << from << " not in:\n" << conf;
        conf.replace(at, from.size(), to);
    };
    replace("/var/log/quor/*.log", folder + "/*.log");
    replace("    su quor quor\n", "");
    replace("create 0640 quor quor", "create 0640");
    const std::size_t script = conf.find("    postrotate\n");
    const std::size_t end = conf.find("    endscript\n");
    ASSERT_TRUE(script != std::string::npos && end != std::string::npos) << conf;
    conf.replace(script, end - script,
                 "    postrotate\n        kill -HUP " + std::to_string(m_gateway->pid()) + "\n");
    const TempDir dir;
    std::ofstream(dir.file("zabros-gateway")) << conf;
    ::chmod(dir.file("zabros-gateway").c_str(), 0644);

    const CommandResult result =
        runCommand({"/usr/sbin/logrotate", "--force", "--state", dir.file("state"), dir.file("zabros-gateway")});
    ASSERT_EQ(result.exitCode, 0) << result.output << "\n" << conf;

    // The old lines in the rotated file (not compressed yet: delaycompress),
    // the reload's line and the next request's in the new one.
    EXPECT_EQ(count(readFile(log + ".1"), " kind=select "), 1u);
    ASSERT_TRUE(eventually([&] { return count(readFile(log), kReloaded) == 1; })) << readFile(log);
    ASSERT_TRUE(sql("SELECT CODIGO FROM PRODUTOS WHERE CODIGO = 1002", "SYSDBA", password));
    EXPECT_TRUE(eventually([&] { return count(readFile(log), " kind=select ") == 1; })) << readFile(log);
    EXPECT_EQ(m_gateway->terminate(), 0) << m_gateway->output();
}

} // namespace zabros::test

namespace zabros::test {

namespace {

/// The packaged text with every `from` replaced by `to`.
std::string packagedWith(const std::string &file, const std::vector<std::pair<std::string, std::string>> &changes)
{
    std::string text = readFile(std::string(ZABROS_SOURCE_DIR) + "/packaging/gateway/" + file);
    for (const auto &[from, to] : changes)
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

} // namespace

// Where no systemd runs, the packaged logrotate file reloads a gateway that
// runs with --pid-file, by its pid file; the gateway removes its pid file
// when it stops.
TEST_F(GatewayReload, ThePackagedLogrotateFileReloadsAGatewayByItsPidFileWithoutSystemd)
{
    ASSERT_EQ(::access("/usr/sbin/logrotate", X_OK), 0) << "logrotate is missing (scripts/install-deps.sh)";
    const TempDir run;
    const std::string pidFile = run.file("BASE.pid");
    GatewayProcess gateway("", "BASE=" + m_database, pidFile);
    ASSERT_TRUE(gateway.started()) << gateway.output();
    EXPECT_EQ(readFile(pidFile), std::to_string(gateway.pid()) + "\n");
    const std::string log = gateway.requestLogPath();
    const std::string folder = std::filesystem::path(log).parent_path().string();

    // The packaged file, changed only where this machine differs: the
    // test's folders for /var/log/quor and /run/quor, the built program for
    // the installed one, the test's own user for quor, and no systemd.
    const std::string conf = packagedWith(
        "logrotate", {{"/var/log/quor/*.log", folder + "/*.log"},
                      {"    su quor quor\n", ""},
                      {"create 0640 quor quor", "create 0640"},
                      {"/run/systemd/system", run.file("no-systemd")},
                      {"/run/quor/", run.path() + "/"},
                      {"= /usr/bin/zabros-gateway", "= " + std::filesystem::canonical(GatewayProcess::binary()).string()}});
    const TempDir dir;
    std::ofstream(dir.file("zabros-gateway")) << conf;
    ::chmod(dir.file("zabros-gateway").c_str(), 0644);
    std::ofstream(log, std::ios::app) << "a line before the rotation\n";
    // A pid file that names another program is left alone.
    std::ofstream(run.file("other.pid")) << ::getpid() << "\n";

    const CommandResult result =
        runCommand({"/usr/sbin/logrotate", "--force", "--state", dir.file("state"), dir.file("zabros-gateway")});
    ASSERT_EQ(result.exitCode, 0) << result.output << "\n" << conf;
    EXPECT_TRUE(eventually([&] { return count(readFile(log), kReloaded) == 1; })) << readFile(log) << conf;
    EXPECT_EQ(gateway.terminate(), 0) << gateway.output();
    EXPECT_FALSE(std::filesystem::exists(pidFile));
}

// An upgrade where no systemd runs: prerm stops the gateway it finds by its
// pid file and keeps its command line; postinst starts it again, as the
// user that ran it, with the same arguments, on the (new) program.
TEST_F(GatewayReload, TheMaintainerScriptsStopAndRestartAGatewayWithoutSystemd)
{
    if (std::filesystem::exists("/run/systemd/system"))
        GTEST_SKIP() << "systemd runs here: the scripts go through its units";
    namespace fs = std::filesystem;
    const TempDir root;
    fs::create_directories(root.path() + "/usr/bin");
    fs::create_directories(root.path() + "/run/quor");
    const std::string program = root.path() + "/usr/bin/zabros-gateway";
    fs::copy_file(GatewayProcess::binary(), program);
    const std::string config = root.file("gateway-BASE.ini");
    std::ofstream(config) << "[Server]\nListen=127.0.0.1\nPort=0\nLog=" << root.file("requests.log")
                          << "\n[Databases]\nBASE=" << m_database << "\n";
    const std::string pidFile = root.path() + "/run/quor/BASE.pid";
    ChildProcess first = ChildProcess::start({program, "--config", config, "--pid-file", pidFile}, {},
                                             root.file("first.out"));
    ASSERT_TRUE(eventually([&] { return fs::exists(pidFile); })) << readFile(root.file("first.out"));
    const std::string firstPid = readFile(pidFile);
    ASSERT_EQ(firstPid, std::to_string(first.pid()) + "\n");

    const Environment env = {{"DPKG_ROOT", root.path()}};
    CommandResult r = runCommand({"sh", std::string(ZABROS_SOURCE_DIR) + "/packaging/gateway/prerm", "upgrade", "1.1"},
                                 env);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(first.running());
    EXPECT_FALSE(fs::exists(pidFile));
    ASSERT_TRUE(fs::exists(pidFile + ".restart"));

    r = runCommand({"sh", std::string(ZABROS_SOURCE_DIR) + "/packaging/gateway/postinst", "configure", "1.0"}, env);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(fs::exists(pidFile + ".restart"));
    ASSERT_TRUE(eventually([&] { return fs::exists(pidFile) && readFile(pidFile) != firstPid; }))
        << readFile(root.file("requests.log"));
    const pid_t again = std::stoi(readFile(pidFile));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(again) + "/exe"), program);
    const std::string cmdline = readFile("/proc/" + std::to_string(again) + "/cmdline");
    EXPECT_EQ(cmdline, program + '\0' + "--config" + '\0' + config + '\0' + "--pid-file" + '\0' + pidFile + '\0');

    // A removal stops it for good.
    r = runCommand({"sh", std::string(ZABROS_SOURCE_DIR) + "/packaging/gateway/prerm", "remove"}, env);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const auto runs = [&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(again) + "/exe", ec) == program;
    };
    EXPECT_TRUE(eventually([&] { return !runs(); }));
    EXPECT_FALSE(fs::exists(pidFile + ".restart"));
    if (runs())
        ::kill(again, SIGKILL);
}

} // namespace zabros::test
