/*
 * Edits a table of rows of differing length and compares it with plain nested vectors, then checks
 * that values and tables taken out of one stay readable once it is destroyed. The first test
 * changes one small table step by step, so each expectation depends on the edits before it. The
 * second fills a table through the append calls, takes a value, two copies and a moved-to table
 * from it, destroys it and only then compares.
 */
#include "platform/RowTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zabros::test {
namespace {

using Rows = std::vector<std::vector<Variant>>;

const std::string kLong = "PARAFUSO SEXTAVADO AÇO INOX 3/8";

TEST(RowTable, KeepsRowsOfAnyLengthInOrder)
{
    RowTable t{{Variant(1), Variant("a")}, {}, {Variant(3), Variant(kLong), Variant(2.5)}};
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].size(), 2u);
    EXPECT_TRUE(t[1].empty());
    EXPECT_EQ(t.back()[1], Variant(kLong));
    EXPECT_THROW(t.at(3), std::out_of_range);
    EXPECT_THROW(t.at(0).at(2), std::out_of_range);
    std::size_t cells = 0;
    for (const RowTable::Row row : t)
        cells += row.size();
    EXPECT_EQ(cells, 5u);

    // Row 1 grows from no cells to three and row 0 shrinks from two to one, so the other rows must
    // keep their cells when a length changes.
    t.setRow(1, {Variant(9), Variant(8), Variant(7)});
    t.setRow(0, {Variant("só")});
    EXPECT_EQ(t, (Rows{{Variant("só")}, {Variant(9), Variant(8), Variant(7)}, {Variant(3), Variant(kLong), Variant(2.5)}}));
    t.eraseRow(1);
    EXPECT_EQ(t, (Rows{{Variant("só")}, {Variant(3), Variant(kLong), Variant(2.5)}}));
    // The length applies to both rows: the one-cell row gains a null and the three-cell row loses
    // its 2.5.
    t.setRowLength(2);
    EXPECT_EQ(t, (Rows{{Variant("só"), Variant::null()}, {Variant(3), Variant(kLong)}}));
    t.clear();
    EXPECT_TRUE(t.empty());
}

// Readers keep long texts in the table's own store; nothing taken out of a
// table, nor a copy of it, may depend on that store.
TEST(RowTable, TextsInTheStoreOutliveNothingButTheirTable)
{
    auto table = std::make_unique<RowTable>();
    for (int r = 0; r < 3000; ++r) {
        table->startRow();
        table->append(r);
        table->appendText(kLong + " " + std::to_string(r));
        table->appendText("curto");
        table->appendNull();
    }
    table->startRow();
    // Asking for cell 2 of the row just started extends it to three cells with a null in front, as
    // the checks on row 3000 expect.
    table->setText(table->lastRowCell(2), std::string(100000, 'x')); // a text bigger than a block

    const Variant copied = (*table)[1234][1];
    Variant moved = std::move(table->lastRowCell(2));
    const RowTable copy = *table;
    RowTable assigned;
    assigned = *table;
    const RowTable taken = std::move(*table);
    table.reset();

    EXPECT_EQ(copied, Variant(kLong + " 1234"));
    EXPECT_EQ(moved.toString().size(), 100000u);
    for (const RowTable *t : std::vector<const RowTable *>{&copy, &assigned, &taken}) {
        ASSERT_EQ(t->size(), 3001u);
        EXPECT_EQ((*t)[2999][1], Variant(kLong + " 2999"));
        EXPECT_EQ((*t)[0][2], Variant("curto"));
        EXPECT_TRUE((*t)[0][3].isNull());
        EXPECT_EQ((*t)[3000].size(), 3u);
        EXPECT_TRUE((*t)[3000][0].isNull());
    }
    EXPECT_EQ(copy, taken);
}

} // namespace
} // namespace zabros::test
