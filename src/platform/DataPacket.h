#pragma once

#include "FieldType.h"
#include "RowTable.h"

#include <string>
#include <vector>

namespace zabros {

/// Definition of one column of a data packet.
struct FieldDef {
    std::string name;
    FieldType type = FieldType::Unknown;
    int size = 0; ///< characters for text fields, 0 otherwise
    bool required = false;

    friend bool operator==(const FieldDef &, const FieldDef &) = default;
};

/// A whole result: field definitions and every row, each row one value per
/// field in definition order. This is what datasets load and save, and what
/// travels between the gateway and the module in both encodings.
struct DataPacket {
    std::vector<FieldDef> fields;
    RowTable rows;

    friend bool operator==(const DataPacket &, const DataPacket &) = default;
};

} // namespace zabros
