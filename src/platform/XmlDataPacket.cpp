/*
 * Turns a DataPacket into XML text and back. Writing maps each field to a wire type, declares the
 * fields, then emits one ROW per record with its values as attributes. Reading tries a fast route
 * that parses the document without its rows and scans those straight from the text; when that
 * route declines, the whole document is read as a tree. Both routes share the field parsing and an
 * XmlRowReader, which must be given its columns before the first row and appends cells to the
 * packet it was built on.
 */
#include "XmlDataPacket.h"

#include "Error.h"
#include "XmlRowReader.h"

#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace zabros {

namespace {

using Wire = detail::XmlWire;

// One row of the mapping from field type to XML. wire selects how values are formatted, while the
// two strings are what the FIELD element announces. Both are string literals, so copying the
// struct is cheap and the pointers never dangle.
struct WireType {
    Wire wire;
    const char *fieldType;
    const char *subType; ///< null for none
};

// Being noreturn matters to the callers: the switch in readRows has cases that end in a call to
// this without a break, and columnOf uses its result after the branch that fails.
[[noreturn]] void fail(const std::string &message)
{
    throw DatabaseError("Invalid XML data packet: " + message);
}

// Several field types share one wire form, so the mapping does not reverse exactly. A BCD field is
// written as "r8" and comes back from columnOf as Float, a Word comes back as Smallint and a Blob
// as Bytes. A change here needs its counterpart in columnOf.
WireType wireOf(const FieldDef &f)
{
    switch (f.type) {
    case FieldType::Integer: return {Wire::I4, "i4", nullptr};
    case FieldType::AutoInc: return {Wire::I4, "i4", "Autoinc"};
    case FieldType::Smallint:
    case FieldType::Word: return {Wire::I2, "i2", nullptr};
    case FieldType::Largeint: return {Wire::I8, "i8", nullptr};
    case FieldType::Float:
    case FieldType::BCD:
    case FieldType::FMTBcd: return {Wire::R8, "r8", nullptr};
    case FieldType::Currency: return {Wire::R8, "r8", "Money"};
    case FieldType::String:
    case FieldType::FixedChar:
    case FieldType::WideString: return {Wire::String, "string", nullptr};
    // Memo types are announced as "bin.hex", yet their content is written as escaped text, not as
    // hex digits. The "Text" subtype is what tells columnOf to choose Wire::Text over
    // Wire::Binary, so dropping it would make the reader try to decode the text as hex.
    case FieldType::Memo:
    case FieldType::FmtMemo:
    case FieldType::OraClob: return {Wire::Text, "bin.hex", "Text"};
    case FieldType::Date: return {Wire::Date, "date", nullptr};
    case FieldType::DateTime:
    case FieldType::TimeStamp: return {Wire::DateTime, "dateTime", nullptr};
    case FieldType::Time: return {Wire::Time, "time", nullptr};
    case FieldType::Boolean: return {Wire::Boolean, "boolean", nullptr};
    case FieldType::Bytes:
    case FieldType::VarBytes:
    case FieldType::Blob:
    case FieldType::Graphic:
    case FieldType::TypedBinary:
    case FieldType::OraBlob: return {Wire::Binary, "bin.hex", nullptr};
    default: break;
    }
    throw DatabaseError("Field '" + f.name + "' has a type that a data packet cannot carry ("
                        + std::to_string(static_cast<int>(f.type)) + ")");
}

// --- Writing -------------------------------------------------------------------

void appendEscaped(std::string &out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                // Raw line breaks and tabs in an attribute come back as blanks
                // after the parser normalises them; a character reference survives.
                char buf[8];
                // A line feed becomes "&#10;". The longest result, such as "&#31;", takes five
                // characters and a terminator, which fits the buffer.
                std::snprintf(buf, sizeof buf, "&#%d;", c);
                out += buf;
            } else {
                out += c;
            }
        }
    }
}

