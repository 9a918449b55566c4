/*
 * Checks the XML form of a DataPacket in both directions: write turns fields and rows into a
 * DATAPACKET document and read turns one back, reporting bad input as a DatabaseError with a fixed
 * prefix. In a packet, each row holds its cells in field order, while in the XML a cell is an
 * attribute named after its field and a null is simply left out. The tests compare round trips,
 * one exact document, layouts from other writers and a table of refused documents. For rows, read
 * is also held against readTree, which serves as the reference for results and for error texts.
 */
#include "platform/DataSet.h"
#include "platform/Error.h"
#include "platform/XmlDataPacket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zabros::test {
namespace {

// One column of every type the XML encoding keeps apart, a full row, a row
// of nulls and a row of edge values.
DataPacket everyType()
{
    DataPacket p;
    // Each entry gives name, type, size and the required flag. Size is written as WIDTH and the
    // flag as an attribute; the row of nulls below shows that neither write nor read enforces it.
    p.fields = {
        {"CODIGO", FieldType::Integer, 0, true},
        {"ID", FieldType::AutoInc, 0, false},
        {"PEQUENO", FieldType::Smallint, 0, false},
        {"GRANDE", FieldType::Largeint, 0, false},
        {"PRECO", FieldType::Float, 0, false},
        {"VALOR", FieldType::Currency, 0, false},
        {"NOME", FieldType::String, 30, false},
        {"OBS", FieldType::Memo, 0, false},
        {"DATA", FieldType::Date, 0, false},
        {"MOMENTO", FieldType::DateTime, 0, false},
        {"HORA", FieldType::Time, 0, false},
        {"ATIVO", FieldType::Boolean, 0, false},
        {"FOTO", FieldType::Bytes, 0, false},
    };
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold, so a detour
    // through floating point would change it. The texts carry quotes, markup and line breaks; an
    // XML parser turns a raw line break in an attribute into a blank, so these must be written as
    // character references. The time cell lies on 30 December 1899, day zero of DateTime, because
    // the time form carries no date to restore.
    p.rows.push_back({Variant(42), Variant(1), Variant(-7), Variant(std::int64_t{9007199254740993}),
                      Variant(0.1), Variant(1234.56), Variant("Ação \"aspas\" & <tag> 'x'"),
                      Variant("linha 1\nlinha 2\ttab\r\nfim"), Variant(DateTime::fromDate(2024, 1, 31)),
                      Variant(DateTime::fromParts({2024, 1, 31, 12, 30, 5, 7})),
                      Variant(DateTime::fromParts({1899, 12, 30, 23, 59, 59, 999})), Variant(true),
                      Variant(Bytes{0x00, 0xFF, 0x10, 0xAB})});
    p.rows.push_back(std::vector<Variant>(p.fields.size(), Variant::null()));
    // Empty text and empty bytes must come back as such and not as null: they are written as empty
    // attributes, whereas a null has no attribute at all.
    p.rows.push_back({Variant(std::numeric_limits<std::int32_t>::min()), Variant(2), Variant(32767),
                      Variant(std::numeric_limits<std::int64_t>::min()), Variant(-1e-300),
                      Variant(std::numeric_limits<double>::max()), Variant(""), Variant(""),
                      Variant(DateTime::fromDate(1, 1, 1)), Variant(DateTime::fromDate(9999, 12, 31)),
                      Variant(DateTime(0.0)), Variant(false), Variant(Bytes{})});
    return p;
}

// Gives the text of the DatabaseError that read throws, or a marker when the document is accepted.
// Other exception types are not caught and fail the test.
std::string errorOf(std::string_view xml)
{
    try {
        XmlDataPacket::read(xml);
    } catch (const DatabaseError &e) {
        return e.what();
    }
    return "(no error)";
}

TEST(XmlDataPacket, RoundTripsEveryType)
{
    const DataPacket p = everyType();
    const std::string xml = XmlDataPacket::write(p);
    const DataPacket back = XmlDataPacket::read(xml);
    EXPECT_EQ(back.fields, p.fields);
    // Stops the test on a wrong row count, because the loops below index both packets by the rows
    // of p.
    ASSERT_EQ(back.rows.size(), p.rows.size());
    for (std::size_t r = 0; r < p.rows.size(); ++r)
        for (std::size_t c = 0; c < p.fields.size(); ++c)
            EXPECT_EQ(back.rows[r][c], p.rows[r][c]) << "row " << r << " field " << p.fields[c].name;
}

TEST(XmlDataPacket, WritesTheClassicLayout)
{
    DataPacket p;
    p.fields = {{"CODIGO", FieldType::Integer, 0, true},
                {"NOME", FieldType::String, 10, false},
                {"PRECO", FieldType::Float, 0, false},
                {"MOMENTO", FieldType::DateTime, 0, false},
                {"DATA", FieldType::Date, 0, false},
                {"ATIVO", FieldType::Boolean, 0, false}};
    p.rows = {{Variant(1), Variant("Pé"), Variant(2.5), Variant(DateTime::fromParts({2024, 1, 31, 12, 30, 5, 0})),
               Variant(DateTime::fromDate(2024, 2, 1)), Variant(true)},
              {Variant(2), Variant::null(), Variant::null(), Variant::null(), Variant::null(), Variant(false)}};
    // Compared letter by letter, so attribute order and blanks count. Dates have no separators,
    // and milliseconds follow the seconds directly: 05000 is 5 seconds and 0 milliseconds. The
    // second row keeps CODIGO and ATIVO only, since its other cells are null while false is a
    // value and is written.
    EXPECT_EQ(XmlDataPacket::write(p),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
              "<FIELD attrname=\"CODIGO\" fieldtype=\"i4\" required=\"true\"/>"
              "<FIELD attrname=\"NOME\" fieldtype=\"string\" WIDTH=\"10\"/>"
              "<FIELD attrname=\"PRECO\" fieldtype=\"r8\"/>"
              "<FIELD attrname=\"MOMENTO\" fieldtype=\"dateTime\"/>"
              "<FIELD attrname=\"DATA\" fieldtype=\"date\"/>"
              "<FIELD attrname=\"ATIVO\" fieldtype=\"boolean\"/>"
              "</FIELDS><PARAMS/></METADATA><ROWDATA>"
              "<ROW CODIGO=\"1\" NOME=\"Pé\" PRECO=\"2.5\" MOMENTO=\"20240131T12:30:05000\" DATA=\"20240201\" ATIVO=\"TRUE\"/>"
              "<ROW CODIGO=\"2\" ATIVO=\"FALSE\"/>"
              "</ROWDATA></DATAPACKET>\n");
}

TEST(XmlDataPacket, TypesThatShareAWireFormCollapse)
{
    DataPacket p;
    p.fields = {{"A", FieldType::Word, 0, false},    {"B", FieldType::BCD, 0, false},
                {"C", FieldType::FMTBcd, 0, false},  {"D", FieldType::TimeStamp, 0, false},
                {"E", FieldType::FixedChar, 3, false}, {"F", FieldType::Blob, 0, false}};
    const DataPacket back = XmlDataPacket::read(XmlDataPacket::write(p));
    // In the order of p.fields: the type read back is the one the wire form stands for, not the
    // one written. FixedChar returns as String, yet its size of 3 survives.
    const FieldType expected[] = {FieldType::Smallint, FieldType::Float, FieldType::Float,
                                  FieldType::DateTime, FieldType::String, FieldType::Bytes};
    for (std::size_t i = 0; i < p.fields.size(); ++i)
        EXPECT_EQ(back.fields[i].type, expected[i]) << p.fields[i].name;
    EXPECT_EQ(back.fields[4].size, 3);

    // This type has no wire form, so write refuses it even though there are no rows.
    p.fields = {{"X", FieldType::ADT, 0, false}};
    EXPECT_THROW(XmlDataPacket::write(p), DatabaseError);
    // A field name becomes an attribute name in ROW, and XML allows no blank there.
    p.fields = {{"NOME PRODUTO", FieldType::String, 5, false}};
    EXPECT_THROW(XmlDataPacket::write(p), DatabaseError);
}

TEST(XmlDataPacket, ReadsWhatOtherWritersProduce)
{
    // Whitespace between elements, attributes out of order, a change-log
    // attribute, a time without milliseconds and character references.
    const DataPacket p = XmlDataPacket::read(
        "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n"
        "<DATAPACKET Version=\"2.0\">\r\n"
        "  <METADATA>\r\n"
        "    <FIELDS>\r\n"
        "      <FIELD attrname=\"NOME\" fieldtype=\"string\" WIDTH=\"60\"/>\r\n"
        "      <FIELD attrname=\"QTD\" fieldtype=\"i4\"/>\r\n"
        "      <FIELD attrname=\"QUANDO\" fieldtype=\"dateTime\"/>\r\n"
        "    </FIELDS>\r\n"
        "    <PARAMS LCID=\"1046\"/>\r\n"
        "  </METADATA>\r\n"
        "  <ROWDATA>\r\n"
        "    <ROW RowState=\"4\" QTD=\"3\" NOME=\"A&#231;&#xE3;o\" QUANDO=\"20240131T08:00:00\"/>\r\n"
        "  </ROWDATA>\r\n"
        "</DATAPACKET>\r\n");
    ASSERT_EQ(p.rows.size(), 1u);
    // Cells follow the order of the field list, so NOME is cell 0 although QTD comes first in the
    // row. RowState belongs to no field and is skipped, not reported as unknown. The decimal
    // reference 231 and the hexadecimal E3 give the two accented letters.
    EXPECT_EQ(p.rows[0][0], Variant("Ação"));
    EXPECT_EQ(p.rows[0][1], Variant(3));
    // Milliseconds missing from the text count as 0.
    EXPECT_EQ(p.rows[0][2], Variant(DateTime::fromParts({2024, 1, 31, 8, 0, 0, 0})));

    DataSet ds("Qry_Produtos");
    ds.setData(p);
    // The lookup ignores case, and the field's size comes from WIDTH.
    EXPECT_EQ(ds.fieldByName("nome").asString(), "Ação");
    EXPECT_EQ(ds.fieldByName("NOME").size(), 60);

    // A document without an XML declaration and with a self-closed ROWDATA is valid: it yields the
    // fields and no rows.
    const DataPacket empty = XmlDataPacket::read(
        "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS>"
        "<PARAMS/></METADATA><ROWDATA/></DATAPACKET>");
    EXPECT_EQ(empty.fields.size(), 1u);
    EXPECT_TRUE(empty.rows.empty());
}

TEST(XmlDataPacket, RejectsHostileOrMalformedInput)
{
    const std::string head = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    const std::string mid = "</FIELDS><PARAMS/></METADATA><ROWDATA>";
    const std::string tail = "</ROWDATA></DATAPACKET>";
    // Wraps field and row elements in an otherwise correct document, so that each case built with
    // it is wrong in one place only.
    auto packet = [&](const std::string &fields, const std::string &rows) { return head + fields + mid + rows + tail; };
    const std::string i4 = "<FIELD attrname=\"A\" fieldtype=\"i4\"/>";

    struct Case {
        std::string xml;
        const char *messagePart;
    };
    // Runs from the document as a whole through its structure and field definitions to single
    // cells. An empty attribute is not a null, so it fails for i4. 70000 exceeds the 16-bit
    // maximum of 32767, 2024013 is one digit short of a date, and 30 February has the digits but
    // does not exist. A boolean has to be a word, not 1, and bin.hex needs two digits for each
    // byte, so ABC fails. Rows are counted from 1 in messages.
    const Case cases[] = {
        {"", "No document element"},
        {"<DATAPACKET", "at offset"},
        {"<DATAPACKET><METADATA></DATAPACKET>", "at offset"},
        {"<OTHER/>", "no DATAPACKET element"},
        {"<DATAPACKET/>", "no METADATA element"},
        {"<DATAPACKET><METADATA/></DATAPACKET>", "no FIELDS element"},
        {packet("<FIELD attrname=\"A\" fieldtype=\"xyz\"/>", ""), "unknown fieldtype 'xyz'"},
        {packet("<FIELD fieldtype=\"i4\"/>", ""), "has no attrname"},
        {packet(i4 + i4, ""), "appears twice"},
        {packet("<COLUMN/>", ""), "unexpected element 'COLUMN'"},
        {packet("<FIELD attrname=\"A\" fieldtype=\"string\" WIDTH=\"-1\"/>", ""), "invalid WIDTH"},
        {packet("<FIELD attrname=\"A\" fieldtype=\"string\" WIDTH=\"ten\"/>", ""), "invalid WIDTH"},
        {packet(i4, "<ROW A=\"12x\"/>"), "'12x' is not a valid i4 value for field 'A'"},
        {packet(i4, "<ROW A=\"\"/>"), "not a valid i4"},
        {packet(i4, "<ROW A=\"2147483648\"/>"), "not a valid i4"},
        {packet("<FIELD attrname=\"A\" fieldtype=\"i2\"/>", "<ROW A=\"70000\"/>"), "not a valid i2"},
        {packet("<FIELD attrname=\"A\" fieldtype=\"r8\"/>", "<ROW A=\"1,5\"/>"), "not a valid r8"},
        {packet("<FIELD attrname=\"A\" fieldtype=\"date\"/>", "<ROW A=\"20240230\"/>"), "not a valid date"},
        {packet("<FIELD attrname=\"A\" fieldtype=\"date\"/>", "<ROW A=\"2024013\"/>"), "not a valid date"},
        {packet("<FIELD attrname=\"A\" fieldtype=\"dateTime\"/>", "<ROW A=\"20240131 12:00:00000\"/>"), "not a valid dateTime"},
        {packet("<FIELD attrname=\"A\" fieldtype=\"dateTime\"/>", "<ROW A=\"20240131T25:00:00000\"/>"), "not a valid dateTime"},
        {packet("<FIELD attrname=\"A\" fieldtype=\"time\"/>", "<ROW A=\"12:00\"/>"), "not a valid time"},
        {packet("<FIELD attrname=\"A\" fieldtype=\"time\"/>", "<ROW A=\"12:00:00000x\"/>"), "not a valid time"},
        {packet("<FIELD attrname=\"A\" fieldtype=\"boolean\"/>", "<ROW A=\"1\"/>"), "not a valid boolean"},
        {packet("<FIELD attrname=\"A\" fieldtype=\"bin.hex\"/>", "<ROW A=\"ABC\"/>"), "not a valid bin.hex"},
        {packet("<FIELD attrname=\"A\" fieldtype=\"bin.hex\"/>", "<ROW A=\"ZZ\"/>"), "not a valid bin.hex"},
        {packet(i4, "<ROW B=\"1\"/>"), "row 1 has the unknown attribute 'B'"},
        {packet(i4, "<ROW A=\"1\"/><RECORD/>"), "unexpected element 'RECORD'"},
    };
    for (const Case &c : cases) {
        const std::string message = errorOf(c.xml);
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the message begins with the prefix. The marker for an accepted document fails this check
        // and the next.
        EXPECT_EQ(message.rfind("Invalid XML data packet: ", 0), 0u) << c.xml << " -> " << message;
        EXPECT_NE(message.find(c.messagePart), std::string::npos) << c.xml << " -> " << message;
    }
}

// Loading takes a short road for rows in the plain form and the document
// tree for everything else; whichever it takes, the result (or the error)
// is the tree's. Each case is a ROWDATA content over the same three columns.
TEST(XmlDataPacket, RowsInAnyFormReadAsTheDocumentTreeDoes)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                             "<FIELD attrname=\"NOME\" fieldtype=\"string\" WIDTH=\"40\"/>"
                             "<FIELD attrname=\"QTD\" fieldtype=\"i4\"/>"
                             "<FIELD attrname=\"PRECO\" fieldtype=\"r8\"/>"
                             "</FIELDS><PARAMS/></METADATA><ROWDATA>";
    const std::string tail = "</ROWDATA></DATAPACKET>\n";
    // No outcome is stated here, since both ways only have to agree. Each entry is spliced between
    // head and tail: the one that closes and reopens ROWDATA yields two such elements, the row
    // without its end runs into the closing tag, and the unclosed quote swallows the text up to
    // the end. Among the references, 1F600 needs four bytes in UTF-8, 0 and D800 are not XML
    // characters, and a capital X is not allowed as the hexadecimal mark.
    const char *contents[] = {
        // The plain form, with its blanks and quotes.
        "<ROW NOME=\"PARAFUSO SEXTAVADO 3/8\" QTD=\"12\" PRECO=\"1.25\"/><ROW QTD=\"-4\"/><ROW/>",
        "\n  <ROW NOME = 'aspas \"duplas\"' QTD='7'\tPRECO=\"2\" />\r\n  <ROW PRECO=\"1e3\" NOME=\"fora de ordem\"/>\n",
        "<ROW NOME=\"&amp;&lt;&gt;&quot;&apos; &#231;&#xE3;&#x1F600;&#1;\"/>",
        "<ROW RowState=\"4\" QTD=\"1\"/><ROW QTD=\"1\" QTD=\"2\"/>",
        "<ROW NOME=\"Ação Çedilha > maior\"/>",
        // Forms only the tree takes, or takes its own way.
        "<ROW NOME=\"linha\nquebrada\ttab\r\nfim\"/>",
        "<ROW NOME=\"&foo; &#0; &#X41; &#xD800; &#; &amp\"/>",
        "<ROW NOME=\"a<b\"/>",
        "<!-- comentário --><ROW QTD=\"1\"/><?pi x?><ROW QTD=\"2\"></ROW>",
        "<ROW QTD=\"1\">texto<![CDATA[x]]></ROW>",
        "<ROW QTD=\"1\"/></ROWDATA><ROWDATA><ROW QTD=\"2\"/>",
        // Errors, worded the same either way.
        "<ROW QTD=\"1x\"/>",
        "<ROW OUTRO=\"1\"/>",
        "<ROW QTD=\"1\"PRECO=\"2\"/>",
        "<ROW QTD=\"1\"",
        "<ROW QTD=1/>",
        "<ROWS/>",
        "<ROW NOME=\"sem fim/>",
    };
    for (const char *content : contents) {
        const std::string xml = head + content + tail;
        std::string viaTree, viaRead;
        // New for every case and left empty when a call throws, so the packet comparison holds for
        // the error cases too. If only one of the two calls throws, the messages differ and the
        // case fails.
        DataPacket tree, read;
        try {
            tree = XmlDataPacket::readTree(xml);
        } catch (const DatabaseError &e) {
            viaTree = e.what();
        }
        // Has its own try block so that read still runs after readTree has thrown.
        try {
            read = XmlDataPacket::read(xml);
        } catch (const DatabaseError &e) {
            viaRead = e.what();
        }
        EXPECT_EQ(viaRead, viaTree) << content;
        EXPECT_EQ(read, tree) << content;
    }

