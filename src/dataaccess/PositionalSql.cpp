#include "PositionalSql.h"

#include "ParamParser.h"

namespace zabros {

std::string positionalSql(const std::string &text)
{
    // The markers replaced here must be exactly the parameters the parser
    // lists, one for one, so both walk the text the same way.
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const ParamMarker &m : findParamMarkers(text)) {
        out.append(text, copied, m.begin - copied);
        out += m.escapedColon ? ':' : '?';
        copied = m.end;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

} // namespace zabros
