/*
 * Runs a private Firebird server for the tests out of a temporary root folder and hands out
 * databases, users, grants and monitoring facts from it. The constructor fills the root, sets both
 * passwords through isql-fb before any server runs, copies an admin database and launches the
 * process. The config file, the connection strings and the probe in launch() must agree on m_port,
 * so a change of port needs writeConfig() before the next launch(). Methods that need SYSDBA
 * rights use m_password for the length of one call and need the server to be up.
 */
#include "FirebirdServer.h"

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbError.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "dataaccess/FirebirdEnvironment.h"
#include "dataaccess/TextRoutines.h"
#include "support/LoopbackPort.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace zabros::test {

namespace {

const char *const kFirebirdHome = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
const char *const kSecurityDatabase = "/var/lib/firebird/3.0/system/security3.fdb";
const char *const kServerProgram = "/usr/sbin/firebird";

std::string randomPassword()
{
    // Leaves out l, I, O, 0 and 1, which are easily misread. Letters and digits alone also need no
    // escaping in SQL text or scripts.
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    // Both bounds are inclusive and sizeof counts the closing NUL: 57 characters give a size of
    // 58, so the last index is 56.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string out;
    for (int i = 0; i < 20; ++i)
        out += alphabet[pick(rd)];
    return out;
}

} // namespace

FirebirdServer &FirebirdServer::shared()
{
    // Built once, even when several threads come first together. If the constructor throws, the
    // next call tries again.
    static FirebirdServer server;
    return server;
}

FirebirdServer::FirebirdServer()
    : m_port(freeLoopbackPort()), m_password(randomPassword()), m_operatorPassword(randomPassword())
{
    prepareRoot();
    // Any database of ours serves to prove that the server answering on the
    // port is this one.
    m_adminDatabase = m_root.file("admin.fdb");
    fs::copy_file(TestDatabase::templatePath(TestDatabase::Content::Schema), m_adminDatabase);
    // Another process may take the free port before the server binds it; the
    // server then keeps running without listening, so a new port is tried.
    for (int attempt = 0;; ++attempt) {
        // Written in each round because m_port may have changed since the last one.
        writeConfig();
        if (launch())
            break;
        // Attempts 0 to 4 make five launches; after the fifth the server's log goes into the
        // exception.
        if (attempt == 4)
            throw std::runtime_error("the private Firebird server did not start: "
                                     + readWholeFile(m_root.file("server.log")));
        m_port = freeLoopbackPort();
    }
}

FirebirdServer::~FirebirdServer()
{
    // The process has to end before m_root is destroyed, since its databases, locks and log lie in
    // that folder.
    stop();
}

std::string FirebirdServer::connectionString(const std::string &path) const
{
    return "127.0.0.1/" + std::to_string(m_port) + ":" + path;
}

void FirebirdServer::prepareRoot()
{
    ensureFirebirdLock();
    const fs::path root = m_root.path();
    const fs::path home = kFirebirdHome;
    for (const char *name : {"plugins", "lib", "UDF", "firebird.msg", "plugins.conf"})
        fs::create_symlink(home / name, root / name);
    // A linked intl folder leaves WIN1252 "not installed": the engine finds
    // its character sets relative to the real folder it loads them from.
    fs::copy(home / "intl", root / "intl", fs::copy_options::recursive);
    // FIREBIRD_LOCK points here for isql-fb, the server and fb_lock_print alike; with separate
    // folders they would not see the same lock tables.
    fs::create_directory(root / "lock");

    const fs::path security = root / "security3.fdb";
    // isql-fb reads this file too, through FIREBIRD, and must find SecurityDatabase in it before
    // the script below runs.
    writeConfig();
    std::ofstream(root / "databases.conf") << "# No aliases: tests connect with full paths.\n";

    const Environment env = {{"FIREBIRD", root.string()},
                             {"FIREBIRD_LOCK", (root / "lock").string()}};
    // With an error code a failed copy does not throw but selects the script's first line: create
    // the security database, or connect to the copied one.
    std::error_code ec;
    fs::copy_file(kSecurityDatabase, security, ec);
    std::string script;
    if (ec) {
        // The packaged file is readable by root and the firebird group
        // only; anyone else starts from an empty security database, which
        // the SRP user manager fills on the first CREATE USER.
        script = "CREATE DATABASE " + quotedSqlText(security.string()) + ";\n";
    } else {
        // The copy may carry over the packaged file's mode; this user has to be able to write to
        // it, first through isql-fb and then through the server.
        fs::permissions(security, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace, ec);
        script = "CONNECT " + quotedSqlText(security.string()) + ";\n";
    }
    // Through stdin, so the password shows in no process list.
    script += "CREATE OR ALTER USER SYSDBA PASSWORD " + quotedSqlText(m_password)
              + " USING PLUGIN Srp;\nCREATE OR ALTER USER " + kOperatorUser + " PASSWORD "
              + quotedSqlText(m_operatorPassword) + " USING PLUGIN Srp;\nCOMMIT;\n";
    // The path in the script has no host, so isql-fb opens the file embedded and needs no password
    // for SYSDBA. With -b it stops at the first failing statement and returns a nonzero code,
    // which the check below relies on.
    const CommandResult r = runCommand({"isql-fb", "-q", "-b", "-user", "SYSDBA"}, env, script);
    if (r.exitCode != 0)
        throw std::runtime_error("setting the SYSDBA password failed: " + r.output);
}

