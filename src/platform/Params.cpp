/*
 * Finds a parameter by name without regard to case, scanning in list order, so the first of two
 * equal names is returned.
 */
#include "Params.h"

#include <algorithm>
#include <cctype>

namespace zabros {

Param *Params::find(const std::string &name)
{
    auto same = [&](const Param &p) {
        return std::equal(p.name().begin(), p.name().end(), name.begin(), name.end(),
                          [](char a, char b) {
                              return std::toupper(static_cast<unsigned char>(a))
                                     == std::toupper(static_cast<unsigned char>(b));
                          });
    };
    auto it = std::find_if(m_items.begin(), m_items.end(), same);
    // The pointer goes into the vector, so adding a parameter may leave it dangling.
    return it == m_items.end() ? nullptr : &*it;
}

} // namespace zabros
