// scripts/backup-db.sh and scripts/restore-db.sh: a database backed up and
// restored has every row and every grant it had, embedded and through the
// server; an existing database is kept unless --replace is given; a failed
// run leaves nothing half-made.

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "support/ChildProcess.h"
#include "support/FirebirdServer.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace zabros::test {
namespace {

std::string scriptPath(const char *name)
{
    return TestDatabase::sourceDir() + "/scripts/" + name;
}

// Attaches anew for each call and reads in a transaction of its own, so a check made after a
// script has run does not look through a connection opened before it.
DataPacket queryAt(const std::string &database, const std::string &user, const std::string &password,
                   const std::string &sql)
{
    FbAttachment att = FbAttachment::attach(database, user, password);
    FbTransaction tr(att);
    FbStatement st(att);
    st.prepare(tr, sql);
    // The rows are collected in the packet before the commit ends the transaction that reads them.
    DataPacket rows = st.query(tr);
    tr.commit();
    return rows;
}

/// Every row of every table of the database, each table in the order of
/// all its columns, and the grants: what a restore must give back.
struct Contents {
    // Runs parallel to `rows`: the packet at an index holds the rows of the table name at the same
    // index.
    std::vector<std::string> tables;
    std::vector<DataPacket> rows;
    DataPacket grants;
    // Compares names, rows and grants together, so a lost table, a changed value or a missing
    // grant is enough to make two databases differ.
    bool operator==(const Contents &) const = default;
};

// Works from the database's own system tables rather than a fixed list, so a table added to the
// schema is compared without a change here.
Contents contentsOf(const std::string &database, const std::string &user, const std::string &password)
{
    Contents c;
    // COALESCE counts a null system flag as 0, a user relation. The order by name makes the lists
    // of two databases comparable position by position.
    const DataPacket tables = queryAt(database, user, password,
                                      "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                                      "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1");
    for (const auto &row : tables.rows) {
        const std::string table = plainText(row[0]);
        c.tables.push_back(table);
        // Only the number of columns is needed, because the ORDER BY below names them by position.
        const DataPacket columns = queryAt(database, user, password,
                                           "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = '"
                                               + table + "'");
        // A table of three columns gives "1, 2, 3". Sorting on all columns makes the result
        // independent of the order in which the rows are stored, which a restore may change.
        std::string order;
        for (int i = 1; i <= columns.rows.at(0).at(0).toInt32(); ++i)
            order += (i > 1 ? ", " : "") + std::to_string(i);
        c.rows.push_back(queryAt(database, user, password, "SELECT * FROM " + table + " ORDER BY " + order));
    }
    // The grantor is not among the columns read, so two databases whose grants differ only in who
    // gave them compare equal.
    c.grants = queryAt(database, user, password,
                       "SELECT RDB$USER, RDB$PRIVILEGE, RDB$RELATION_NAME, RDB$FIELD_NAME FROM RDB$USER_PRIVILEGES "
                       "WHERE RDB$RELATION_NAME NOT STARTING WITH 'RDB$' AND RDB$RELATION_NAME NOT STARTING WITH "
                       "'MON$' AND RDB$RELATION_NAME NOT STARTING WITH 'SEC$' ORDER BY 1, 2, 3, 4");
    return c;
}

/// Rows in every table the workstation writes, and an accented text.
void writeAPosting(const std::string &database, const std::string &user, const std::string &password)
{
    FbAttachment att = FbAttachment::attach(database, user, password);
    // The MONTAGENS_ITENS row repeats the CHAVE of the MONTAGENS row inserted before it, so the
    // two belong together. The UPDATE takes off the same quantity of 3 that the ZABROS row
    // records.
    for (const char *sql : {
             "INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, USUARIO, LINHAS) VALUES "
             "('0123456789abcdef0123456789abcdef', CURRENT_TIMESTAMP, 1001, 2, 'CAIXA', 1)",
             "INSERT INTO MONTAGENS_ITENS (CHAVE, SEQ, CODPRO, DESCRICAO, QUANT, PEDIDO) VALUES "
             "('0123456789abcdef0123456789abcdef', 1, 1001, 'ARRUELA LISA AÇO', 3, 12.5)",
             "INSERT INTO ENTRADAS (DATA, CODPRO, OBS, QUANT, USUARIO) VALUES (CURRENT_DATE, 1001, 'ENTRADA', 2, "
             "'CAIXA')",
             "INSERT INTO ZABROS (DATA, CODPRO, DESCRICAO, QUANT, CUSTO_SAIDA, USUARIO) VALUES (CURRENT_DATE, 1001, "
             "'PORCA SEXTAVADA', 3, 1.25, 'CAIXA')",
             "UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - 3 WHERE CODIGO = 1001",
         })
        att.executeImmediate(sql);
}

// Carries the environment that both scripts run with. Left empty it adds no login, as for database
// files; the server test fills it with ISC_USER and ISC_PASSWORD.
struct Scripts {
    Environment env;
    CommandResult backup(const std::string &database, const std::string &file) const
    {
        return runCommand({scriptPath("backup-db.sh"), database, file}, env);
    }
    // Takes its arguments in the order the script does, the backup file first and the database
    // second, the reverse of `backup`. Without `replace` the switch is left out, which is how the
    // refusals are provoked.
    CommandResult restore(const std::string &file, const std::string &database, bool replace = false) const
    {
        std::vector<std::string> argv = {scriptPath("restore-db.sh")};
        if (replace)
            argv.push_back("--replace");
        argv.push_back(file);
        argv.push_back(database);
        return runCommand(argv, env);
    }
};

// Takes the contents before the backup and compares them with those of a database restored under a
// new name, so the source cannot stand in for the result.
TEST(BackupAndRestore, AnEmbeddedDatabaseComesBackRowForRowWithItsGrants)
{
    TestDatabase source(TestDatabase::Content::Demo);
    writeAPosting(source.path(), source.user(), source.password());
    const Contents before = contentsOf(source.path(), source.user(), source.password());
    // Guards the comparison at the end: two empty databases, or two without grants, would also
    // compare equal.
    ASSERT_GT(before.rows.size(), 5u);
    ASSERT_FALSE(before.grants.rows.empty());

    const TempDir dir;
    const Scripts scripts;
    const std::string backup = dir.file("quor.fbk");
    CommandResult r = scripts.backup(source.path(), backup);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // A successful run prints nothing, so a stray warning fails the test even with exit code 0.
    EXPECT_EQ(r.output, "");
    EXPECT_GT(fs::file_size(backup), 0u);
    // Every row of the shop is in it: its owner's alone, whatever the umask.
    EXPECT_EQ(fs::status(backup).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const std::string restored = dir.file("restored.fdb");
    r = scripts.restore(backup, restored);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "");
    // The source was read with its own user and this one as SYSDBA. The login is no part of
    // Contents, so the two can still be compared.
    EXPECT_EQ(contentsOf(restored, "SYSDBA", "embedded"), before);
    // The operator works on the restored database as before.
    FbAttachment att = FbAttachment::attach(restored, kOperatorUser, "embedded");
    // Setting the column to itself needs the operator's right to update but leaves the stock as it
    // was.
    EXPECT_NO_THROW(att.executeImmediate("UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL WHERE CODIGO = 1001"));
}

// Follows one database through three states: as backed up, after a later posting, and after the
// restore. A refused restore must leave the second state, a replacing one must bring back the
// first.
TEST(BackupAndRestore, AnExistingDatabaseIsKeptUnlessReplaceIsAsked)
{
    TestDatabase source(TestDatabase::Content::Demo);
    const TempDir dir;
    const Scripts scripts;
    const std::string backup = dir.file("quor.fbk");
    ASSERT_EQ(scripts.backup(source.path(), backup).exitCode, 0);
    // Nothing is written between the backup and this reading, so it is also what the backup file
    // holds.
    const Contents backedUp = contentsOf(source.path(), source.user(), source.password());

    // After the backup the database moves on; a restore over it is refused
    // and leaves it as it is.
    writeAPosting(source.path(), source.user(), source.password());
    const Contents current = contentsOf(source.path(), source.user(), source.password());
    // If the posting changed nothing, the checks below could not tell a kept database from a
    // replaced one.
    ASSERT_NE(current, backedUp);
    CommandResult r = scripts.restore(backup, source.path());
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("already exists"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("--replace"), std::string::npos) << r.output;
    EXPECT_EQ(contentsOf(source.path(), source.user(), source.password()), current);

    r = scripts.restore(backup, source.path(), true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The posting made after the backup is gone again: replacing means the old state as a whole,
    // not a merge of the two.
    EXPECT_EQ(contentsOf(source.path(), source.user(), source.password()), backedUp);
    // No file of the restore's own stays beside it.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(fs::path(source.path()).parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"test.fdb"});

    // A backup never overwrites one made before.
    r = scripts.backup(source.path(), backup);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("already exists"), std::string::npos) << r.output;
}

// Runs five failing cases in one folder and looks at the folder once at the end, so a leftover of
// one of them shows up whichever it was.
TEST(BackupAndRestore, AFailedRunLeavesNothingHalfMade)
{
    const TempDir dir;
    const Scripts scripts;
    // Fills 4096 bytes with one repeated value, so the file exists and can be read but is not a
    // backup.
    std::ofstream(dir.file("garbage.fbk"), std::ios::binary) << std::string(4096, '\x5a');
    struct Case {
        const char *what;
        CommandResult result;
    };
    // The scripts run here, while the list is being built and in the order written. The loop below
    // only examines the stored results.
    const std::vector<Case> cases = {
        {"a backup of no database", scripts.backup(dir.file("missing.fdb"), dir.file("missing.fbk"))},
        {"a backup of a server database that is not there",
         scripts.backup(FirebirdServer::shared().connectionString(dir.file("nothing.fdb")), dir.file("nothing.fbk"))},
        {"a restore of a file that is no backup", scripts.restore(dir.file("garbage.fbk"), dir.file("garbage.fdb"))},
        {"a restore of no file", scripts.restore(dir.file("none.fbk"), dir.file("none.fdb"))},
        {"a restore into no folder", scripts.restore(dir.file("garbage.fbk"), dir.file("no/such/folder/x.fdb"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(c.result.exitCode, 0) << c.result.output;
        // A failure has to say something; an exit code alone would leave the administrator without
        // a reason.
        EXPECT_FALSE(c.result.output.empty());
    }
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // Only the input made by the test is left. A started garbage.fdb or an empty missing.fbk would
    // appear as a second name.
    EXPECT_EQ(names, std::vector<std::string>{"garbage.fbk"});
}

// Repeats the round trip on a server database, then the refusal and the replacement. The login
// comes from the environment here, so a run without one is tried first.
TEST(BackupAndRestore, ThroughTheServerAsItsAdministrator)
{
    FirebirdServer &server = FirebirdServer::shared();
    ASSERT_TRUE(server.running());
    const std::string source = server.createDatabase(true);
    writeAPosting(source, "SYSDBA", server.sysdbaPassword());
    const Contents before = contentsOf(source, "SYSDBA", server.sysdbaPassword());

    const TempDir dir;
    const Scripts asAdministrator{{{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", server.sysdbaPassword()}}};
    const Scripts withoutLogin{{{"ISC_USER", ""}, {"ISC_PASSWORD", ""}}};
    const std::string backup = dir.file("quor.fbk");
    CommandResult r = withoutLogin.backup(source, backup);
    // A missing login gives exit code 2, apart from the 1 that the embedded test expects for a
    // database or backup that already exists.
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("ISC_USER"), std::string::npos) << r.output;
    // Uses the same file name as the refused run. As a backup does not overwrite an existing file,
    // success here also shows that the refused run left none.
    r = asAdministrator.backup(source, backup);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(fs::status(backup).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The process id keeps the names of two test processes apart should they use the same server
    // folder.
    const std::string restored = server.connectionString(server.root() + "/restored-" + std::to_string(::getpid())
                                                         + ".fdb");
    r = asAdministrator.restore(backup, restored);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(contentsOf(restored, "SYSDBA", server.sysdbaPassword()), before);
    // The operator's login is the server's, its grants the database's.
    EXPECT_NO_THROW(FbAttachment::attach(restored, kOperatorUser, server.operatorPassword())
                        .executeImmediate("UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL WHERE CODIGO = 1001"));

    // Over a database the server has, only with --replace, which the
    // refusal names (not gbak's own switch).
    r = asAdministrator.restore(backup, source);
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("already exists; not overwriting it (--replace replaces it)"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("-REP"), std::string::npos) << r.output;
    // The refused restore must not have touched the source, which still holds the posting written
    // before the backup.
    EXPECT_EQ(contentsOf(source, "SYSDBA", server.sysdbaPassword()), before);
    // Makes the source differ from the backup by removing at least the ZABROS row of the posting.
    // Without this the last comparison would hold even if --replace did nothing.
    FbAttachment::attach(source, "SYSDBA", server.sysdbaPassword()).executeImmediate("DELETE FROM ZABROS");
    r = asAdministrator.restore(backup, source, true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(contentsOf(source, "SYSDBA", server.sysdbaPassword()), before);
}

} // namespace
} // namespace zabros::test
