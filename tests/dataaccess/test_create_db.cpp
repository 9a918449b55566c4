/*
 * Runs the shell script that creates a database as a child process and judges it by its exit code,
 * its output and the database it leaves. A plain path in a TempDir goes through the embedded
 * engine, a connection string through the shared FirebirdServer with the login taken from ISC_USER
 * and ISC_PASSWORD. After a run, the query helpers open the result over an attachment of their
 * own, so the checks do not rest on what the script reports.
 */
#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "support/ChildProcess.h"
#include "support/FirebirdServer.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zabros::test {
namespace {

std::string script()
{
    return TestDatabase::sourceDir() + "/scripts/create-db.sh";
}

// Attaches anew for each question; on return the statement, the transaction and the attachment go
// in reverse order of declaration. The default login suits a plain path, where the embedded engine
// does not check the password; a database reached through the server needs the server's own.
DataPacket queryAt(const std::string &database, const std::string &sql,
                   const std::string &user = "SYSDBA", const std::string &password = "embedded")
{
    FbAttachment att = FbAttachment::attach(database, user, password);
    FbTransaction tr(att);
    FbStatement st(att);
    st.prepare(tr, sql);
    return st.query(tr);
}

// Gives the first column of the first row as text, so counts are compared as "0" or "4". An empty
// result becomes "<no row>", which differs from an empty text and makes std::stoi throw where a
// number was expected.
std::string firstValue(const std::string &database, const std::string &sql,
                       const std::string &user = "SYSDBA", const std::string &password = "embedded")
{
    const DataPacket p = queryAt(database, sql, user, password);
    return p.rows.empty() ? std::string("<no row>") : plainText(p.rows[0][0]);
}

// Cuts blanks from the end only, because system names sit in CHAR columns and come back padded.
// The test for empty must come before back(), which is undefined on an empty string.
std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

TEST(CreateDbScript, MakesTheSchemaEmbeddedAndSaysNothing)
{
    TempDir dir;
    const std::string path = dir.file("loja.fdb");
    const CommandResult r = runCommand({script(), path});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "");

