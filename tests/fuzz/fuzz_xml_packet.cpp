#include "platform/DataSet.h"
#include "platform/Error.h"
#include "platform/XmlDataPacket.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Whatever a gateway answers, loading it either works or raises our own error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        const zabros::DataPacket packet =
            zabros::XmlDataPacket::read(std::string_view(reinterpret_cast<const char *>(data), size));
        zabros::DataSet ds("Fuzz");
        ds.setData(packet);
        for (ds.first(); !ds.eof(); ds.next())
            for (std::size_t i = 0; i < ds.fieldCount(); ++i)
                (void)ds.field(i).displayText();
        (void)zabros::XmlDataPacket::write(packet);
    } catch (const zabros::Error &) {
    }
    return 0;
}
