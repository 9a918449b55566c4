/*
 * Loads the input as XML by two roads, XmlDataPacket::read and readTree, and aborts unless both
 * give the same packet or the same error text. A packet that loads is then walked through a
 * DataSet and written out again, where only zabros::Error is tolerated.
 */
#include "platform/DataSet.h"
#include "platform/Error.h"
#include "platform/XmlDataPacket.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool sameCell(const zabros::Variant &a, const zabros::Variant &b)
{
    // A NaN is unequal even to itself, so two matching NaN cells have to be recognised before the
    // plain comparison.
    if (a.isFloat() && b.isFloat() && std::isnan(*a.ifFloat()) && std::isnan(*b.ifFloat()))
        return true;
    return a == b;
}

bool samePacket(const zabros::DataPacket &a, const zabros::DataPacket &b)
{
    if (a.fields != b.fields || a.rows.size() != b.rows.size())
        return false;
    for (std::size_t r = 0; r < a.rows.size(); ++r) {
        // Row lengths may differ within a packet, so each pair is checked before its cells are
        // indexed.
        if (a.rows[r].size() != b.rows[r].size())
            return false;
        for (std::size_t c = 0; c < a.rows[r].size(); ++c)
            if (!sameCell(a.rows[r][c], b.rows[r][c]))
                return false;
    }
    return true;
}

template <typename Read>
std::optional<zabros::DataPacket> load(Read read, std::string_view xml, std::string &error)
{
    // `error` stays empty on success. Exceptions of other types are not caught and end the run as
    // a failure.
    try {
        return read(xml);
    } catch (const zabros::Error &e) {
        error = e.what();
        return std::nullopt;
    }
}

} // namespace

// Whatever a gateway answers, loading it either works or raises our own
// error, and the short road for plain rows gives what the document tree gives.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view xml(reinterpret_cast<const char *>(data), size);
    std::string readError, treeError;
    const auto packet = load(zabros::XmlDataPacket::read, xml, readError);
    const auto tree = load(zabros::XmlDataPacket::readTree, xml, treeError);
    // The order matters: both packets are dereferenced only after the first test has shown that
    // they are present or absent together.
    if (packet.has_value() != tree.has_value() || readError != treeError || (packet && !samePacket(*packet, *tree)))
        std::abort();
    if (!packet)
        return 0;
    try {
        zabros::DataSet ds("Fuzz");
        ds.setData(*packet);
        for (ds.first(); !ds.eof(); ds.next())
            for (std::size_t i = 0; i < ds.fieldCount(); ++i)
                (void)ds.field(i).displayText();
        (void)zabros::XmlDataPacket::write(*packet);
    } catch (const zabros::Error &) {
    }
    return 0;
}
