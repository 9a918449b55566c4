/*
 * Exercises an in-memory data set through its whole working cycle: append or edit, write fields,
 * post or cancel, walk, locate, close and reopen. The fixture tests start from an empty list that
 * is open in Browse state, and fill it by the same append, write and post steps; the remaining
 * tests load packets, with or without fields declared beforehand. Writing a field needs Edit or
 * Insert state, and moving the cursor first settles whatever row is pending. An observer that
 * counts its calls shows what views are told while controls are suspended.
 */
#include "platform/DataSet.h"
#include "platform/Error.h"
#include "platform/RegionalFormats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zabros::test {
namespace {

// Counts what a view would hear.
class CountingObserver : public DataSetObserver
{
public:
    int changed = 0;
    int rows = 0;
    int current = 0;
    int updates = 0;
    // Leaves out the updates count: updateRecord asks a view to hand over its pending edits
    // instead of announcing a change, and it is expected even while controls are disabled.
    int total() const { return changed + rows + current; }

    void dataSetChanged() override { ++changed; }
    void rowChanged(int) override { ++rows; }
    void currentChanged() override { ++current; }
    void updateRecord() override { ++updates; }
};

// An item list declared the way the workstation declares its own, empty and open.
class DataSetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The separators are shared state outside the data set and are read when text is
        // converted, so they are set again before each test. With a comma as decimal separator
        // "1,25" is a number.
        RegionalFormats pinned;
        pinned.decimalSeparator = ",";
        pinned.thousandSeparator = ".";
        RegionalFormats::setCurrent(pinned);
        ds.addField("Codigo", FieldType::Integer);
        ds.addField("Quantidade", FieldType::Integer);
        ds.addField("Nome", FieldType::String, 100);
        ds.addField("Pedido", FieldType::Float).setDisplayFormat(kMoneyFormat);
        ds.addField("Nome_Produto", FieldType::String, 30);
        // Opens the list on the fields declared above; from here on it is in Browse state with no
        // rows.
        ds.createDataSet();
    }

    // Leaves the new line posted and current, with the fields other than these two unwritten.
    void addLine(int codigo, double pedido)
    {
        ds.append();
        ds.fieldByName("Codigo").setAsInteger(codigo);
        ds.fieldByName("Pedido").setAsFloat(pedido);
        ds.post();
    }

    // Walks with the data set's own cursor, so first() posts or drops a pending row and the cursor
    // ends on the last line with eof set. A test that still cares about its position must set it
    // again afterwards.
    std::vector<int> codes()
    {
        std::vector<int> out;
        for (ds.first(); !ds.eof(); ds.next())
            out.push_back(ds.fieldByName("Codigo").asInteger());
        return out;
    }

    DataSet ds{"CS_Produtos"};
};

// Turns only a DatabaseError into text; an exception of another kind escapes and fails the test.
std::string errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const DatabaseError &e) {
        return e.what();
    }
    return "(no error)";
}

TEST_F(DataSetTest, AppendPostAndStates)
{
    EXPECT_EQ(ds.state(), DataSetState::Browse);
    EXPECT_TRUE(ds.isEmpty());
    EXPECT_EQ(ds.recNo(), -1);

    ds.append();
    EXPECT_EQ(ds.state(), DataSetState::Insert);
    EXPECT_EQ(ds.recNo(), -1);
    EXPECT_EQ(ds.recordCount(), 0);
    // The view counts include the row being added and start at 0, while recNo counts from 1 and
    // stays at -1 until the row is posted.
    EXPECT_EQ(ds.viewRowCount(), 1);
    EXPECT_EQ(ds.viewCurrentRow(), 0);
    ds.fieldByName("Codigo").setAsInteger(7);
    EXPECT_EQ(ds.fieldByName("Codigo").asInteger(), 7);
    ds.post();
    EXPECT_EQ(ds.state(), DataSetState::Browse);
    EXPECT_EQ(ds.recordCount(), 1);
    EXPECT_EQ(ds.recNo(), 1);

    addLine(8, 2.5);
    EXPECT_EQ(ds.recNo(), 2);
    ds.edit();
    EXPECT_EQ(ds.state(), DataSetState::Edit);
    EXPECT_EQ(ds.recNo(), 2);
    ds.fieldByName("Pedido").setAsFloat(3.0);
    // The same change is made twice, first cancelled and then posted: cancel has to bring back
    // 2.5, and only the post may leave 3.0.
    ds.cancel();
    EXPECT_DOUBLE_EQ(ds.fieldByName("Pedido").asFloat(), 2.5);
    ds.edit();
    ds.fieldByName("Pedido").setAsFloat(3.0);
    ds.post();
    EXPECT_DOUBLE_EQ(ds.fieldByName("Pedido").asFloat(), 3.0);
    EXPECT_EQ(codes(), (std::vector<int>{7, 8}));
}