// Pads with zeros on the left, so 7 at width 3 gives "007". The width is a minimum: a larger
// number is written in full, not cut. The reader takes fixed digit counts, so the widths used for
// dates and times must match those in parseValue.
void appendDigits(std::string &out, int value, int width)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    out += buf;
}

// Appends the attribute text for one cell, without the quotes. The caller has already skipped
// empty and null cells, and the variant is converted to what the wire type needs, whatever kind it
// holds.
void appendValue(std::string &out, Wire wire, const Variant &v)
{
    switch (wire) {
    case Wire::I4:
    case Wire::I2:
    case Wire::I8: {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v.toInt64());
        out.append(buf, r.ptr);
        break;
    }
    case Wire::R8: {
        const double d = v.toDouble();
        // to_chars would spell these in lower case, so they are written by hand. On reading,
        // parsePlainDecimal turns the letters down and from_chars accepts them in either case.
        if (std::isnan(d)) {
            out += "NAN";
        } else if (std::isinf(d)) {
            out += d < 0 ? "-INF" : "INF";
        } else {
            // The shortest form may carry an exponent, as in "1e+20"; the reader leaves such text
            // to from_chars.
            char buf[64];
            // The shortest text that reads back as the same double.
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            out.append(buf, r.ptr);
        }
        break;
    }
    case Wire::String:
    case Wire::Text:
        if (const auto s = v.ifString())
            appendEscaped(out, *s);
        else
            appendEscaped(out, v.toString());
        break;
    case Wire::Date:
    case Wire::DateTime:
    case Wire::Time: {
        // The parts are joined without date separators and without a point before the
        // milliseconds. 5 March 2024, 14:07:09.045 becomes "20240305T14:07:09045" as a dateTime,
        // "20240305" as a date and "14:07:09045" as a time.
        const DateTime::Parts p = v.toDateTime().parts();
        if (wire != Wire::Time) {
            appendDigits(out, p.year, 4);
            appendDigits(out, p.month, 2);
            appendDigits(out, p.day, 2);
        }
        if (wire == Wire::DateTime)
            out += 'T';
        if (wire != Wire::Date) {
            appendDigits(out, p.hour, 2);
            out += ':';
            appendDigits(out, p.minute, 2);
            out += ':';
            appendDigits(out, p.second, 2);
            appendDigits(out, p.msec, 3);
        }
        break;
    }
    case Wire::Boolean: out += v.toBool() ? "TRUE" : "FALSE"; break;
    case Wire::Binary: {
        static const char hex[] = "0123456789ABCDEF";
        for (std::uint8_t b : v.toBytes()) {
            // High half first: the byte 0xAF gives index 10 and then 15, so "AF". The reader
            // requires an even number of digits for this reason.
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        }
        break;
    }
    }
}

// A column name becomes an attribute name, so it must be one.
void checkXmlName(const std::string &name)
{
    // Bytes from 0x80 up are accepted without decoding, which lets UTF-8 names through. The
    // accepted set equals the name classes in XmlRowReader, so names that pass here can also be
    // matched by the fast scan. Blanks and ':' are refused.
    auto nameStart = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
    };
    bool ok = !name.empty() && nameStart(static_cast<unsigned char>(name[0]));
    for (std::size_t i = 1; ok && i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        ok = nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }
    if (!ok)
        throw DatabaseError("Field name '" + name + "' cannot be written to an XML data packet");
}

// --- Reading -------------------------------------------------------------------

using detail::XmlRowReader;

// Compares exactly, including case. Neither pointer may be null; pugixml returns an empty string,
// not null, for a missing name or value.
bool sameText(const char *a, const char *b)
{
    return std::strcmp(a, b) == 0;
}

// What a FIELD element means to the reader: wire decides how its values are parsed, type is what
// the packet's field definition reports.
struct Column {
    Wire wire;
    FieldType type;
};

