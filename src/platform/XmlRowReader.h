#pragma once

#include "DataPacket.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zabros::detail {

/// How a column travels in the XML packet: its fieldtype text and, for the
/// types that share one, the SUBTYPE that tells them apart again.
enum class XmlWire { I4, I2, I8, R8, String, Date, DateTime, Time, Boolean, Binary, Text };

/// The fieldtype text of a wire type ("i4", "bin.hex", ...).
const char *xmlWireName(XmlWire wire);

/// Turns the attributes of ROW elements into the cells of a packet's rows:
/// finds the column an attribute names and converts its value. Both ways of
/// reading rows go through it, so that they agree cell for cell.
class XmlRowReader
{
public:
    enum class Result { Stored, Ignored, UnknownAttribute, InvalidValue };

    /// Reads into `packet.rows`; the packet outlives the reader.
    explicit XmlRowReader(DataPacket &packet) : m_rows(packet.rows) {}

    /// Adds the next column; false when one of that name is there already.
    /// The name's text must outlive the reader.
    bool addColumn(std::string_view name, XmlWire wire);
    std::size_t columnCount() const { return m_columns.size(); }
    XmlWire wire(std::size_t column) const { return m_columns[column].wire; }

    void startRow();
    /// Pads the row with nulls to the full width.
    void endRow();
    /// 1-based number of the row being read.
    std::size_t rowNumber() const { return m_rowNumber; }
    /// Stores one attribute of the current row. On InvalidValue,
    /// failedColumn() tells which column refused it.
    Result cell(std::string_view name, std::string_view value);
    std::size_t failedColumn() const { return m_failedColumn; }

    /// Reads the content of a ROWDATA element when it holds nothing but
    /// whitespace and empty ROW elements in the plain form, with the
    /// attribute values as an XML parser would give them. Returns false,
    /// leaving the rows half-read, on anything else (comments, other
    /// elements, unusual escapes, a value that does not convert): the caller
    /// then reads the document the general way, which also words the error.
    bool scanRows(std::string_view content);

private:
    struct Column {
        std::string_view name;
        XmlWire wire;
        bool plain; ///< only characters the plain form takes in a name
    };
    static constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);
    static constexpr std::size_t kIgnored = static_cast<std::size_t>(-2);

    /// Reads the attribute name at `p` and finds its column: kIgnored for
    /// the change-log attribute, kNoColumn when the name is not in the plain
    /// form or names no column.
    std::size_t matchColumn(const char *&p, const char *end) const;

    std::size_t findColumn(std::string_view name) const;
    bool store(std::size_t column, std::string_view value);

    RowTable &m_rows;
    std::vector<Column> m_columns;
    std::unordered_map<std::string_view, std::size_t> m_byName;
    std::size_t m_rowNumber = 0;
    std::size_t m_guess = 0;
    std::size_t m_failedColumn = 0;
    std::string m_decoded; ///< a value with character references resolved
};

} // namespace zabros::detail