TEST_F(DataSetTest, ErrorsCarryTheListName)
{
    EXPECT_EQ(errorOf([&] { ds.deleteRecord(); }),
              "CS_Produtos: Cannot perform this operation on an empty dataset");
    EXPECT_EQ(errorOf([&] { ds.fieldByName("Codigo").setAsInteger(1); }),
              "CS_Produtos: Dataset not in edit or insert mode");
    EXPECT_EQ(errorOf([&] { ds.fieldByName("Preco"); }), "CS_Produtos: Field 'Preco' not found");

    DataSet unnamed;
    // A list without a name gives the bare message, with no prefix and colon. It also has neither
    // fields nor a packet, so there is nothing to open.
    EXPECT_EQ(errorOf([&] { unnamed.open(); }), "Missing data provider or data packet");
    ds.setReadOnly(true);
    EXPECT_EQ(errorOf([&] { ds.append(); }), "CS_Produtos: Cannot modify a read-only dataset");
}

TEST_F(DataSetTest, DeleteDiscardsPendingRowOrRemovesCurrent)
{
    addLine(1, 1);
    addLine(2, 2);
    addLine(3, 3);

    ds.append();
    ds.fieldByName("Codigo").setAsInteger(99);
    // On a row that was never posted, deleting acts as a cancel: the three stored lines stay and
    // the state returns to Browse.
    ds.deleteRecord();
    EXPECT_EQ(ds.state(), DataSetState::Browse);
    EXPECT_EQ(ds.recordCount(), 3);

    // Starts on the middle line of 1, 2, 3. Removing 2 puts 3 under the cursor at the same
    // position, removing 3 falls back to 1, and removing 1 empties the list.
    ds.setRecNo(2);
    ds.deleteRecord();
    EXPECT_EQ(ds.fieldByName("Codigo").asInteger(), 3) << "the row that followed becomes current";
    EXPECT_EQ(ds.recNo(), 2);
    ds.deleteRecord();
    EXPECT_EQ(ds.fieldByName("Codigo").asInteger(), 1) << "deleting the last row lands on the new last";
    ds.deleteRecord();
    EXPECT_TRUE(ds.isEmpty());
    EXPECT_EQ(ds.recNo(), -1);
    EXPECT_EQ(errorOf([&] { ds.deleteRecord(); }),
              "CS_Produtos: Cannot perform this operation on an empty dataset");
}

TEST_F(DataSetTest, DeleteWhileWalkingVisitsEveryRowOnce)
{
    for (int c = 1; c <= 6; ++c)
        addLine(c, c);
    // Drop the even codes in one walk, the way a cleanup loop does.
    ds.first();
    // Only the other branch advances, because a delete already brings the following row under the
    // cursor: once 2 is gone the cursor stands on 3, and a next() there would skip it.
    while (!ds.eof()) {
        if (ds.fieldByName("Codigo").asInteger() % 2 == 0)
            ds.deleteRecord();
        else
            ds.next();
    }
    EXPECT_EQ(codes(), (std::vector<int>{1, 3, 5}));
}

