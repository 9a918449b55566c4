#pragma once

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

#include <cstdint>
#include <string>

namespace zabros::test {

/// A private Firebird server owned by the test process: its own root folder
/// (firebird.conf with a free RemoteServicePort on 127.0.0.1, its own
/// IpcName and lock folder, a copy of the packaged security database with a
/// SYSDBA password made up for this run), started as
/// `FIREBIRD=<root> /usr/sbin/firebird` under the current user and stopped by
/// its process id. Databases it serves live in its root folder; never open
/// one of them embedded while the server may have it open.
class FirebirdServer
{
public:
    /// Prepares the root folder and starts the server.
    FirebirdServer();
    ~FirebirdServer();
    FirebirdServer(const FirebirdServer &) = delete;
    FirebirdServer &operator=(const FirebirdServer &) = delete;

    /// The process-wide server, started on first use and stopped at exit.
    static FirebirdServer &shared();

    int port() const { return m_port; }
    const std::string &sysdbaPassword() const { return m_password; }
    /// The operator login (kOperatorUser), made with the server; every
    /// database createDatabase() makes grants it what
    /// scripts/grant-operator.sh grants.
    const std::string &operatorUser() const { return kOperatorUser; }
    const std::string &operatorPassword() const { return m_operatorPassword; }
    const std::string &root() const { return m_root.path(); }
    /// "127.0.0.1/PORT:" + path.
    std::string connectionString(const std::string &path) const;

    /// A fresh database made from db/schema.sql (or with the demo data),
    /// served by this server; returns its connection string.
    std::string createDatabase(bool demo = false);

    /// Creates (or changes the password of) a Firebird user and lets it read
    /// and write the project's tables in `database` (a connection string).
    void createUser(const std::string &name, const std::string &password);
    void grantTables(const std::string &database, const std::string &user);
    /// Runs scripts/grant-operator.sh on `database` (a connection string)
    /// for `user`, as SYSDBA; its output. Throws when the script fails.
    std::string grantOperator(const std::string &database, const std::string &user);

    /// What the server's monitoring tables (MON$ATTACHMENTS, MON$STATEMENTS,
    /// MON$TRANSACTIONS) list for `user` in `database` (a connection
    /// string) at this moment, the caller's own attachment left out.
    struct Activity {
        int attachments = 0;
        int runningStatements = 0;
        int activeTransactions = 0;
    };
    Activity activityOf(const std::string &database, const std::string &user);

    /// Whether another transaction waits for `transaction` (a number, as
    /// CURRENT_TRANSACTION gives it) to end in `database` (a connection
    /// string) at this moment: a pending request on its transaction lock in
    /// the server's lock table, as fb_lock_print shows it. That is the one
    /// sign of a wait that every road shows; the monitoring tables count a
    /// record wait on some roads only.
    bool transactionIsWaitedFor(const std::string &database, std::int64_t transaction) const;

    bool running();
    /// Ends the server process; attachments to it are lost.
    void stop();
    /// Starts it again on the same port with the same users.
    void start();

private:
    void prepareRoot();
    void writeConfig();
    /// Starts the process and waits until it serves our databases with our
    /// password; false (and the process stopped) when it does not.
    bool launch();

    TempDir m_root;
    int m_port = 0;
    std::string m_password;
    std::string m_operatorPassword;
    std::string m_adminDatabase; ///< path of a database of ours in the root
    ChildProcess m_process;
    int m_databases = 0;
};

} // namespace zabros::test
