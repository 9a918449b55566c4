/*
 * Encodes a DataPacket as a byte string and decodes it again, refusing input that is cut short,
 * malformed or longer than its own counts call for. The bytes hold a signature, version and flags,
 * then the field definitions, then the rows, each a null bitmap followed by its non-null values in
 * field order. write() appends through Writer, and read() consumes through Reader, which checks
 * what is left before it takes bytes. Values carry no type tag: both sides choose the form from
 * the field type through storageOf, so the definitions must precede the rows.
 */
#include "CompactDataPacket.h"

#include "Error.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

// The layout is documented byte by byte in docs/compact-data-packet.md; keep
// the two in step.

namespace zabros {

namespace {

constexpr char kMagic[4] = {'Z', 'B', 'P', 'K'};
// read() accepts exactly this number, so a layout change needs a new one or older packets would be
// misread.
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kRequiredFlag = 0x01;
// Dates from 0001-01-01 to 9999-12-31, the range a date-time can show.
constexpr double kFirstDay = -693593.0;
// Day 0 is 1899-12-30. The upper bound is excluded, so 2958465.75, six in the evening of
// 9999-12-31, still passes while 2958466.0 does not.
constexpr double kDayAfterLast = 2958466.0;

// NaN fails both comparisons and so counts as out of range.
bool dayInRange(double days)
{
    return days >= kFirstDay && days < kDayAfterLast;
}

// How a value of each field type is stored.
enum class Storage { Int64, Float64, Boolean, Text, Day, Days, Binary };

// Fixes the wire form of a field type for both directions. False means the type cannot travel and
// leaves s untouched. Moving a type to another Storage changes the layout, and so does renumbering
// FieldType, whose numeric value is the type byte.
bool storageOf(FieldType t, Storage &s)
{
    switch (t) {
    case FieldType::Smallint:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc:
    case FieldType::Largeint: s = Storage::Int64; return true;
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::BCD:
    case FieldType::FMTBcd: s = Storage::Float64; return true;
    case FieldType::Boolean: s = Storage::Boolean; return true;
    case FieldType::String:
    case FieldType::FixedChar:
    case FieldType::WideString:
    case FieldType::Memo:
    case FieldType::FmtMemo:
    case FieldType::OraClob: s = Storage::Text; return true;
    case FieldType::Date: s = Storage::Day; return true;
    case FieldType::Time:
    case FieldType::DateTime:
    case FieldType::TimeStamp: s = Storage::Days; return true;
    case FieldType::Bytes:
    case FieldType::VarBytes:
    case FieldType::Blob:
    case FieldType::Graphic:
    case FieldType::TypedBinary:
    case FieldType::OraBlob: s = Storage::Binary; return true;
    default: return false;
    }
}

// --- Writing -------------------------------------------------------------------

class Writer
{
public:
    Bytes out;