// Fills def from one FIELD element and returns its wire form. The index counts from zero and
// serves only the error message, where it is shown counting from one. Fieldtype and attribute
// names are matched with their case.
Column columnOf(const pugi::xml_node &field, FieldDef &def, std::size_t index)
{
    const char *name = field.attribute("attrname").value();
    if (!*name)
        fail("FIELD " + std::to_string(index + 1) + " has no attrname");
    def.name = name;
    const std::string type = field.attribute("fieldtype").value();
    const std::string subType = field.attribute("SUBTYPE").value();
    Column c{Wire::String, FieldType::String};
    if (type == "i4") {
        // SUBTYPE only refines three fieldtypes: "i4", "r8" and "bin.hex". A value not recognised
        // there is no error; the column falls back to the plain type.
        c = {Wire::I4, subType == "Autoinc" ? FieldType::AutoInc : FieldType::Integer};
    } else if (type == "i2") {
        c = {Wire::I2, FieldType::Smallint};
    } else if (type == "i8") {
        c = {Wire::I8, FieldType::Largeint};
    } else if (type == "r8") {
        c = {Wire::R8, subType == "Money" ? FieldType::Currency : FieldType::Float};
    } else if (type == "string") {
        c = {Wire::String, FieldType::String};
    } else if (type == "date") {
        c = {Wire::Date, FieldType::Date};
    } else if (type == "dateTime") {
        c = {Wire::DateTime, FieldType::DateTime};
    } else if (type == "time") {
        c = {Wire::Time, FieldType::Time};
    } else if (type == "boolean") {
        c = {Wire::Boolean, FieldType::Boolean};
    } else if (type == "bin.hex") {
        c = subType == "Text" ? Column{Wire::Text, FieldType::Memo} : Column{Wire::Binary, FieldType::Bytes};
    } else {
        fail("field '" + def.name + "' has the unknown fieldtype '" + type + "'");
    }
    def.type = c.type;
    def.size = 0;
    if (c.wire == Wire::String) {
        const pugi::xml_attribute width = field.attribute("WIDTH");
        if (width) {
            const char *w = width.value();
            const char *wend = w + std::strlen(w);
            int size = 0;
            auto r = std::from_chars(w, wend, size);
            // The whole text has to be a number: "20" gives 20, while "20a", "-1" and a number too
            // large for int are refused. With no WIDTH attribute the size stays 0.
            if (r.ec != std::errc() || r.ptr != wend || size < 0)
                fail("field '" + def.name + "' has the invalid WIDTH '" + std::string(w) + "'");
            def.size = size;
        }
    }
    def.required = sameText(field.attribute("required").value(), "true");
    return c;
}

} // namespace

namespace XmlDataPacket {

// Raises DatabaseError when a field name or type cannot be carried. Both are checked for every
// field before any text is built, and wires then runs parallel to packet.fields, sharing its
// indexes.
std::string write(const DataPacket &packet)
{
    std::vector<WireType> wires;
    wires.reserve(packet.fields.size());
    for (const FieldDef &f : packet.fields) {
        checkXmlName(f.name);
        wires.push_back(wireOf(f));
    }

    std::string out;
    // Only an estimate to limit reallocation; longer values still grow the string. Ten fields and
    // 1000 rows reserve 256 + 640 + 1000 * 176 = 176,896 bytes.
    out.reserve(256 + packet.fields.size() * 64 + packet.rows.size() * (16 + packet.fields.size() * 16));
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    out += "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    for (std::size_t i = 0; i < packet.fields.size(); ++i) {
        const FieldDef &f = packet.fields[i];
        out += "<FIELD attrname=\"";
        appendEscaped(out, f.name);
        out += "\" fieldtype=\"";
        out += wires[i].fieldType;
        out += '"';
        if (wires[i].subType) {
            out += " SUBTYPE=\"";
            out += wires[i].subType;
            out += '"';
        }
        if (wires[i].wire == Wire::String) {
            out += " WIDTH=\"";
            out += std::to_string(f.size);
            out += '"';
        }
        if (f.required)
            out += " required=\"true\"";
        out += "/>";
    }
    // The bare "<ROWDATA>" tag is what readPlain searches for. An attribute or blank inside it
    // would still be valid XML, but would send the packet through the slower tree.
    out += "</FIELDS><PARAMS/></METADATA><ROWDATA>";
    for (const auto &row : packet.rows) {
        out += "<ROW";
        // A row shorter than the field list leaves its last fields absent, hence null on reading;
        // cells beyond the field list are not written.
        const std::size_t n = std::min(row.size(), packet.fields.size());
        for (std::size_t i = 0; i < n; ++i) {
            // Leaving the attribute out is how null is expressed, so an empty value cannot be told
            // from null after a round trip. A row with nothing to write still yields "<ROW/>",
            // which keeps the row count.
            if (row[i].isEmptyOrNull())
                continue;
            out += ' ';
            appendEscaped(out, packet.fields[i].name);
            out += "=\"";
            appendValue(out, wires[i].wire, row[i]);
            out += '"';
        }
        out += "/>";
    }
    out += "</ROWDATA></DATAPACKET>\n";
    return out;
}

