#pragma once

#include "platform/RowTable.h"

#include <cstddef>
#include <string>

namespace zabros {

/// "NOME FABRICANTE TIPO COR" of a row whose four name columns start at
/// `from`, as the boxes name a product: trailing blanks trimmed, the empty
/// parts left out. Empty when the row has none of them.
std::string productText(const RowTable::Row &row, std::size_t from);

} // namespace zabros