    void byte(std::uint8_t b) { out.push_back(b); }
    // Seven bits to a byte, lowest first, with the top bit set on every byte but the last. 300 is
    // 0x12C: the loop writes 0xAC and leaves 2, which is written as 0x02. Zero takes one byte.
    void varint(std::uint64_t v)
    {
        while (v >= 0x80) {
            out.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        out.push_back(static_cast<std::uint8_t>(v));
    }
    // Shifting puts the lowest byte first whatever the byte order of the host.
    void u64(std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void f64(double d)
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        u64(bits);
    }
    void bytes(const void *data, std::size_t n)
    {
        varint(n);
        const auto *p = static_cast<const std::uint8_t *>(data);
        out.insert(out.end(), p, p + n);
    }
};

// The caller has already dealt with null and empty values. Each form written here must be the one
// the matching case in read() takes.
void writeValue(Writer &w, Storage s, const Variant &v)
{
    switch (s) {
    case Storage::Int64: w.u64(static_cast<std::uint64_t>(v.toInt64())); break;
    case Storage::Float64: w.f64(v.toDouble()); break;
    case Storage::Boolean: w.byte(v.toBool() ? 1 : 0); break;
    case Storage::Text:
        if (const auto str = v.ifString()) {
            w.bytes(str->data(), str->size());
        } else {
            const std::string text = v.toString();
            w.bytes(text.data(), text.size());
        }
        break;
    case Storage::Day: {
        const double days = v.toDateTime().datePart().days();
        if (!dayInRange(days))
            throw DatabaseError("Date out of range for a compact data packet");
        // The signed step keeps days before day 0: -1 becomes 0xFFFFFFFF, which read() turns back
        // into -1. Converting a negative double straight to unsigned would be undefined.
        w.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(days)));
        break;
    }
    case Storage::Days: {
        const double days = v.toDateTime().days();
        if (!dayInRange(days))
            throw DatabaseError("Date out of range for a compact data packet");
        w.f64(days);
        break;
    }
    case Storage::Binary: {
        const Bytes b = v.toBytes();
        w.bytes(b.data(), b.size());
        break;
    }
    }
}

// --- Reading -------------------------------------------------------------------

[[noreturn]] void fail(const std::string &message)
{
    throw DatabaseError("Invalid compact data packet: " + message);
}

// A cursor over bytes it does not own: the caller's buffer has to stay alive while the reader, or
// a view or pointer from run() or take(), is in use. m_p never passes m_end, so remaining() cannot
// wrap.
class Reader
{
public:
    explicit Reader(std::string_view bytes)
        : m_p(reinterpret_cast<const std::uint8_t *>(bytes.data())), m_end(m_p + bytes.size())
    {
    }

    std::size_t remaining() const { return static_cast<std::size_t>(m_end - m_p); }

    // Compares counts instead of forming m_p + n, since a pointer beyond the end of the buffer is
    // already undefined. Asking for exactly what is left passes.
    void need(std::size_t n, const char *what) const
    {
        if (remaining() < n)
            fail(std::string("truncated at ") + what);
    }
    std::uint8_t byte(const char *what)
    {
        need(1, what);
        return *m_p++;
    }
    // Undoes Writer::varint: 0xAC 0x02 gives 0x2C plus 2 shifted by 7, that is 44 + 256 = 300. A
    // tenth byte with its continuation bit set is above 1 too, so no number runs past ten bytes.
    std::uint64_t varint(const char *what)
    {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const std::uint8_t b = byte(what);
            // The tenth byte may carry only the top bit of a 64-bit value.
            if (shift == 63 && b > 1)
                fail(std::string("oversized number at ") + what);
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80))
                return v;
        }
        fail(std::string("oversized number at ") + what);
    }
    std::uint64_t u64(const char *what)
    {
        need(8, what);
        std::uint64_t v = 0;
        // The position need not be aligned for a 64-bit read, hence memcpy. On other hosts the
        // loop builds the same value byte by byte.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&v, m_p, 8);
        } else {
            for (int i = 0; i < 8; ++i)
                v |= static_cast<std::uint64_t>(m_p[i]) << (8 * i);
        }
        m_p += 8;
        return v;
    }
    std::uint32_t u32(const char *what)
    {
        need(4, what);
        std::uint32_t v = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&v, m_p, 4);
        } else {
            for (int i = 0; i < 4; ++i)
                v |= static_cast<std::uint32_t>(m_p[i]) << (8 * i);
        }
        m_p += 4;
        return v;
    }
    double f64(const char *what)
    {
        const std::uint64_t bits = u64(what);
        double d = 0.0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    /// A length-prefixed run of bytes; the length is checked against what is left.
    std::string_view run(const char *what)
    {
        const std::uint64_t n = varint(what);
        // Compared before the cast to size_t, so a huge length cannot shrink into an acceptable
        // one where size_t is narrower than 64 bits.
        if (n > remaining())
            fail(std::string("length past the end at ") + what);
        const auto *start = reinterpret_cast<const char *>(m_p);
        m_p += n;
        return std::string_view(start, static_cast<std::size_t>(n));
    }
    const std::uint8_t *take(std::size_t n, const char *what)
    {
        need(n, what);
        const std::uint8_t *start = m_p;
        m_p += n;
        return start;
    }

private:
    const std::uint8_t *m_p;
    const std::uint8_t *m_end;
};

} // namespace

