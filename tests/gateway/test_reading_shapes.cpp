// ReadingShapes: what the engine's plans said of SELECTs, remembered by the
// shape of their text.

#include "ReadingShapes.h"

#include <gtest/gtest.h>

#include <string>

namespace zabros {

TEST(ReadingShapes, TextsOfOneShapeDifferOnlyInLiteralsNumbersCommentsAndLayout)
{
    const struct {
        const char *a;
        const char *b;
        bool same;
    } cases[] = {
        {"SELECT CODIGO, NOME FROM PRODUTOS WHERE CODIGO = 1001", "SELECT CODIGO, NOME FROM PRODUTOS WHERE CODIGO = 42",
         true},
        {"SELECT NOME FROM PRODUTOS WHERE NOME = 'PARAFUSO'", "select nome\n  from produtos /* x */ where nome='x''y'",
         true},
        {"SELECT FIRST 1 NOME FROM PRODUTOS -- o primeiro", "SELECT FIRST 20 NOME FROM PRODUTOS", true},
        // Other names are other objects: another table, a view, a quoted
        // identifier, a column.
        {"SELECT NOME FROM PRODUTOS WHERE CODIGO = 1", "SELECT NOME FROM PRODUTOS_VISTA WHERE CODIGO = 1", false},
        {"SELECT NOME FROM PRODUTOS", "SELECT NOME FROM \"PRODUTOS\"", false},
        {"SELECT NOME FROM PRODUTOS", "SELECT NOME FROM produtos2", false},
        {"SELECT NOME FROM PRODUTOS", "SELECT NOME, COR FROM PRODUTOS", false},
        // Other punctuation or words: another kind of statement.
        {"SELECT NOME FROM PRODUTOS WHERE CODIGO = 1", "SELECT NOME FROM PRODUTOS WHERE CODIGO = 1 WITH LOCK", false},
        {"SELECT N FROM GW_PROC", "SELECT N FROM GW_PROC(1)", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ReadingShapes::shapeOf(c.a) == ReadingShapes::shapeOf(c.b), c.same) << c.a << " | " << c.b;
        ReadingShapes shapes(16, std::chrono::seconds(300));
        shapes.remember("127.0.0.1/3050:/dados/base.fdb", c.a, true);
        EXPECT_EQ(shapes.find("127.0.0.1/3050:/dados/base.fdb", c.b).has_value(), c.same) << c.a << " | " << c.b;
        // Each database learns its own.
        EXPECT_FALSE(shapes.find("127.0.0.1/3050:/dados/outra.fdb", c.a).has_value());
    }
}

TEST(ReadingShapes, RemembersBothVerdictsForALimitedTimeAndNumber)
{
    const std::string db = "BASE";
    ReadingShapes shapes(2, std::chrono::seconds(300));
    shapes.remember(db, "SELECT NOME FROM PRODUTOS WHERE CODIGO = 1", true);
    shapes.remember(db, "SELECT N FROM GW_VISTA", false);
    EXPECT_EQ(shapes.find(db, "SELECT NOME FROM PRODUTOS WHERE CODIGO = 7"), std::optional<bool>(true));
    EXPECT_EQ(shapes.find(db, "SELECT N FROM GW_VISTA"), std::optional<bool>(false));

    // Full: the oldest goes first.
    shapes.remember(db, "SELECT COR FROM PRODUTOS", true);
    EXPECT_EQ(shapes.size(), 2u);
    EXPECT_FALSE(shapes.find(db, "SELECT NOME FROM PRODUTOS WHERE CODIGO = 1").has_value());
    EXPECT_TRUE(shapes.find(db, "SELECT N FROM GW_VISTA").has_value());

    // A reload forgets everything.
    shapes.forgetAll();
    EXPECT_FALSE(shapes.find(db, "SELECT N FROM GW_VISTA").has_value());

    // Past the lifetime a verdict is asked for again.
    ReadingShapes brief(16, std::chrono::seconds(0));
    brief.remember(db, "SELECT COR FROM PRODUTOS", true);
    EXPECT_FALSE(brief.find(db, "SELECT COR FROM PRODUTOS").has_value());
}

} // namespace zabros