void FirebirdServer::writeConfig()
{
    const fs::path root = m_root.path();
    // Truncated because each new port rewrites the file. The stream closes on return, so the text
    // is complete before a process reads it.
    std::ofstream conf(root / "firebird.conf", std::ios::trunc);
    conf << "# Private server of one test run.\n"
         << "RemoteServicePort = " << m_port << "\n"
         << "RemoteBindAddress = 127.0.0.1\n"
         << "IpcName = zabros_test_" << m_port << "\n"
         << "SecurityDatabase = " << (root / "security3.fdb").string() << "\n"
         << "UdfAccess = None\n";
}

void FirebirdServer::start()
{
    // A second start() would otherwise put a new process in place of the one that is serving.
    if (running())
        return;
    // Attachments made before stop() name this port, so it is kept.
    if (!launch())
        throw std::runtime_error("the private Firebird server did not restart on port "
                                 + std::to_string(m_port) + ": "
                                 + readWholeFile(m_root.file("server.log")));
}

bool FirebirdServer::launch()
{
    const fs::path root = m_root.path();
    m_process = ChildProcess::start({kServerProgram},
                                    {{"FIREBIRD", root.string()},
                                     {"FIREBIRD_LOCK", (root / "lock").string()}},
                                    (root / "server.log").string());
    // A steady clock, so a change of the system time neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Also ends when the process exits, so a failed start does not use up the 30 seconds.
    while (std::chrono::steady_clock::now() < deadline && m_process.running()) {
        // The cheap connect comes first; a full attach is tried only once something listens.
        if (loopbackPortAccepts(m_port)) {
            try {
                // Proves two things at once: the server knows our password and can open a file in
                // our root. The probe detaches when it leaves the block.
                FbAttachment probe = FbAttachment::attach(connectionString(m_adminDatabase),
                                                          "SYSDBA", m_password);
                return true;
            } catch (const FbError &e) {
                // Our password unknown: another process's server owns the port.
                if (e.gdsCode() == isc_login)
                    break;
            }
        }
        // Reached when nothing listens yet or the attach failed for a reason other than the login,
        // which is taken as still starting up.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Reached by timeout, by process exit or by the break above; no process is left behind when
    // the caller tries another port.
    m_process.stop();
    return false;
}

bool FirebirdServer::running()
{
    return m_process.running();
}

void FirebirdServer::stop()
{
    m_process.stop();
}

// The counter goes up before use, so the files are db1.fdb, db2.fdb and so on. A name is not used
// twice, which matters because copy_file throws when the target exists.
std::string FirebirdServer::createDatabase(bool demo)
{
    // A copy of the embedded template is the same database the scripts make,
    // at the cost of a file copy; the server then owns the file.
    const std::string path = m_root.file("db" + std::to_string(++m_databases) + ".fdb");
    fs::copy_file(TestDatabase::templatePath(demo ? TestDatabase::Content::Demo
                                                  : TestDatabase::Content::Schema),
                  path);
    return connectionString(path);
}

void FirebirdServer::createUser(const std::string &name, const std::string &password)
{
    // Users are kept in the security database, not in the one attached to, so the admin database
    // will do for any user.
    FbAttachment att = FbAttachment::attach(connectionString(m_adminDatabase), "SYSDBA", m_password);
    att.executeImmediate("CREATE OR ALTER USER " + name + " PASSWORD " + quotedSqlText(password)
                         + " USING PLUGIN Srp");
}

std::string FirebirdServer::grantOperator(const std::string &database, const std::string &user)
{
    // The login travels in the environment, where Firebird's client tools look for it, and so
    // stays off the command line.
    const CommandResult r = runCommand({TestDatabase::sourceDir() + "/scripts/grant-operator.sh", database, user},
                                       {{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", m_password}});
    if (r.exitCode != 0)
        throw std::runtime_error("grant-operator.sh " + database + " " + user + " failed: " + r.output);
    return r.output;
}

void FirebirdServer::grantTables(const std::string &database, const std::string &user)
{
    FbAttachment att = FbAttachment::attach(database, "SYSDBA", m_password);
    // A test user can reach just the tables named here; a new table the tests touch has to be
    // added to the list.
    for (const char *table : {"PRODUTOS", "CALCULO", "ZABROS", "ENTRADAS", "DADOS_EMPRESA", "MONTAGENS",
                              "MONTAGENS_ITENS", "COMPOSICOES", "COMPOSICOES_ITENS"})
        att.executeImmediate(std::string("GRANT ALL ON ") + table + " TO " + user);
}

FirebirdServer::Activity FirebirdServer::activityOf(const std::string &database, const std::string &user)
{
    FbAttachment att = FbAttachment::attach(database, "SYSDBA", m_password);
    // A transaction of its own: the monitoring tables are a snapshot taken
    // at a transaction's first look at them.
    FbTransaction tr(att);
    // Declared after the attachment and the transaction, so it is destroyed before both.
    FbStatement st(att);
    // Compared as text, so case counts: a user created with the bare name abc is stored as ABC and
    // has to be passed as ABC.
    const std::string u = quotedSqlText(user);
    // RDB$DATABASE holds exactly one row, so the three counts come back as one row, with zeros for
    // a user who has nothing open. State 1 means active: a statement that is prepared but idle is
    // not counted, and system flag 0 leaves out the engine's own attachments.
    st.prepare(tr, "SELECT "
                   "(SELECT COUNT(*) FROM MON$ATTACHMENTS A WHERE A.MON$USER = " + u +
                   " AND A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND A.MON$SYSTEM_FLAG = 0), "
                   "(SELECT COUNT(*) FROM MON$STATEMENTS S JOIN MON$ATTACHMENTS A ON A.MON$ATTACHMENT_ID = "
                   "S.MON$ATTACHMENT_ID WHERE A.MON$USER = " + u + " AND S.MON$STATE = 1), "
                   "(SELECT COUNT(*) FROM MON$TRANSACTIONS T JOIN MON$ATTACHMENTS A ON A.MON$ATTACHMENT_ID = "
                   "T.MON$ATTACHMENT_ID WHERE A.MON$USER = " + u + " AND T.MON$STATE = 1) "
                   "FROM RDB$DATABASE");
    const DataPacket p = st.query(tr);
    tr.commit();
    Activity a;
    // The column numbers follow the order of the three subqueries above.
    a.attachments = static_cast<int>(p.rows[0][0].toInt64());
    a.runningStatements = static_cast<int>(p.rows[0][1].toInt64());
    a.activeTransactions = static_cast<int>(p.rows[0][2].toInt64());
    return a;
}

bool FirebirdServer::transactionIsWaitedFor(const std::string &database, std::int64_t transaction) const
{
    const std::string path = database.substr(database.find(':') + 1);
    // Series 4 holds the transaction locks; -n keeps the ones with a request
    // pending, keyed by the transaction's number.
    const CommandResult printed = runCommand({"fb_lock_print", "-d", path, "-l", "-n", "-s", "4"},
                                             {{"FIREBIRD", root()}, {"FIREBIRD_LOCK", root() + "/lock"}});
    if (printed.exitCode != 0)
        throw std::runtime_error("fb_lock_print failed: " + printed.output);
    std::istringstream lines(printed.output);
    std::string line;
    // Parser state for the lock block being read: whether its series is 4, and whether its key is
    // our transaction.
    bool transactionLock = false;
    bool ours = false;
    while (std::getline(lines, line)) {
        if (line.rfind("LOCK BLOCK", 0) == 0) {
            // A new block starts, so nothing learned from the previous one may carry over.
            transactionLock = ours = false;
        } else if (line.find("Series: 4,") != std::string::npos) {
            transactionLock = true;
        } else if (transactionLock && line.find("Key:") != std::string::npos) {
            const std::size_t key = line.find("Key:") + 4;
            // Base 10 is explicit, so a key padded with zeros, such as 000123, reads as 123 and
            // not as octal. Parsing stops at the comma after it.
            ours = std::strtoll(line.c_str() + key, nullptr, 10) == transaction;
            const std::size_t pending = line.find("Pending request count:");
            // The count is looked for on the key's own line; 22 is the length of "Pending request
            // count:". A count of 1 for our key returns true, while 0 lets the search go on.
            if (ours && pending != std::string::npos &&
                std::strtol(line.c_str() + pending + 22, nullptr, 10) > 0)
                return true;
        }
    }
    return false;
}

} // namespace zabros::test
