/*
 * Checks the compact binary form of a data packet: what is written, what reads back and which
 * bytes are refused. One packet with twenty field types feeds the round trip, the data set load
 * and the truncation test, while the refusal table spells out its bytes by hand. Reads that should
 * fail go through a helper that turns a DatabaseError into its text, so the tests can compare the
 * common message prefix and the reason after it.
 */
#include "platform/CompactDataPacket.h"
#include "platform/DataSet.h"
#include "platform/Error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zabros::test {
namespace {

// Values stand in the order of the type list, one per column, so a type added there needs a value
// in both filled rows. The row of nulls sizes itself from the field list.
DataPacket everyType()
{
    DataPacket p;
    const FieldType types[] = {FieldType::Integer,  FieldType::AutoInc,  FieldType::Smallint, FieldType::Word,
                               FieldType::Largeint, FieldType::Float,    FieldType::Currency, FieldType::BCD,
                               FieldType::FMTBcd,   FieldType::String,   FieldType::FixedChar, FieldType::WideString,
                               FieldType::Memo,     FieldType::Date,     FieldType::Time,     FieldType::DateTime,
                               FieldType::TimeStamp, FieldType::Boolean, FieldType::Bytes,    FieldType::Blob};
    // A field is named after the number of its type, which is why the load test finds the Integer
    // as F3 and the String as F1.
    for (FieldType t : types)
        p.fields.push_back({"F" + std::to_string(static_cast<int>(t)), t, t == FieldType::String ? 30 : 0,
                            t == FieldType::Integer});
    const DateTime moment = DateTime::fromParts({2024, 1, 31, 12, 30, 5, 7});
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a Largeint carried as floating
    // point would come back changed. The last value has 300 bytes, more than a one-byte count can
    // express.
    p.rows.push_back({Variant(42), Variant(1), Variant(-7), Variant(65535), Variant(std::int64_t{9007199254740993}),
                      Variant(0.1), Variant(1234.56), Variant(-0.5), Variant(1e300), Variant("Ação \"x\" ç"),
                      Variant("ABC"), Variant("日本"), Variant("linha 1\nlinha 2"),
                      Variant(DateTime::fromDate(2024, 1, 31)), Variant(DateTime(0.5)), Variant(moment),
                      Variant(moment), Variant(true), Variant(Bytes{0, 255, 16}), Variant(Bytes(300, 7))});
    p.rows.push_back(std::vector<Variant>(p.fields.size(), Variant::null()));
    // Collects the edges: the smallest integers, infinity, empty texts and byte arrays, years 1
    // and 9999, and a date-time below zero.
    p.rows.push_back({Variant(std::numeric_limits<std::int32_t>::min()), Variant(0), Variant(0), Variant(0),
                      Variant(std::numeric_limits<std::int64_t>::min()), Variant(-0.0),
                      Variant(std::numeric_limits<double>::infinity()), Variant(0.0), Variant(0.0), Variant(""),
                      Variant(""), Variant(""), Variant(std::string(200, 'x')),
                      Variant(DateTime::fromDate(1, 1, 1)), Variant(DateTime(0.0)),
                      Variant(DateTime::fromDate(9999, 12, 31)), Variant(DateTime(-1.25)), Variant(false),
                      Variant(Bytes{}), Variant(Bytes{})});
    return p;
}

// The view borrows the storage of the bytes, so they must outlive it. A temporary passed straight
// in lasts until the end of the full expression, which covers the nested call in the load test.
std::string_view view(const Bytes &b)
{
    return std::string_view(reinterpret_cast<const char *>(b.data()), b.size());
}

// Success gives a fixed text that no test expects, so a packet wrongly accepted shows up as a
// readable mismatch. Any other exception type passes through and fails the test.
std::string errorOf(const Bytes &b)
{
    try {
        CompactDataPacket::read(view(b));
    } catch (const DatabaseError &e) {
        return e.what();
    }
    return "(no error)";
}

TEST(CompactDataPacket, RoundTripsEveryType)
{
    const DataPacket p = everyType();
    const Bytes bytes = CompactDataPacket::write(p);
    const DataPacket back = CompactDataPacket::read(view(bytes));
    EXPECT_EQ(back, p);
}

TEST(CompactDataPacket, StartsWithSignatureAndVersion)
{
    DataPacket p;
    p.fields = {{"A", FieldType::Integer, 0, true}};
    p.rows = {{Variant(1)}, {Variant::null()}};
    const Bytes b = CompactDataPacket::write(p);
    // The exact bytes are pinned because a matching change in writer and reader would still pass
    // the round trip. A null takes no room beyond its bit in the mask, so row 2 is a single byte.
    const Bytes expected = {'Z', 'B', 'P', 'K', 1, 0,      // signature, version, flags
                            1,                             // one field
                            1, 'A', 3, 0, 1,               // name "A", Integer, size 0, required
                            2,                             // two rows
                            0x00, 1, 0, 0, 0, 0, 0, 0, 0,  // row 1: no nulls, 1 as eight bytes
                            0x01};                         // row 2: A is null
    EXPECT_EQ(b, expected);
}

TEST(CompactDataPacket, LoadsIntoADataSet)
{
    DataSet ds("Qry_Calculo");
    ds.setData(CompactDataPacket::read(view(CompactDataPacket::write(everyType()))));
    EXPECT_EQ(ds.recordCount(), 3);
    EXPECT_EQ(ds.fieldByName("F3").asInteger(), 42);
    EXPECT_EQ(ds.fieldByName("F1").asString(), "Ação \"x\" ç");
}

TEST(CompactDataPacket, RejectsEveryTruncation)
{
    const Bytes whole = CompactDataPacket::write(everyType());
    // The loop stops one short of the full size, so each proper prefix, the empty one included,
    // has to be refused with the packet error and not with a bad read or a partial result.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        const std::string message = errorOf(cut);
        ASSERT_EQ(message.rfind("Invalid compact data packet: ", 0), 0u) << "cut at " << n << ": " << message;
    }
    // The opposite case: a complete packet followed by one extra byte is refused too.
    Bytes longer = whole;
    longer.push_back(0);
    EXPECT_NE(errorOf(longer).find("bytes after the last row"), std::string::npos);
}

