#include "XmlDataPacket.h"

#include "Error.h"

#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace zabros {

namespace {

// How a column travels: the fieldtype text and, for the types that share
// one, the SUBTYPE that tells them apart again.
enum class Wire { I4, I2, I8, R8, String, Date, DateTime, Time, Boolean, Binary, Text };

struct WireType {
    Wire wire;
    const char *fieldType;
    const char *subType; ///< null for none
};

[[noreturn]] void fail(const std::string &message)
{
    throw DatabaseError("Invalid XML data packet: " + message);
}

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
                std::snprintf(buf, sizeof buf, "&#%d;", c);
                out += buf;
            } else {
                out += c;
            }
        }
    }
}

void appendDigits(std::string &out, int value, int width)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    out += buf;
}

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
        if (std::isnan(d)) {
            out += "NAN";
        } else if (std::isinf(d)) {
            out += d < 0 ? "-INF" : "INF";
        } else {
            char buf[64];
            // The shortest text that reads back as the same double.
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            out.append(buf, r.ptr);
        }
        break;
    }
    case Wire::String:
    case Wire::Text:
        if (const std::string *s = v.ifString())
            appendEscaped(out, *s);
        else
            appendEscaped(out, v.toString());
        break;
    case Wire::Date:
    case Wire::DateTime:
    case Wire::Time: {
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

struct Column {
    const char *name;
    Wire wire;
    FieldType type;
    std::size_t nameLength = 0;
};

bool sameText(const char *a, const char *b)
{
    return std::strcmp(a, b) == 0;
}

// Attribute names are short and mostly match on the first try. With the
// length known, the compare stays inline instead of a C library call per
// cell; a shorter name stops the loop at its terminator.
inline bool hasName(const Column &c, const char *name)
{
    for (std::size_t i = 0; i < c.nameLength; ++i)
        if (name[i] != c.name[i])
            return false;
    return name[c.nameLength] == '\0';
}

// The plain decimals writers put out ("-12.5", "3") read exactly without the
// general algorithm: a mantissa of at most 2^53 and a power of ten up to 1e22
// are both exact doubles, so one division rounds correctly, as from_chars
// would. Anything else (exponents, long mantissas, INF/NAN) is left to
// from_chars. It scans up to the terminator, so no length is needed first.
bool parsePlainDecimal(const char *text, double &out)
{
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char *p = text;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    std::uint64_t mantissa = 0;
    int digits = 0;
    int fractionDigits = 0;
    bool point = false;
    for (; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (++digits > 16)
                return false;
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
            if (point)
                ++fractionDigits;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (digits == 0 || mantissa > (std::uint64_t{1} << 53))
        return false;
    const double value = static_cast<double>(mantissa) / kPowersOfTen[fractionDigits];
    out = negative ? -value : value;
    return true;
}

// Up to 18 digits cannot overflow; longer ones and anything unusual go the
// general way.
bool parsePlainInteger(const char *text, std::int64_t &out)
{
    const char *p = text;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    std::int64_t n = 0;
    int digits = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9' || ++digits > 18)
            return false;
        n = n * 10 + (*p - '0');
    }
    if (digits == 0)
        return false;
    out = negative ? -n : n;
    return true;
}

bool parseFixed(const char *&p, int digits, int &out)
{
    int n = 0;
    for (int i = 0; i < digits; ++i, ++p) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + (*p - '0');
    }
    out = n;
    return true;
}

bool validDate(int y, int m, int d)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || m < 1 || m > 12 || d < 1)
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= (m == 2 && leap ? 29 : days[m - 1]);
}