    EXPECT_EQ(trimmed(firstValue(path, "SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE")), "WIN1252");
    const DataPacket tables = queryAt(path, "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                                            "WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1");
    std::vector<std::string> names;
    for (const auto &row : tables.rows)
        names.push_back(plainText(row[0]));
    EXPECT_EQ(names, (std::vector<std::string>{"AUDITORIA", "CALCULO", "COMPOSICOES", "COMPOSICOES_EXCLUIDAS",
                                               "COMPOSICOES_ITENS", "COMPOSICOES_VERSOES", "COMPOSICOES_VERSOES_ITENS",
                                               "DADOS_EMPRESA", "ENTRADAS", "MONTAGENS", "MONTAGENS_ITENS", "PRODUTOS",
                                               "ZABROS"}));
    // The order of the columns matters as well as their names, because a SELECT * hands them out
    // by position. Each name is followed by a blank, hence the blank at the end of the expected
    // text.
    const DataPacket calculo = queryAt(path, "SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS "
                                             "WHERE RDB$RELATION_NAME = 'CALCULO' "
                                             "ORDER BY RDB$FIELD_POSITION");
    std::string columns;
    for (const auto &row : calculo.rows)
        columns += plainText(row[0]) + " ";
    EXPECT_EQ(columns, "LOJA CODIGO DATA DT_ENTRADA NOTA_FISCAL IPI FINANCEIRO FRETE ICM_ENTRADA "
                       "VALOR_FABRICA CAT_CALCULO CAT ICM_SAIDA ICM_DIFERENCA CUSTO_ENTRADA DESPESA "
                       "CUSTO_SAIDA LUCRO VLR_AVISTA VLR_30DD VLR_3060DD VLR_306090DD VLR_FILIAL "
                       "LANCADO PEDIDO VLR_FRETE VLR_IPI VLR_FINANCEIRO VLR_ICME ");
    EXPECT_EQ(firstValue(path, "SELECT COUNT(*) FROM PRODUTOS"), "0");
}

// One command line the script must turn down: exit code 1 in the cases where the target is
// refused, 2 where the command line itself is wrong. The message need only occur somewhere in the
// output.
struct RefusalCase {
    const char *name;
    std::vector<std::string> args; ///< "@" stands for the folder of the test
    bool existingFile;
    int exitCode;
    const char *message;
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class CreateDbScriptRefusal : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(CreateDbScriptRefusal, LeavesEverythingAsItWas)
{
    const RefusalCase &c = GetParam();
    TempDir dir;
    const std::string existing = dir.file("loja.fdb");
    // The temporary stream is destroyed at the end of the statement, so the file is written out
    // and closed before the script looks at it.
    if (c.existingFile)
        std::ofstream(existing) << "not a database";
    std::vector<std::string> argv = {script()};
    // With the folder /tmp/t, "@/loja.fdb" becomes "/tmp/t/loja.fdb", while "--demo" passes
    // unchanged. front() needs a character, so the table must not hold an empty argument.
    for (const std::string &a : c.args)
        argv.push_back(a.front() == '@' ? dir.path() + a.substr(1) : a);

    const CommandResult r = runCommand(argv);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    if (c.existingFile) {
        std::ifstream in(existing);
        std::stringstream content;
        content << in.rdbuf();
        EXPECT_EQ(content.str(), "not a database");
    }
    // Only what the test itself put there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              c.existingFile ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateDbScriptRefusal,
    ::testing::Values(
        RefusalCase{"ExistingFile", {"@/loja.fdb"}, true, 1, "already exists; not overwriting it"},
        RefusalCase{"ExistingFileWithDemo", {"@/loja.fdb", "--demo"}, true, 1,
                    "already exists; not overwriting it"},
        RefusalCase{"MissingFolder", {"@/nope/loja.fdb"}, false, 1, "does not exist"},
        RefusalCase{"NoName", {}, false, 2, "usage:"},
        RefusalCase{"UnknownOption", {"@/x.fdb", "--force"}, false, 2, "unknown option --force"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CreateDbScript, DemoDataArrivesWithItsAccents)
{
    TempDir dir;
    const std::string path = dir.file("demo.fdb");
    const CommandResult r = runCommand({script(), path, "--demo"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "");

    // The name has 26 characters, one of them accented, so it would take 27 bytes in UTF-8; the
    // length check that follows tells the two apart.
    EXPECT_EQ(firstValue(path, "SELECT NOME FROM PRODUTOS WHERE CODIGO = 1001"),
              "PARAFUSO CABEÇA CHATA 4X40");
    // One byte per letter: the text was transliterated to WIN1252, not stored
    // as UTF-8 bytes.
    EXPECT_EQ(firstValue(path, "SELECT OCTET_LENGTH(NOME) FROM PRODUTOS WHERE CODIGO = 1001"), "26");
    EXPECT_EQ(firstValue(path, "SELECT NOME FROM PRODUTOS WHERE CODIGO = 1015"),
              "CONEXÃO JOELHO 90 PVC 25MM");
    const std::string company = firstValue(path, "SELECT NOME_RAZAO FROM DADOS_EMPRESA");
    EXPECT_EQ(company, "Comercial Andrade Materiais de Construção Ltda");
    EXPECT_EQ(company.find("ZORVAN"), std::string::npos);

    EXPECT_GE(std::stoi(firstValue(path, "SELECT COUNT(*) FROM PRODUTOS")), 30);
    EXPECT_EQ(firstValue(path, "SELECT COUNT(*) FROM PRODUTOS WHERE CODIGO >= 5000000"), "1");
    // The next two counts look at the link from both sides: at least two products have to be
    // without a cost sheet, but no cost sheet may lack its product.
    EXPECT_GE(std::stoi(firstValue(path, "SELECT COUNT(*) FROM PRODUTOS P WHERE NOT EXISTS "
                                         "(SELECT 1 FROM CALCULO C WHERE C.CODIGO = P.CODIGO)")),
              2);
    EXPECT_EQ(firstValue(path, "SELECT COUNT(*) FROM CALCULO C WHERE NOT EXISTS "
                               "(SELECT 1 FROM PRODUTOS P WHERE C.CODIGO = P.CODIGO)"),
              "0");
    // The demo's composition: kit 2002 from products that are in the
    // register, have a cost sheet and stock for one kit.
    EXPECT_EQ(firstValue(path, "SELECT COUNT(*) FROM COMPOSICOES_ITENS I JOIN PRODUTOS P ON P.CODIGO = I.CODIGO "
                               "JOIN CALCULO C ON C.CODIGO = I.CODIGO "
                               "WHERE I.CODIGO_ENTRADA = 2002 AND P.ESTOQUE_ATUAL >= I.QUANTIDADE"),
              "4");
    // Both counts cover the sheets with PEDIDO above zero, and the first drops those with a NULL
    // in one of the four columns. They agree only if no such sheet has a gap there.
    EXPECT_EQ(firstValue(path, "SELECT COUNT(*) FROM CALCULO WHERE PEDIDO > 0 AND IPI IS NOT NULL "
                               "AND VLR_FINANCEIRO IS NOT NULL AND FRETE IS NOT NULL "
                               "AND ICM_ENTRADA IS NOT NULL"),
              firstValue(path, "SELECT COUNT(*) FROM CALCULO WHERE PEDIDO > 0"));
}

TEST(CreateDbScript, ThroughAServerWithTheEnvironmentsLogin)
{
    FirebirdServer &server = FirebirdServer::shared();
    const std::string path = server.root() + "/by-script.fdb";
    const std::string database = server.connectionString(path);

    // The wrong password contains the right one, so the search below finds it if either of them is
    // printed. The refused run must also leave no file, because the next run creates a database
    // under the same name.
    const CommandResult refused = runCommand(
        {script(), database}, {{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", "wrong-" + server.sysdbaPassword()}});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.output.find("Your user name and password are not defined"), std::string::npos)
        << refused.output;
    EXPECT_EQ(refused.output.find(server.sysdbaPassword()), std::string::npos);

    const CommandResult r = runCommand({script(), database, "--demo"},
                                       {{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", server.sysdbaPassword()}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(firstValue(database, "SELECT NOME FROM PRODUTOS WHERE CODIGO = 1020", "SYSDBA",
                         server.sysdbaPassword()),
              "CHAPA DE AÇO GALVANIZADO 1MM");
}

// A creation that fails half-way (the schema refused after the database was
// made) leaves nothing behind, embedded and through a server: the same
// command then works, where a leftover empty database once made the rerun
// fail with "File exists".
TEST(CreateDbScript, AFailedCreationLeavesNothingAndTheRerunWorks)
{
    namespace fs = std::filesystem;
    FirebirdServer &server = FirebirdServer::shared();
    ASSERT_TRUE(server.running());
    TempDir dir;
    const std::string failing = dir.file("isql-failing-schema");
    // A shell script in front of isql-fb: it fails as soon as one argument ends in /schema.sql and
    // otherwise hands the same arguments on, so the database is created and only the schema step
    // breaks. The temporary stream closes the file before it is run as a program.
    std::ofstream(failing) << "#!/bin/sh\n"
                              "for a in \"$@\"; do case \"$a\" in */schema.sql) echo 'schema refused' >&2; exit 1;; "
                              "esac; done\n"
                              "exec isql-fb \"$@\"\n";
    fs::permissions(failing, fs::perms::owner_all);
    const Environment login = {{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", server.sysdbaPassword()}};
    const std::string onServer = server.root() + "/half-made.fdb";
    for (const std::string &database : {dir.file("half-made.fdb"), server.connectionString(onServer)}) {
        SCOPED_TRACE(database);
        Environment withFailingSchema = login;
        withFailingSchema.emplace_back("ISQL", failing);
        CommandResult r = runCommand({script(), database}, withFailingSchema);
        EXPECT_NE(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("schema refused"), std::string::npos) << r.output;
        // A name without a colon is the file itself; the connection string has one, and there the
        // file is looked for under the server's root.
        EXPECT_FALSE(fs::exists(database.find(':') == std::string::npos ? database : onServer));

        r = runCommand({script(), database}, login);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(firstValue(database, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'PRODUTOS'",
                             "SYSDBA", server.sysdbaPassword()),
                  "1");
    }
}

} // namespace
} // namespace zabros::test
