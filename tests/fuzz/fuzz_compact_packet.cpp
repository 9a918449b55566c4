/*
 * Reads arbitrary bytes as a compact packet and, if that works, writes and rereads it, trapping
 * when the fields or the number of rows differ. A zabros::Error is an accepted refusal.
 */
#include "platform/CompactDataPacket.h"
#include "platform/DataSet.h"
#include "platform/Error.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// A compact packet that reads must write back to the same bytes' meaning.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        const zabros::DataPacket packet = zabros::CompactDataPacket::read(
            std::string_view(reinterpret_cast<const char *>(data), size));
        const zabros::Bytes again = zabros::CompactDataPacket::write(packet);
        const zabros::DataPacket reread = zabros::CompactDataPacket::read(
            std::string_view(reinterpret_cast<const char *>(again.data()), again.size()));
        if (!(reread.fields == packet.fields) || reread.rows.size() != packet.rows.size())
            __builtin_trap();
        // Reached only by packets that survived the round trip; a DataSet must take them or raise
        // zabros::Error.
        zabros::DataSet ds("Fuzz");
        ds.setData(packet);
    } catch (const zabros::Error &) {
    }
    return 0;
}
