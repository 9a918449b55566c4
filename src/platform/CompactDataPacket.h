#pragma once

#include "DataPacket.h"
#include "Variant.h"

#include <string_view>

namespace zabros {

/// The compact binary encoding of a data packet (docs/compact-data-packet.md):
/// versioned, length-prefixed, fast to write and to read; what travels inside
/// the gateway's zlib stream.
namespace CompactDataPacket {
Bytes write(const DataPacket &packet);
/// Raises DatabaseError on a truncated, oversized or malformed packet.
DataPacket read(std::string_view bytes);
}

} // namespace zabros
