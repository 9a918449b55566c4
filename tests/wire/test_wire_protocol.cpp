// Both ends of the gateway protocol in one process: what the module writes,
// the gateway reads back field for field; what the gateway answers, the
// module reads as meant.
#include "wire/Answers.h"
#include "wire/Fields.h"
#include "wire/GatewayRequest.h"
#include "wire/RequestWriter.h"
#include "wire/Routes.h"
#include "wire/StatementKind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zabros::test {

// routeAddress and routeOf must be inverses: the address one side builds has to lead the other
// side to the same route.
TEST(WireRoutes, AddressesAndPathsNameTheSameRoute)
{
    const struct {
        wire::Route route;
        const char *address;
    } cases[] = {
        {wire::Route::Login, "http://loja:8080/Quor/login"},
        {wire::Route::Sql, "http://loja:8080/Quor/sql"},
        {wire::Route::Batch, "http://loja:8080/Quor/batch"},
        {wire::Route::Health, "http://loja:8080/Quor/health"},
    };
    for (const auto &c : cases) {
        const std::string address = wire::routeAddress("http://loja:8080", "Quor", c.route);
        EXPECT_EQ(address, c.address);
        const std::string path = address.substr(std::string("http://loja:8080").size());
        EXPECT_EQ(wire::routeOf(path, "Quor"), c.route) << path;
    }
    // Joined as they are: a URL ending with a slash gives a double slash,
    // which names no route.
    EXPECT_EQ(wire::routeAddress("http://loja/", "Quor", wire::Route::Sql), "http://loja//Quor/sql");
    // The match is exact and respects case. "/Quorx/sql" and "/Quor/sqlx" would slip through a
    // comparison of prefixes, and "/Quor/sql/" through one that drops a closing slash.
    for (const char *path : {"//Quor/sql", "/Quor/sql/", "/quor/sql", "/Quor/SQL", "/Quor", "/Quor/", "/Quorx/sql",
                             "/Quor/sqlx", "/metrics", "", "/Quor/metrics"})
        EXPECT_FALSE(wire::routeOf(path, "Quor")) << path;
}

TEST(WireRequest, WhatTheModuleWritesTheGatewayReads)
{
    // The values are ones that careless encoding would change. A "+" stands for a blank in a form
    // body, so the password "a&b=c d%+" would come back ending in a blank if its "+" were sent
    // raw. The doubled and trailing blanks of the first statement must survive too.
    const struct {
        wire::Credentials who;
        std::string q;
        bool compressed;
    } cases[] = {
        {{"BASE", "SYSDBA", "masterkey"}, "SELECT * FROM CALCULO  WHERE  (CODIGO= 15)  ", false},
        {{"BASE", "caixa", "a&b=c d%+"}, "SELECT 'AÇÚCAR' FROM X", true},
        {{"BASE", "", ""}, "", false},
        {{"Loja Centro", "operador", "sénha\tcom\r\nlinhas"}, "UPDATE P SET D = 'O''Brien' WHERE C = 1", false},
    };
    for (const auto &c : cases) {
        const auto read = GatewayRequest::parse(wire::statementBody(c.compressed, c.who, c.q));
        ASSERT_TRUE(read) << c.q;
        EXPECT_TRUE(read->isStatement());
        EXPECT_EQ(read->compressed(), c.compressed);
        EXPECT_EQ(read->value(wire::field::kDatabase), c.who.database);
        EXPECT_EQ(read->value(wire::field::kUser), c.who.user);
        EXPECT_EQ(read->value(wire::field::kPassword), c.who.password);
        EXPECT_EQ(read->value(wire::field::kStatement), c.q);
        // The count catches what the single values cannot: a separator left unescaped would add a
        // field. Empty values still count, so the five are z, db, u, p and q even for the row
        // without user, password or statement.
        EXPECT_EQ(read->fieldCount(), 5u);

        const auto login = GatewayRequest::parse(wire::loginBody(c.who));
        ASSERT_TRUE(login);
        // A login carries no q, and that absence is what keeps it from being read as a statement.
        EXPECT_FALSE(login->isStatement());
        EXPECT_EQ(login->value(wire::field::kUser), c.who.user);
        EXPECT_EQ(login->value(wire::field::kPassword), c.who.password);
        EXPECT_EQ(login->fieldCount(), 3u);
    }
}

// Round trips alone would still pass if writer and reader changed together, so these comparisons
// fix the exact bytes.
TEST(WireRequest, TheBodyIsTheDescribedFieldList)
{
    // The worked example: five fields in order, each followed by "&".
    EXPECT_EQ(wire::statementBody(false, {"BASE", "", ""}, "SELECT * FROM CALCULO  WHERE  (CODIGO= 15)  "),
              "z=false&db=BASE&u=&p=&q=SELECT+%2A+FROM+CALCULO++WHERE++%28CODIGO%3D+15%29++&");
    EXPECT_EQ(wire::loginBody({"BASE", "SYSDBA", "a&b"}), "db=BASE&u=SYSDBA&p=a%26b&");
    // A batch repeats q once for each statement, in order, and puts the guard last; an empty guard
    // is left out altogether.
    EXPECT_EQ(wire::batchBody({"BASE", "u", "p"}, {"A", "B"}, ""), "z=false&db=BASE&u=u&p=p&q=A&q=B&");
    EXPECT_EQ(wire::batchBody({"BASE", "u", "p"}, {"A"}, "SELECT 1"), "z=false&db=BASE&u=u&p=p&q=A&guard=SELECT+1&");
}