namespace {

// The general way: the whole document as a tree.
void readRows(const pugi::xml_node &rowData, DataPacket &packet, XmlRowReader &reader)
{
    for (pugi::xml_node r = rowData.first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element)
            continue;
        // Has to come before the first cell: it appends the row that the cells go into and resets
        // the column guess to the first field.
        reader.startRow();
        if (!sameText(r.name(), "ROW"))
            fail("unexpected element '" + std::string(r.name()) + "' in ROWDATA");
        for (pugi::xml_attribute a = r.first_attribute(); a; a = a.next_attribute()) {
            switch (reader.cell(a.name(), a.value())) {
            case XmlRowReader::Result::Stored:
            case XmlRowReader::Result::Ignored: break;
            case XmlRowReader::Result::UnknownAttribute:
                fail("row " + std::to_string(reader.rowNumber()) + " has the unknown attribute '" + a.name() + "'");
            case XmlRowReader::Result::InvalidValue: {
                // Set by the cell that has just failed, so it is read here before the reader is
                // used again. Reader columns and packet.fields are added in step, which lets one
                // index serve both.
                const std::size_t column = reader.failedColumn();
                fail("row " + std::to_string(reader.rowNumber()) + ": '" + std::string(a.value()) + "' is not a valid "
                     + detail::xmlWireName(reader.wire(column)) + " value for field '" + packet.fields[column].name
                     + "'");
            }
            }
        }
        // Extends the row to the last column, so attributes missing at its end become null cells
        // and the row has full width.
        reader.endRow();
    }
}

// Parses `xml` and reads its fields; the document keeps the names the
// reader refers to.
pugi::xml_node readFields(pugi::xml_document &doc, std::string_view xml, DataPacket &packet,
                          XmlRowReader &reader, pugi::xml_encoding *encoding)
{
    // The default flags, though only attribute values are read: any lighter
    // set leaves attribute values the same but reports an unterminated CDATA
    // section at the end of input instead of where it starts.
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default);
    if (!parsed)
        fail(std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset));
    // Tells the caller which encoding the parser detected in the input. The tree itself holds
    // UTF-8 whatever the source was, so readTree passes null and does not ask.
    if (encoding)
        *encoding = parsed.encoding;

    const pugi::xml_node root = doc.child("DATAPACKET");
    if (!root)
        fail("no DATAPACKET element");
    const pugi::xml_node metadata = root.child("METADATA");
    if (!metadata)
        fail("no METADATA element");
    const pugi::xml_node fieldsNode = metadata.child("FIELDS");
    if (!fieldsNode)
        fail("no FIELDS element");

    for (pugi::xml_node f = fieldsNode.first_child(); f; f = f.next_sibling()) {
        if (f.type() != pugi::node_element)
            continue;
        if (!sameText(f.name(), "FIELD"))
            fail("unexpected element '" + std::string(f.name()) + "' in FIELDS");
        FieldDef def;
        const Column c = columnOf(f, def, packet.fields.size());
        // The name is taken from the document and not from def.name, because def is moved into a
        // vector that may reallocate while the reader still refers to the name. For the same
        // reason doc must stay alive until the last row has been read.
        if (!reader.addColumn(f.attribute("attrname").value(), c.wire))
            fail("the field '" + def.name + "' appears twice");
        packet.fields.push_back(std::move(def));
    }
    // A null node when the element is missing. readTree then returns the fields with no rows, and
    // readPlain gives up.
    return root.child("ROWDATA");
}

} // namespace