TEST_F(DataSetTest, NavigationPostsPendingRowAndDropsUntouchedOne)
{
    addLine(1, 1);
    int posts = 0;
    // Counts the posts that navigation makes by itself, as this test never calls post() after this
    // point.
    ds.afterPost = [&](DataSet &) { ++posts; };

    ds.append();
    ds.fieldByName("Codigo").setAsInteger(2);
    // The pending row has a written field, so first() posts it before moving.
    ds.first();
    EXPECT_EQ(ds.state(), DataSetState::Browse);
    EXPECT_EQ(ds.recordCount(), 2);
    EXPECT_EQ(posts, 1);

    // The same move with no field written drops the row, and afterPost does not run.
    ds.append();
    ds.last();
    EXPECT_EQ(ds.recordCount(), 2) << "an appended row with nothing written is dropped";
    EXPECT_EQ(posts, 1);

    ds.first();
    ds.edit();
    ds.fieldByName("Pedido").setAsFloat(9.5);
    ds.next();
    EXPECT_EQ(posts, 2);
    ds.first();
    EXPECT_DOUBLE_EQ(ds.fieldByName("Pedido").asFloat(), 9.5);
}

TEST_F(DataSetTest, WalkSetsBofAndEof)
{
    // On an empty list both flags hold at once, so a loop that runs until eof never enters its
    // body.
    ds.first();
    EXPECT_TRUE(ds.bof());
    EXPECT_TRUE(ds.eof());
    addLine(1, 1);
    addLine(2, 2);
    ds.first();
    EXPECT_TRUE(ds.bof());
    EXPECT_FALSE(ds.eof());
    ds.next();
    EXPECT_FALSE(ds.bof());
    // Standing on the last row is not yet the end. Only a further step sets eof, which lets a loop
    // that tests it handle the last row.
    EXPECT_FALSE(ds.eof());
    ds.next();
    EXPECT_TRUE(ds.eof());
    EXPECT_EQ(ds.recNo(), 2) << "stepping past the end stays on the last row";
    // The first step goes from row 2 to row 1; the second finds nothing before it, sets bof and
    // stays.
    ds.prior();
    ds.prior();
    EXPECT_TRUE(ds.bof());
    EXPECT_EQ(ds.recNo(), 1);
}

TEST_F(DataSetTest, LocateFindsFirstMatchAndLeavesCursorOnMiss)
{
    addLine(10, 1);
    addLine(20, 2);
    addLine(20, 3);
    ds.first();
    // The field name matches whatever its case, and of the two lines with 20 the earlier one,
    // record 2, is chosen.
    EXPECT_TRUE(ds.locate("CODIGO", Variant(20)));
    EXPECT_EQ(ds.recNo(), 2);
    // An integer 3 is expected to match the stored floating point 3.0, so the comparison goes by
    // value across number types.
    EXPECT_TRUE(ds.locate("Pedido", Variant(std::int64_t{3})));
    EXPECT_EQ(ds.recNo(), 3);
    // A value that is not found is an ordinary result, false with the cursor left where it was,
    // whereas an unknown field name throws.
    EXPECT_FALSE(ds.locate("Codigo", Variant(30)));
    EXPECT_EQ(ds.recNo(), 3);
    EXPECT_THROW(ds.locate("Nada", Variant(1)), DatabaseError);
}

TEST_F(DataSetTest, DisabledControlsHearNothingThenOneChange)
{
    addLine(1, 1);
    CountingObserver view;
    ds.addObserver(&view);
    ds.append();
    EXPECT_GT(view.total(), 0);

    // Assigning a fresh observer clears the counters in place; the address registered with the
    // data set stays the same, so it keeps hearing calls.
    view = CountingObserver();
    ds.disableControls();
    // Suspensions nest, so two calls here need two calls to enableControls before views are told
    // again.
    ds.disableControls();
    ds.fieldByName("Codigo").setAsInteger(2);
    ds.post();
    for (ds.first(); !ds.eof(); ds.next()) {
    }
    ds.enableControls();
    EXPECT_EQ(view.total(), 0) << "still one suspension open";
    ds.enableControls();
    // The field write, the post and the whole walk are folded into a single dataSetChanged.
    EXPECT_EQ(view.changed, 1);
    EXPECT_EQ(view.total(), 1);
    EXPECT_EQ(view.updates, 1) << "a post asks views for pending edits even while suspended";
    // The observer is a local and the data set belongs to the fixture, which outlives it, so the
    // registration has to end before this scope does.
    ds.removeObserver(&view);
}