bool parseTimePart(const char *&p, DateTime::Parts &parts)
{
    if (!parseFixed(p, 2, parts.hour) || *p++ != ':' || !parseFixed(p, 2, parts.minute) || *p++ != ':'
        || !parseFixed(p, 2, parts.second))
        return false;
    // Milliseconds are written always, but older writers leave them out.
    parts.msec = 0;
    if (*p && !parseFixed(p, 3, parts.msec))
        return false;
    return parts.hour < 24 && parts.minute < 60 && parts.second < 60;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool equalsNoCase(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return *a == *b;
}

// Converts one attribute value; false when it does not parse for its type.
bool parseValue(const Column &c, const char *text, Variant &out)
{
    switch (c.wire) {
    case Wire::I4:
    case Wire::I2:
    case Wire::I8: {
        std::int64_t n = 0;
        if (!parsePlainInteger(text, n)) {
            const char *end = text + std::strlen(text);
            auto r = std::from_chars(text, end, n);
            if (r.ec != std::errc() || r.ptr != end || text == end)
                return false;
        }
        if (c.wire == Wire::I4 && (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()))
            return false;
        if (c.wire == Wire::I2 && (n < -32768 || n > 65535))
            return false;
        out = Variant(n);
        return true;
    }
    case Wire::R8: {
        double d = 0.0;
        if (!parsePlainDecimal(text, d)) {
            const char *end = text + std::strlen(text);
            auto r = std::from_chars(text, end, d);
            if (r.ec != std::errc() || r.ptr != end || text == end)
                return false;
        }
        out = Variant(d);
        return true;
    }
    case Wire::String:
    case Wire::Text: out = Variant(std::string(text)); return true;
    case Wire::Date:
    case Wire::DateTime:
    case Wire::Time: {
        DateTime::Parts parts;
        const char *p = text;
        if (c.wire != Wire::Time) {
            if (!parseFixed(p, 4, parts.year) || !parseFixed(p, 2, parts.month) || !parseFixed(p, 2, parts.day)
                || !validDate(parts.year, parts.month, parts.day))
                return false;
        }
        if (c.wire == Wire::DateTime && *p++ != 'T')
            return false;
        if (c.wire != Wire::Date && !parseTimePart(p, parts))
            return false;
        if (*p)
            return false;
        if (c.wire == Wire::Time) {
            out = Variant(DateTime((((parts.hour * 60.0 + parts.minute) * 60.0 + parts.second) * 1000.0 + parts.msec)
                                   / 86400000.0));
        } else {
            out = Variant(DateTime::fromParts(parts));
        }
        return true;
    }
    case Wire::Boolean:
        if (equalsNoCase(text, "TRUE")) {
            out = Variant(true);
            return true;
        }
        if (equalsNoCase(text, "FALSE")) {
            out = Variant(false);
            return true;
        }
        return false;
    case Wire::Binary: {
        const std::size_t length = std::strlen(text);
        if (length % 2 != 0)
            return false;
        Bytes bytes(length / 2);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
        }
        out = Variant(std::move(bytes));
        return true;
    }
    }
    return false;
}

const char *wireName(Wire w)
{
    switch (w) {
    case Wire::I4: return "i4";
    case Wire::I2: return "i2";
    case Wire::I8: return "i8";
    case Wire::R8: return "r8";
    case Wire::String: return "string";
    case Wire::Date: return "date";
    case Wire::DateTime: return "dateTime";
    case Wire::Time: return "time";
    case Wire::Boolean: return "boolean";
    case Wire::Binary:
    case Wire::Text: return "bin.hex";
    }
    return "?";
}