    // Where the cut for the short road would fall in the wrong place: a
    // ROWDATA tag inside a comment, a Latin-1 document.
    const std::string commented = "<DATAPACKET><!-- <ROWDATA> --><METADATA><FIELDS>"
                                  "<FIELD attrname=\"QTD\" fieldtype=\"i4\"/></FIELDS></METADATA>"
                                  "<ROWDATA><ROW QTD=\"5\"/></ROWDATA></DATAPACKET>";
    EXPECT_EQ(XmlDataPacket::read(commented), XmlDataPacket::readTree(commented));
    // Two empty packets would also compare equal, so this confirms that the row after the comment
    // was really loaded.
    EXPECT_EQ(XmlDataPacket::read(commented).rows.size(), 1u);
    // E7 and E3 are single Latin-1 bytes, whereas the expected text is UTF-8 with two bytes for
    // each of these letters, so read must convert them instead of copying. The second escape ends
    // before the o because that is not a hexadecimal digit; a letter from a to f there would be
    // drawn into it.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><DATAPACKET><METADATA><FIELDS>"
                               "<FIELD attrname=\"NOME\" fieldtype=\"string\"/></FIELDS></METADATA>"
                               "<ROWDATA><ROW NOME=\"A\xE7\xE3o\"/></ROWDATA></DATAPACKET>";
    // The checked access throws if no row was read, which fails the test without touching memory
    // outside the vector.
    EXPECT_EQ(XmlDataPacket::read(latin1).rows.at(0).at(0), Variant("Ação"));
}

TEST(XmlDataPacket, NonFiniteFloatsSurvive)
{
    DataPacket p;
    p.fields = {{"F", FieldType::Float, 0, false}};
    p.rows = {{Variant(std::numeric_limits<double>::infinity())}, {Variant(-std::numeric_limits<double>::infinity())},
              {Variant(std::nan(""))}};
    const DataPacket back = XmlDataPacket::read(XmlDataPacket::write(p));
    EXPECT_EQ(back.rows[0][0], p.rows[0][0]);
    EXPECT_EQ(back.rows[1][0], p.rows[1][0]);
    // NaN is unequal even to itself, so this cell cannot be compared like the two infinities above
    // and is tested by its property.
    EXPECT_TRUE(std::isnan(back.rows[2][0].toDouble()));
}

} // namespace
} // namespace zabros::test