TEST_F(DataSetTest, CloseSetsRowsAsideAndOpenBringsThemBack)
{
    addLine(1, 1);
    addLine(2, 2);
    ds.append();
    ds.fieldByName("Codigo").setAsInteger(3);
    // Closing does not post, although navigation would have: the third line is lost even with a
    // field written.
    ds.close();
    EXPECT_FALSE(ds.active());
    // The field object survives the close and reads as null instead of throwing.
    EXPECT_TRUE(ds.fieldByName("Codigo").isNull());
    ds.open();
    EXPECT_EQ(codes(), (std::vector<int>{1, 2})) << "the unposted row is abandoned";

    DataPacket fresh = ds.data();
    fresh.rows.eraseRow(0);
    ds.close();
    // Loading a packet into the closed list also opens it, so no open() is needed before the walk.
    // The packet replaces the rows set aside, and only code 2 is left.
    ds.setData(fresh);
    EXPECT_EQ(codes(), (std::vector<int>{2}));
}

TEST_F(DataSetTest, TextIsCutToWidthInCharacters)
{
    ds.append();
    // The 18 accented letters take 36 bytes in UTF-8. A width of 30 characters leaves room for 12
    // of the 40 plain ones, while a cut at 30 bytes would keep only 15 letters.
    const std::string accents(40, 'a');
    ds.fieldByName("Nome_Produto").setAsString("ÇÃÉÍÓÚçãéíóúÂÊÔâêô" + accents);
    const std::string stored = ds.fieldByName("Nome_Produto").asString();
    EXPECT_EQ(stored, "ÇÃÉÍÓÚçãéíóúÂÊÔâêô" + std::string(12, 'a'));
}

TEST_F(DataSetTest, ValuesConvertToTheFieldType)
{
    struct Case {
        const char *field;
        Variant in;
        Variant stored;
    };
    // Halves go to the even neighbour, so 2.5 becomes 2 and 3.5 becomes 4. Empty text becomes null
    // instead of zero, and text is read and produced with the decimal comma.
    const Case cases[] = {
        {"Codigo", Variant(2.5), Variant(std::int64_t{2})},
        {"Codigo", Variant(3.5), Variant(std::int64_t{4})},
        {"Codigo", Variant("42"), Variant(std::int64_t{42})},
        {"Codigo", Variant(""), Variant::null()},
        {"Pedido", Variant(7), Variant(7.0)},
        {"Pedido", Variant("1,25"), Variant(1.25)},
        {"Nome", Variant(12), Variant("12")},
        {"Nome", Variant(2.5), Variant("2,5")},
    };
    ds.append();
    // One pending row takes the cases in turn; conversion happens on the write itself, so nothing
    // has to be posted to see it.
    for (const Case &c : cases) {
        ds.fieldByName(c.field).setValue(c.in);
        EXPECT_EQ(ds.fieldByName(c.field).value(), c.stored) << c.field << " <- " << c.in.toString();
    }
    EXPECT_THROW(ds.fieldByName("Codigo").setAsString("12a"), ConvertError);
    EXPECT_THROW(ds.fieldByName("Pedido").setAsString("abc"), ConvertError);
}

TEST_F(DataSetTest, OnChangeRunsAfterStoreAndAfterPostAfterBrowse)
{
    std::vector<std::string> events;
    // Reading the text from the field inside the handler proves that the new value is already
    // stored, while the state shows that the row is still being inserted.
    ds.fieldByName("Pedido").onChange = [&](Field &f) {
        events.push_back("change " + f.asString() + (f.dataSet().state() == DataSetState::Insert ? " insert" : ""));
    };
    // By the time this runs the post is complete: the row has its number, 1, and the state is
    // Browse.
    ds.afterPost = [&](DataSet &d) {
        events.push_back("afterPost recNo=" + std::to_string(d.recNo())
                         + (d.state() == DataSetState::Browse ? " browse" : ""));
    };
    ds.append();
    ds.fieldByName("Pedido").setAsFloat(1.5);
    ds.post();
    EXPECT_EQ(events, (std::vector<std::string>{"change 1,5 insert", "afterPost recNo=1 browse"}));
}

TEST_F(DataSetTest, DisplayTextUsesFormatAndRegionalSeparators)
{
    addLine(1, 1234567.891);
    // The display format gives two decimals and thousand separators. A field without a format
    // shows its plain value, and an unset text shows as empty.
    EXPECT_EQ(ds.fieldByName("Pedido").displayText(), "1.234.567,89");
    EXPECT_EQ(ds.fieldByName("Codigo").displayText(), "1");
    EXPECT_EQ(ds.fieldByName("Nome").displayText(), "");
}

