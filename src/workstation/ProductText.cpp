/*
 * Joins up to four columns, starting at a given index, with single blanks, dropping trailing
 * blanks and empty parts: "MESA ", null, "X", "AZUL" gives "MESA X AZUL".
 */
#include "ProductText.h"

#include "platform/Variant.h"

namespace zabros {

std::string productText(const RowTable::Row &row, std::size_t from)
{
    std::string text;
    for (std::size_t i = from; i < row.size() && i < from + 4; ++i) {
        std::string part = row[i].isEmptyOrNull() ? std::string() : row[i].toString();
        while (!part.empty() && part.back() == ' ')
            part.pop_back();
        if (part.empty())
            continue;
        if (!text.empty())
            text += ' ';
        text += part;
    }
    return text;
}

} // namespace zabros