Column columnOf(const pugi::xml_node &field, FieldDef &def, std::size_t index)
{
    const char *name = field.attribute("attrname").value();
    if (!*name)
        fail("FIELD " + std::to_string(index + 1) + " has no attrname");
    def.name = name;
    const std::string type = field.attribute("fieldtype").value();
    const std::string subType = field.attribute("SUBTYPE").value();
    Column c{name, Wire::String, FieldType::String};
    if (type == "i4") {
        c = {name, Wire::I4, subType == "Autoinc" ? FieldType::AutoInc : FieldType::Integer};
    } else if (type == "i2") {
        c = {name, Wire::I2, FieldType::Smallint};
    } else if (type == "i8") {
        c = {name, Wire::I8, FieldType::Largeint};
    } else if (type == "r8") {
        c = {name, Wire::R8, subType == "Money" ? FieldType::Currency : FieldType::Float};
    } else if (type == "string") {
        c = {name, Wire::String, FieldType::String};
    } else if (type == "date") {
        c = {name, Wire::Date, FieldType::Date};
    } else if (type == "dateTime") {
        c = {name, Wire::DateTime, FieldType::DateTime};
    } else if (type == "time") {
        c = {name, Wire::Time, FieldType::Time};
    } else if (type == "boolean") {
        c = {name, Wire::Boolean, FieldType::Boolean};
    } else if (type == "bin.hex") {
        c = subType == "Text" ? Column{name, Wire::Text, FieldType::Memo} : Column{name, Wire::Binary, FieldType::Bytes};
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

std::string write(const DataPacket &packet)
{
    std::vector<WireType> wires;
    wires.reserve(packet.fields.size());
    for (const FieldDef &f : packet.fields) {
        checkXmlName(f.name);
        wires.push_back(wireOf(f));
    }

    std::string out;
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
    out += "</FIELDS><PARAMS/></METADATA><ROWDATA>";
    for (const auto &row : packet.rows) {
        out += "<ROW";
        const std::size_t n = std::min(row.size(), packet.fields.size());
        for (std::size_t i = 0; i < n; ++i) {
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

DataPacket read(std::string_view xml)
{
    // The default flags, though only attribute values are read: any lighter
    // set leaves attribute values the same but reports an unterminated CDATA
    // section at the end of input instead of where it starts, and saves
    // nothing measurable on a data packet.
    constexpr unsigned kParseFlags = pugi::parse_default;
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), kParseFlags);
    if (!parsed)
        fail(std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset));

    const pugi::xml_node root = doc.child("DATAPACKET");
    if (!root)
        fail("no DATAPACKET element");
    const pugi::xml_node metadata = root.child("METADATA");
    if (!metadata)
        fail("no METADATA element");
    const pugi::xml_node fieldsNode = metadata.child("FIELDS");
    if (!fieldsNode)
        fail("no FIELDS element");

    DataPacket packet;
    std::vector<Column> columns;
    std::unordered_map<std::string_view, std::size_t> byName;
    for (pugi::xml_node f = fieldsNode.first_child(); f; f = f.next_sibling()) {
        if (f.type() != pugi::node_element)
            continue;
        if (!sameText(f.name(), "FIELD"))
            fail("unexpected element '" + std::string(f.name()) + "' in FIELDS");
        FieldDef def;
        columns.push_back(columnOf(f, def, packet.fields.size()));
        columns.back().nameLength = def.name.size();
        if (!byName.emplace(columns.back().name, columns.size() - 1).second)
            fail("the field '" + def.name + "' appears twice");
        packet.fields.push_back(std::move(def));
    }

    const pugi::xml_node rowData = root.child("ROWDATA");
    if (!rowData)
        return packet;
    const std::size_t width = columns.size();
    std::size_t rowNumber = 0;
    for (pugi::xml_node r = rowData.first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element)
            continue;
        ++rowNumber;
        if (!sameText(r.name(), "ROW"))
            fail("unexpected element '" + std::string(r.name()) + "' in ROWDATA");
        std::vector<Variant> &row = packet.rows.emplace_back();
        row.reserve(width);
        // Attributes come in field order nearly always: try the next field
        // before asking the map.
        std::size_t guess = 0;
        for (pugi::xml_attribute a = r.first_attribute(); a; a = a.next_attribute()) {
            const char *name = a.name();
            std::size_t index = 0;
            std::size_t ahead = guess;
            // A null column is an absent attribute, so the next one present is
            // usually a step or two further on.
            while (ahead < width && ahead < guess + 4 && !hasName(columns[ahead], name))
                ++ahead;
            if (ahead < width && ahead < guess + 4) {
                index = ahead;
            } else {
                auto it = byName.find(std::string_view(name));
                if (it == byName.end()) {
                    // The change log the classic writers add says nothing about values.
                    if (sameText(name, "RowState"))
                        continue;
                    fail("row " + std::to_string(rowNumber) + " has the unknown attribute '" + name + "'");
                }
                index = it->second;
            }
            guess = index + 1;
            // In field order each cell is built once, where it belongs, with
            // the absent columns before it null; a row is the bulk of what
            // loading writes to memory.
            Variant *cell = nullptr;
            if (index < row.size()) {
                cell = &row[index];
            } else {
                row.resize(index, Variant::null());
                cell = &row.emplace_back();
            }
            if (!parseValue(columns[index], a.value(), *cell))
                fail("row " + std::to_string(rowNumber) + ": '" + std::string(a.value())
                     + "' is not a valid " + wireName(columns[index].wire) + " value for field '"
                     + packet.fields[index].name + "'");
        }
        row.resize(width, Variant::null());
    }
    return packet;
}

} // namespace XmlDataPacket

} // namespace zabros
