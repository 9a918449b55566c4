#include "dataaccess/TextRoutines.h"
#include "platform/Error.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

// A hostile compressed answer must end in an error, never in unbounded memory.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::istringstream source(std::string(reinterpret_cast<const char *>(data), size));
    std::stringstream destination;
    try {
        zabros::DecompressStream(source, destination, 1 << 20);
    } catch (const zabros::Error &) {
        if (destination.rdbuf()->in_avail() > 0)
            __builtin_trap(); // a failed inflate must leave the destination untouched
    }
    return 0;
}
