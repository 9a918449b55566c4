#pragma once

#include "DataPacket.h"

#include <string>
#include <string_view>

namespace zabros {

/// The XML encoding of a data packet: DATAPACKET Version="2.0" with METADATA
/// (FIELDS of FIELD attrname/fieldtype/WIDTH, an empty PARAMS) and ROWDATA
/// of ROW elements whose attributes are named after the fields; an absent
/// attribute is null. Text in the XML is UTF-8.
namespace XmlDataPacket {
std::string write(const DataPacket &packet);
/// Raises DatabaseError with a clear message on malformed input.
DataPacket read(std::string_view xml);
/// The same result through the whole document tree: what read() gives, by a
/// slower road that takes every form XML allows; kept to check the two agree.
DataPacket readTree(std::string_view xml);
}

} // namespace zabros
