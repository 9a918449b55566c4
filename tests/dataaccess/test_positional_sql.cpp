/*
 * Checks that two readings of the same SQL text agree on what counts as a named parameter: the
 * rewriting to question marks and the parsing of names. The first suite compares the rewritten
 * text exactly and counts its markers against the parsed names. The second takes texts with
 * nameless colons and also rebuilds a Params list, expecting the same names in the same order and
 * as many markers. Both are gtest value-parameterised suites whose cases share no state.
 */
#include "dataaccess/ParamParser.h"
#include "dataaccess/PositionalSql.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <ostream>

namespace zabros::test {
namespace {

struct PositionalCase {
    const char *text;
    const char *positional;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of the struct;
// without it a failing case would be printed as raw bytes.
void PrintTo(const PositionalCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class PositionalSqlTest : public ::testing::TestWithParam<PositionalCase>
{
};

TEST_P(PositionalSqlTest, MarksEachParameterTheParserFinds)
{
    const PositionalCase &c = GetParam();
    const std::string out = positionalSql(c.text);
    EXPECT_EQ(out, c.positional);
    // One marker per parameter, or binding by position would shift. (No case
    // below has a question mark of its own.)
    EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '?')),
              parseParamNames(c.text).size());
}

// A colon inside single, double or back quotes is plain text, and a doubled colon comes out as
// one: "SELECT a::b, :C;" gives "SELECT a:b, ?;". A repeated name gets a marker at each place it
// stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, PositionalSqlTest,
    ::testing::Values(
        PositionalCase{"WHERE CODIGO =:XCODIGO", "WHERE CODIGO =?"},
        PositionalCase{"(CODIGO=:XCODIGO)", "(CODIGO=?)"},
        PositionalCase{"SET A = :X, B = :X", "SET A = ?, B = ?"},
        PositionalCase{"WHERE A = ':NOT' AND B = :Y", "WHERE A = ':NOT' AND B = ?"},
        PositionalCase{"WHERE A = \"x:y\" AND B = `:z` AND C = :W",
                       "WHERE A = \"x:y\" AND B = `:z` AND C = ?"},
        PositionalCase{"SELECT a::b, :C;", "SELECT a:b, ?;"},
        PositionalCase{"VALUES(:A,:B)\r\n:C\n", "VALUES(?,?)\r\n?\n"},
        PositionalCase{"WHERE X = :\"Quoted name\" ", "WHERE X = ? "},
        PositionalCase{"WHERE X = :\"\" ", "WHERE X = ? "},
        PositionalCase{"A = : B", "A = ? B"},
        PositionalCase{"a=: , :", "a=? , ?"},
        PositionalCase{"VALUES(:, :B)", "VALUES(?, ?)"},
        PositionalCase{"no parameters at all", "no parameters at all"},
        PositionalCase{":P", "?"},
        PositionalCase{"SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - :XQUANT\r\nWHERE CODIGO = :XCODPRO\r\n",
                       "SET ESTOQUE_ATUAL = ESTOQUE_ATUAL - ?\r\nWHERE CODIGO = ?\r\n"}));

// A colon before a delimiter, at the end of the text or before nothing but
// quotes is a parameter with an empty name: dropping it would bind every
// later value one position too early.
struct EmptyNameCase {
    const char *text;
    // In order of appearance, with an empty string for a nameless colon: "VALUES(:A,:;:)" gives
    // "A", "" and "".
    std::vector<std::string> names;
};

void PrintTo(const EmptyNameCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class EmptyParamNameTest : public ::testing::TestWithParam<EmptyNameCase>
{
};

TEST_P(EmptyParamNameTest, CountsAsAParameterInItsPlace)
{
    const EmptyNameCase &c = GetParam();
    EXPECT_EQ(parseParamNames(c.text), c.names);
    Params params;
    rebuildParams(c.text, params);
    // Has to stop the test on a mismatch, since the loop indexes params by the number of expected
    // names.
    ASSERT_EQ(params.size(), c.names.size());
    for (std::size_t i = 0; i < c.names.size(); ++i)
        EXPECT_EQ(params[i].name(), c.names[i]) << "position " << i;
    const std::string out = positionalSql(c.text);
    EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '?')),
              c.names.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyParamNameTest,
    ::testing::Values(EmptyNameCase{"a=: , :", {"", ""}},
                      EmptyNameCase{":", {""}},
                      EmptyNameCase{"A = : B", {""}},
                      EmptyNameCase{"SET A = :, B = :XB", {"", "XB"}},
                      EmptyNameCase{"VALUES(:A,:;:)", {"A", "", ""}},
                      EmptyNameCase{"(:)\r\n:\n:Z", {"", "", "Z"}},
                      EmptyNameCase{"WHERE X = :\"\" AND Y = :Y", {"", "Y"}},
                      EmptyNameCase{"a::b, :", {""}}));

} // namespace
} // namespace zabros::test
