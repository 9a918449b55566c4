/*
 * Checks how GatewayRequest turns a form-encoded body into named fields and what it concludes from
 * them. The first test builds its body with encodeFormBody, so writer and parser are checked as a
 * pair; the second uses raw bodies to reach damaged and odd spellings. The last passes statement
 * text straight to kindOf, without a body. The tests share no state.
 */
#include "wire/GatewayRequest.h"

#include "wire/FormBody.h"

#include <gtest/gtest.h>

#include <string>

namespace zabros::test {

TEST(GatewayRequest, ReadsTheFieldsTheModuleSends)
{
    // The password holds characters the form format uses itself. Sent raw, "p=a&b=c d%" would come
    // back as p "a" and a further field b.
    const std::string body = encodeFormBody({"z=true", "db=BASE", "u=caixa", "p=a&b=c d%", "q=SELECT 'AÇÚCAR' FROM X"});
    const auto request = GatewayRequest::parse(body);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->value("db"), "BASE");
    EXPECT_EQ(request->value("u"), "caixa");
    EXPECT_EQ(request->value("p"), "a&b=c d%");
    EXPECT_EQ(request->value("q"), "SELECT 'AÇÚCAR' FROM X");
    EXPECT_TRUE(request->compressed());
    EXPECT_TRUE(request->isStatement());
    EXPECT_EQ(request->statementKind(), "select");
    // An absent name gives a null pointer here but "" from value(), so field() is what tells a
    // missing field from an empty one.
    EXPECT_EQ(request->field("x"), nullptr);
    EXPECT_EQ(request->value("x"), "");
}

TEST(GatewayRequest, DecidesBetweenARequestAndBadRequest)
{
    // A statement needs both names present, whatever their values: "db&q&" is one, "q=SELECT+1&"
    // without db is not.
    const struct {
        const char *body;
        bool decodes;
        bool statement;
        bool compressed;
    } cases[] = {
        {"z=false&db=BASE&u=&p=&q=SELECT+1&", true, true, false},
        {"db=BASE&q=&", true, true, false},              // an empty statement is still one
        {"z=TRUE&db=B&q=x&", true, true, false},         // only the exact "true" compresses
        {"z=true&db=B&q=x", true, true, true},           // no closing ampersand
        {"db=BASE&u=&p=&", true, false, false},          // a login's fields
        {"q=SELECT+1&", true, false, false},
        {"", true, false, false},
        {"&&&", true, false, false},
        {"db&q&", true, true, false},                     // names without values
        {"db=A&db=B&q=1&", true, true, false},
        {"z=false&db=BASE&q=%ZZ&", false, false, false},
        {"db=%G", false, false, false},
        {"db=%4", false, false, false},
        {"%=x&", false, false, false},
    };
    for (const auto &c : cases) {
        const auto request = GatewayRequest::parse(c.body);
        ASSERT_EQ(request.has_value(), c.decodes) << c.body;
        if (!request)
            continue;
        EXPECT_EQ(request->isStatement(), c.statement) << c.body;
        EXPECT_EQ(request->compressed(), c.compressed) << c.body;
    }
    // Of a name sent twice the first counts.
    EXPECT_EQ(GatewayRequest::parse("db=A&db=B&q=1&")->value("db"), "A");
    EXPECT_EQ(GatewayRequest::parse("db&q&")->value("db"), "");
}

TEST(GatewayRequest, NamesTheKindOfStatement)
{
    // The counted constructor keeps the leading NUL; a plain literal would end there and leave an
    // empty string, which is "other". In the last row 0xC3 as a signed char is -61, below the
    // blank's 32, so a signed comparison would skip both bytes and answer "update".
    const struct {
        std::string q;
        const char *kind;
    } cases[] = {
        {"SELECT * FROM PRODUTOS", "select"},
        {"\r\n  select a from b", "select"},
        {"SELECT\tA FROM B", "other"},  // the module's own test wants a blank after the word
        {"(SELECT 1 FROM X)", "other"},
        {"UPDATE PRODUTOS SET A = 1", "update"},
        {"  insert into ZABROS values (1)", "insert"},
        {"Delete FROM X", "delete"},
        {"UPDATES X", "other"},
        {"UPDATE", "update"},
        {"upd", "other"},
        {"EXECUTE PROCEDURE P", "other"},
        {"", "other"},
        {std::string("\0UPDATE X", 9), "update"}, // control characters count as blanks
        {"\x01\x02 update x", "update"},
        {"\xC3\x87UPDATE", "other"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GatewayRequest::kindOf(c.q), c.kind) << c.q;
}

} // namespace zabros::test