TEST(CompactDataPacket, RejectsHostileHeadersAndValues)
{
    const Bytes head = {'Z', 'B', 'P', 'K', 1, 0};
    // Puts a valid signature, version and flags in front, so that a case gets past the header
    // checks and fails in the part it is about.
    auto with = [&](std::initializer_list<std::uint8_t> rest) {
        Bytes b = head;
        b.insert(b.end(), rest);
        return b;
    };
    struct Case {
        Bytes bytes;
        const char *messagePart;
    };
    // Counts carry seven bits a byte, lowest group first: eight bytes of 0x80 add nothing and the
    // 0x40 after them is bit 6 shifted by 56, hence 2^62. In {1, 1, 'A', 3, 0, 0} the numbers are
    // field count, name length, name, type, width and flags; a row count and the rows follow. The
    // final case ends in the little-endian double 0x7FF8000000000000, which is not a number.
    const Case cases[] = {
        {{'Z', 'B', 'P', 'X', 1, 0, 0, 0}, "bad signature"},
        {{'Z', 'B', 'P', 'K', 2, 0, 0, 0}, "unsupported version 2"},
        {{'Z', 'B', 'P', 'K', 1, 4, 0, 0}, "unknown flags"},
        // A field count of 2^62 in a few bytes.
        {with({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40}), "does not fit"},
        // Eleven continuation bytes.
        {with({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), "oversized number"},
        {with({1, 0x7F, 'A', 3, 0, 0, 0}), "length past the end"},
        {with({1, 0, 3, 0, 0, 0}), "has no name"},
        {with({1, 1, 'A', 99, 0, 0, 0}), "unknown type 99"},
        {with({1, 1, 'A', 26, 0, 0, 0}), "unknown type 26"},
        {with({1, 1, 'A', 3, 0, 0x80, 0}), "unknown flags"},
        {with({1, 1, 'A', 1, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0}), "oversized width"},
        {with({0, 5}), "rows without fields"},
        {with({1, 1, 'A', 3, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0}), "does not fit"},
        {with({1, 1, 'A', 3, 0, 0, 1, 0x02}), "stray null bits"},
        {with({1, 1, 'A', 5, 0, 0, 1, 0x00, 2}), "invalid boolean"},
        {with({1, 1, 'A', 1, 0, 0, 1, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), "length past the end"},
        {with({1, 1, 'A', 9, 0, 0, 1, 0x00, 0x00, 0x00, 0x00, 0x80}), "date out of range"},
        {with({1, 1, 'A', 11, 0, 0, 1, 0x00, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F}), "invalid date-time"},
    };
    for (const Case &c : cases) {
        const std::string message = errorOf(c.bytes);
        EXPECT_EQ(message.rfind("Invalid compact data packet: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.messagePart), std::string::npos) << c.messagePart << " -> " << message;
    }
}

TEST(CompactDataPacket, UnsupportedTypesAndDatesAreNotWritten)
{
    DataPacket p;
    // There are no rows here, so the field type alone causes the refusal.
    p.fields = {{"X", FieldType::Cursor, 0, false}};
    EXPECT_THROW(CompactDataPacket::write(p), DatabaseError);
    // The field list is replaced with a type that can be written, which leaves the value in the
    // row as the cause.
    p.fields = {{"D", FieldType::DateTime, 0, false}};
    p.rows = {{Variant(DateTime(1e12))}};
    EXPECT_THROW(CompactDataPacket::write(p), DatabaseError);
}

} // namespace
} // namespace zabros::test