TEST(WireRequest, ABatchReadsBackInOrderWithItsGuard)
{
    // The empty third statement must keep its place, or DELETE would move from index 3 to 2. The
    // literal 'q=1&q=2' would split into further q fields if it were not escaped.
    const std::vector<std::string> statements{"UPDATE A SET X = 1", "INSERT INTO B VALUES ('q=1&q=2')", "", "DELETE FROM C"};
    const auto read = GatewayRequest::parse(wire::batchBody({"BASE", "u", "p"}, statements, "SELECT 1 FROM D"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->values(wire::field::kStatement), statements);
    EXPECT_EQ(read->value(wire::field::kGuard), "SELECT 1 FROM D");
    EXPECT_FALSE(read->compressed());
    const auto unguarded = GatewayRequest::parse(wire::batchBody({"BASE", "u", "p"}, statements, ""));
    ASSERT_TRUE(unguarded);
    // No guard means an absent field, not an empty one, so the reader can test for the pointer.
    EXPECT_EQ(unguarded->field(wire::field::kGuard), nullptr);
}

TEST(WireAnswers, TheErrorPageCarriesTheMessageBack)
{
    // Line breaks must come back as they were sent, "\n" and "\r\n" each in its own form, and
    // markup characters must return unescaped.
    const char *messages[] = {
        "Tabela PRODUTOS inexistente",
        "violation of PRIMARY & UNIQUE <KEY> \"PK_X\" on table \"ZABROS\"",
        "line one\nline two\r\nline three",
        "",
        "</font></strong></p> inside",
        "ação & preço",
    };
    for (const std::string message : messages) {
        const std::string page = wire::errorPage(message);
        EXPECT_TRUE(wire::isErrorPage(page));
        // Escaped on the way, a closing fragment in the message does not end it.
        EXPECT_EQ(wire::extractServerMessage(page), message) << message;
    }
    // Only the exact title makes a page.
    EXPECT_FALSE(wire::isErrorPage("<title>quor.net</title>"));
    EXPECT_FALSE(wire::isErrorPage("OK 1"));
    // An empty message and a text that is no page both give "", so isErrorPage is what tells them
    // apart.
    EXPECT_EQ(wire::extractServerMessage("no page at all"), "");
}

TEST(WireAnswers, OnlyOkAndACountConfirmsAWrite)
{
    // Zero is a valid count, which is why failure needs an empty optional rather than 0. The last
    // value is the largest a long long holds.
    for (long long n : {0LL, 1LL, 42LL, 9223372036854775807LL})
        EXPECT_EQ(wire::readOkAnswer(wire::okAnswer(n)), n);
    // Blanks and line ends are accepted after the number but not before "OK". The twenty-digit
    // count exceeds a long long and must give nothing, not a clamped number that would look like a
    // confirmed write.
    const struct {
        const char *answer;
        std::optional<long long> rows;
    } cases[] = {
        {"OK 3\r\n", 3}, {"OK 3 ", 3}, {"OK 3\n\n", 3}, {"OK ", std::nullopt}, {"OK", std::nullopt},
        {"ok 3", std::nullopt}, {" OK 3", std::nullopt}, {"OK 3x", std::nullopt}, {"OK -1", std::nullopt},
        {"OK 3 4", std::nullopt}, {"", std::nullopt}, {"OK 99999999999999999999", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wire::readOkAnswer(c.answer), c.rows) << c.answer;
}

TEST(WireStatementKind, TheModulesSelectTestDecidesZAndTheLogsKind)
{
    // The kind is "select" in exactly the rows where the select flag is true, so the two functions
    // must draw the line at the same place, down to the tab after the word.
    const struct {
        const char *q;
        bool select;
        const char *kind;
    } cases[] = {
        {"SELECT * FROM X", true, "select"},
        {"  \r\n select 1 from rdb$database", true, "select"},
        {"\x01SeLeCt 1", true, "select"},
        {"(SELECT 1)", false, "other"},
        {"SELECT\t1", false, "other"},
        {"SELECT", false, "other"},
        {"select ", false, "other"}, // trimmed first: "select" alone
        {"UPDATE P SET X = 1", false, "update"},
        {" insert into t values (1)", false, "insert"},
        {"DELETE FROM T", false, "delete"},
        {"EXECUTE BLOCK AS BEGIN END", false, "other"},
        {"", false, "other"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(wire::isSelectStatement(c.q), c.select) << c.q;
        EXPECT_EQ(GatewayRequest::kindOf(c.q), c.kind) << c.q;
        // What the module sends as z is what the gateway may answer compressed.
        const auto read = GatewayRequest::parse(wire::statementBody(wire::isSelectStatement(c.q), {"B", "u", "p"}, c.q));
        ASSERT_TRUE(read);
        // Closes the circle: the flag computed from the text travels as z and must come out of the
        // parser unchanged.
        EXPECT_EQ(read->compressed(), c.select) << c.q;
    }
}

} // namespace zabros::test