DataPacket readTree(std::string_view xml)
{
    DataPacket packet;
    XmlRowReader reader(packet);
    pugi::xml_document doc;
    const pugi::xml_node rowData = readFields(doc, xml, packet, reader, nullptr);
    if (rowData)
        readRows(rowData, packet, reader);
    return packet;
}

namespace {

// The rows are nearly all of a packet, and a tree of them costs more than
// reading them. So the document is parsed with the content of ROWDATA cut
// out, and the rows are read from the text directly when they are in the
// plain form (see XmlRowReader::scanRows). The cut is only trusted when the
// shortened document puts an empty ROWDATA element, the first of
// DATAPACKET, exactly there; the full document is then that one with the
// ROW elements inside it. Anything else is read the general way.
std::optional<DataPacket> readPlain(std::string_view xml)
{
    // Matched as exact text, so "<ROWDATA/>" or a tag with attributes is not found here and goes
    // to the tree.
    constexpr std::string_view kOpen = "<ROWDATA>";
    constexpr std::string_view kClose = "</ROWDATA>";
    const std::size_t open = xml.find(kOpen);
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::size_t contentBegin = open + kOpen.size();
    // The first opening tag and the last closing tag enclose the widest span. Should that span
    // hold something other than rows, scanRows refuses it.
    const std::size_t close = xml.rfind(kClose);
    if (close == std::string_view::npos || close < contentBegin)
        return std::nullopt;

    // With the opening tag at 200 and a single 12-character row, the content runs from 209 to 221,
    // and the shell is the text before 209 joined to the text from 221 on.
    std::string shell;
    shell.reserve(contentBegin + (xml.size() - close));
    shell.append(xml.substr(0, contentBegin));
    shell.append(xml.substr(close));

    DataPacket packet;
    XmlRowReader reader(packet);
    pugi::xml_document doc;
    pugi::xml_encoding encoding = pugi::encoding_auto;
    pugi::xml_node rowData;
    try {
        // Error offsets in the shell would be wrong for anything after the cut, which is one more
        // reason to drop the error and parse the full text.
        rowData = readFields(doc, shell, packet, reader, &encoding);
    } catch (const DatabaseError &) {
        return std::nullopt; // the general way words the error
    }
    // The scan reads raw bytes, so the source must already be UTF-8; Latin-1 text would enter the
    // packet unconverted. offset_debug gives the position of the element's name, one past its '<',
    // hence open + 1. A "<ROWDATA>" found inside a comment fails this comparison.
    if (encoding != pugi::encoding_utf8 || !rowData || rowData.first_child()
        || rowData.offset_debug() != static_cast<std::ptrdiff_t>(open + 1))
        return std::nullopt;
    const std::string_view content = xml.substr(contentBegin, close - contentBegin);
    // A refused scan may already have stored some rows. They sit in this local packet and vanish
    // with it, so the tree starts from an empty one.
    if (!reader.scanRows(content))
        return std::nullopt;
    return packet;
}

} // namespace

// An empty result from readPlain means either an unusual form or bad data; readTree tells the two
// apart, returning the packet or raising the detailed error. Malformed input is therefore usually
// parsed twice.
DataPacket read(std::string_view xml)
{
    // The move hands over the rows instead of copying them out of the optional.
    if (std::optional<DataPacket> packet = readPlain(xml))
        return std::move(*packet);
    return readTree(xml);
}

} // namespace XmlDataPacket

} // namespace zabros