TEST(DataSet, PersistentFieldsBindByNameAndKeepTheirLooks)
{
    DataSet q("Qry_Produtos");
    // The reference is kept to show that loading a packet binds this same object instead of
    // creating a new field.
    Field &nome = q.addField("NOME", FieldType::String, 10);
    nome.setDisplayLabel("Produto");
    q.addField("estoque", FieldType::Integer);

    DataPacket packet;
    // Order and letter case differ from the declared fields, so only matching by name can pair
    // them. EXTRA was not declared and gets no field, and the declared width of 10 wins over the
    // packet's 60.
    packet.fields = {{"EXTRA", FieldType::Float, 0, false},
                     {"Estoque", FieldType::Integer, 0, false},
                     {"nome", FieldType::String, 60, false}};
    packet.rows = {{Variant(1.0), Variant(5), Variant("Parafuso")}, {Variant(2.0), Variant::null(), Variant("Porca")}};
    q.setData(packet);

    ASSERT_EQ(q.fieldCount(), 2u);
    EXPECT_EQ(&q.fieldByName("nome"), &nome);
    EXPECT_EQ(nome.displayLabel(), "Produto");
    EXPECT_EQ(nome.size(), 10);
    EXPECT_EQ(nome.asString(), "Parafuso");
    EXPECT_EQ(q.fieldByName("ESTOQUE").asInteger(), 5);
    q.next();
    EXPECT_TRUE(q.fieldByName("ESTOQUE").isNull());
    EXPECT_EQ(q.findField("EXTRA"), nullptr);

    // Takes the Estoque column out of the field list and out of each row alike; with only one of
    // them changed, values would stand under the wrong names. Loading then fails, because a
    // declared field must be present in the packet.
    packet.fields.erase(packet.fields.begin() + 1);
    for (std::size_t r = 0; r < packet.rows.size(); ++r) {
        std::vector<Variant> row = packet.rows[r].toVector();
        row.erase(row.begin() + 1);
        packet.rows.setRow(r, std::move(row));
    }
    EXPECT_EQ(errorOf([&] { q.setData(packet); }), "Qry_Produtos: Field 'estoque' not found");
}

TEST(DataSet, FieldsComeFromEachPacketWithoutPersistentOnes)
{
    DataSet q("Qry_Empresa");
    DataPacket a;
    a.fields = {{"NOME", FieldType::String, 60, true}};
    a.rows = {{Variant("ZORVAN LTDA")}};
    // With nothing declared, the packet supplies the fields together with their attributes, such
    // as required.
    q.setData(a);
    EXPECT_EQ(q.fieldByName("nome").asString(), "ZORVAN LTDA");
    EXPECT_TRUE(q.fieldByName("nome").required());

    DataPacket b;
    b.fields = {{"CODIGO", FieldType::Integer, 0, false}, {"QTD", FieldType::Float, 0, false}};
    b.rows = {{Variant(1), Variant(2.0)}, {Variant(3), Variant(4.0)}};
    // The second packet replaces the fields as well as the rows: NOME is gone and the two new
    // columns take its place.
    q.setData(std::move(b));
    EXPECT_EQ(q.fieldCount(), 2u);
    EXPECT_EQ(q.findField("NOME"), nullptr);
    EXPECT_EQ(q.recordCount(), 2);
    EXPECT_EQ(q.data().rows.size(), 2u);
    EXPECT_EQ(q.data().fields[1].name, "QTD");
}

TEST(DataSet, RaggedRowsFromOutsideArePaddedWithNull)
{
    DataSet q;
    DataPacket p;
    p.fields = {{"A", FieldType::Integer, 0, false}, {"B", FieldType::Integer, 0, false}};
    // The first row is one value short and the second has one too many. B reads as null in the
    // first and as 2 in the second, so the surplus value does not shift the others.
    p.rows = {{Variant(1)}, {Variant(1), Variant(2), Variant(3)}};
    q.setData(p);
    EXPECT_TRUE(q.fieldByName("B").isNull());
    q.next();
    EXPECT_EQ(q.fieldByName("B").asInteger(), 2);
}

} // namespace
} // namespace zabros::test