namespace CompactDataPacket {

Bytes write(const DataPacket &packet)
{
    // The types are settled before any byte is written, so an unsupported field raises an error
    // even in a packet without rows.
    std::vector<Storage> storage(packet.fields.size());
    for (std::size_t i = 0; i < packet.fields.size(); ++i)
        if (!storageOf(packet.fields[i].type, storage[i]))
            throw DatabaseError("Field '" + packet.fields[i].name
                                + "' has a type that a data packet cannot carry ("
                                + std::to_string(static_cast<int>(packet.fields[i].type)) + ")");

    Writer w;
    // Only an estimate to save reallocations: one bitmap byte a row and nine bytes a value. 100
    // rows of 4 fields reserve 64 + 100 * 37 = 3764 bytes; longer texts make the vector grow.
    w.out.reserve(64 + packet.rows.size() * (1 + packet.fields.size() * 9));
    w.out.insert(w.out.end(), kMagic, kMagic + 4);
    w.byte(kVersion);
    w.byte(0); // reserved flags
    w.varint(packet.fields.size());
    for (const FieldDef &f : packet.fields) {
        w.bytes(f.name.data(), f.name.size());
        w.byte(static_cast<std::uint8_t>(f.type));
        // Varints are unsigned: a negative size would become a number above the int range, which
        // read() refuses, so it is sent as 0.
        w.varint(static_cast<std::uint64_t>(f.size < 0 ? 0 : f.size));
        w.byte(f.required ? kRequiredFlag : 0);
    }
    // Rows without columns carry nothing; the reader refuses them so that a
    // row count alone cannot ask for unbounded memory.
    const std::size_t width = packet.fields.size();
    const std::size_t rowCount = width == 0 ? 0 : packet.rows.size();
    w.varint(rowCount);
    // Rounds up to whole bytes: 8 fields need one byte, 9 need two.
    const std::size_t bitmapBytes = (width + 7) / 8;
    for (std::size_t r = 0; r < rowCount; ++r) {
        const auto &row = packet.rows[r];
        // Kept as an index, not a pointer, because the values appended after the bitmap can make
        // the vector move while bits are still being set.
        const std::size_t bitmapAt = w.out.size();
        w.out.resize(bitmapAt + bitmapBytes, 0);
        for (std::size_t i = 0; i < width; ++i) {
            // A row shorter than the field list counts as null in the missing places. A set bit
            // means null and no value bytes follow; field index 10 is bit 2 of byte 1, so it sets
            // 0x04 there.
            if (i >= row.size() || row[i].isEmptyOrNull()) {
                w.out[bitmapAt + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
                continue;
            }
            writeValue(w, storage[i], row[i]);
        }
    }
    // The vector is a member of a local object, so it would be copied without the explicit move.
    return std::move(w.out);
}

DataPacket read(std::string_view bytes)
{
    Reader in(bytes);
    const std::uint8_t *magic = in.take(4, "the signature");
    if (std::memcmp(magic, kMagic, 4) != 0)
        fail("not a compact data packet (bad signature)");
    const std::uint8_t version = in.byte("the version");
    if (version != kVersion)
        fail("unsupported version " + std::to_string(version));
    if (in.byte("the flags") != 0)
        fail("unknown flags");

    // Each field takes at least five bytes (name length, one name byte, type,
    // size, flags), so a count that cannot fit in what is left is refused
    // before anything is allocated.
    const std::uint64_t fieldCount = in.varint("the field count");
    // Dividing what is left avoids the overflow that multiplying the count by 5 could cause. With
    // 52 bytes left, 10 fields pass and 11 do not.
    if (fieldCount > in.remaining() / 5)
        fail("field count " + std::to_string(fieldCount) + " does not fit the packet");

    DataPacket packet;
    packet.fields.reserve(static_cast<std::size_t>(fieldCount));
    std::vector<Storage> storage;
    storage.reserve(static_cast<std::size_t>(fieldCount));
    for (std::uint64_t i = 0; i < fieldCount; ++i) {
        FieldDef f;
        const std::string_view name = in.run("a field name");
        if (name.empty())
            fail("field " + std::to_string(i + 1) + " has no name");
        f.name = std::string(name);
        const std::uint8_t type = in.byte("a field type");
        f.type = static_cast<FieldType>(type);
        Storage s{};
        if (!storageOf(f.type, s))
            fail("field '" + f.name + "' has the unknown type " + std::to_string(type));
        const std::uint64_t size = in.varint("a field size");
        if (size > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            fail("field '" + f.name + "' has an oversized width");
        f.size = static_cast<int>(size);
        const std::uint8_t flags = in.byte("field flags");
        if (flags & ~kRequiredFlag)
            fail("field '" + f.name + "' has unknown flags");
        f.required = (flags & kRequiredFlag) != 0;
        packet.fields.push_back(std::move(f));
        storage.push_back(s);
    }

    const std::size_t width = packet.fields.size();
    // Zero only for a packet without fields, which is why the row-count check tests width before
    // it divides.
    const std::size_t bitmapBytes = (width + 7) / 8;
    const std::uint64_t rowCount = in.varint("the row count");
    if (width == 0 && rowCount != 0)
        fail("rows without fields");
    // Every row carries at least its null bitmap.
    if (width != 0 && rowCount > in.remaining() / bitmapBytes)
        fail("row count " + std::to_string(rowCount) + " does not fit the packet");
    RowTable &rows = packet.rows;
    // Both figures are bounded by the input: a bitmap byte covers at most 8 fields, so at most 8
    // values are reserved for each byte left. With 3 fields and 100 bytes left, that is 100 rows
    // and 300 values.
    rows.reserve(static_cast<std::size_t>(rowCount), static_cast<std::size_t>(rowCount) * width);

    for (std::uint64_t r = 0; r < rowCount; ++r) {
        const std::uint8_t *bitmap = in.take(bitmapBytes, "a null bitmap");
        // Bits past the last field must be clear, so that one packet has one encoding.
        if (width % 8 != 0 && (bitmap[bitmapBytes - 1] >> (width % 8)) != 0)
            fail("row " + std::to_string(r + 1) + " has stray null bits");
        // Each field below adds exactly one entry, a value or a null, so the row ends up as wide
        // as the field list.
        rows.startRow();
        for (std::size_t i = 0; i < width; ++i) {
            if (bitmap[i / 8] & (1u << (i % 8))) {
                rows.appendNull();
                continue;
            }
            switch (storage[i]) {
            case Storage::Int64: rows.append(static_cast<std::int64_t>(in.u64("an integer"))); break;
            case Storage::Float64: rows.append(in.f64("a float")); break;
            case Storage::Boolean: {
                const std::uint8_t b = in.byte("a boolean");
                if (b > 1)
                    fail("row " + std::to_string(r + 1) + " has an invalid boolean");
                rows.append(b == 1);
                break;
            }
            case Storage::Text: rows.appendText(in.run("a text")); break;
            case Storage::Day: {
                const auto day = static_cast<double>(static_cast<std::int32_t>(in.u32("a date")));
                if (!dayInRange(day))
                    fail("row " + std::to_string(r + 1) + " has a date out of range");
                rows.append(DateTime(day));
                break;
            }
            case Storage::Days: {
                const double days = in.f64("a date-time");
                if (!std::isfinite(days) || !dayInRange(days))
                    fail("row " + std::to_string(r + 1) + " has an invalid date-time");
                rows.append(DateTime(days));
                break;
            }
            case Storage::Binary: {
                const std::string_view b = in.run("binary data");
                rows.append(Bytes(b.begin(), b.end()));
                break;
            }
            }
        }
    }
    // The input has to end with the last row; a caller with a larger buffer must cut it to the
    // packet first.
    if (in.remaining() != 0)
        fail(std::to_string(in.remaining()) + " bytes after the last row");
    return packet;
}

} // namespace CompactDataPacket

} // namespace zabros
