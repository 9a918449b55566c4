#include "FbError.h"

namespace zabros {

namespace {

bool isLostConnectionCode(long code)
{
    switch (code) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_lost_db_connection:
    case isc_conn_lost:
    case isc_shutdown:
    case isc_att_shutdown:
        return true;
    default:
        return false;
    }
}

/// Every GDS code of a status vector, in order.
std::vector<long> gdsCodesOf(const ISC_STATUS *status)
{
    std::vector<long> codes;
    for (const ISC_STATUS *s = status; *s != isc_arg_end;) {
        const ISC_STATUS kind = *s++;
        if (kind == isc_arg_cstring) {
            s += 2; // length and text
            continue;
        }
        if (kind == isc_arg_gds)
            codes.push_back(static_cast<long>(*s));
        ++s;
    }
    return codes;
}

} // namespace

void FbError::check(const ISC_STATUS *status)
{
    if (status[0] == 1 && status[1] != 0)
        throw fromStatus(status);
}

FbError FbError::fromStatus(const ISC_STATUS *status)
{
    // fb_interpret walks the vector one message at a time; callers match
    // Firebird's own lines word for word, so nothing is added or reworded.
    std::string message;
    const ISC_STATUS *cursor = status;
    char line[1024];
    while (fb_interpret(line, sizeof line, &cursor) > 0) {
        if (!message.empty())
            message += '\n';
        message += line;
    }
    if (message.empty())
        message = "Unknown Firebird error " + std::to_string(status[1]);
    // The code that says the connection is gone is not always the first one
    // ("Error writing data to the connection" may follow another), so every
    // code of the vector counts.
    const std::vector<long> codes = gdsCodesOf(status);
    bool lost = false;
    for (const long code : codes)
        lost = lost || isLostConnectionCode(code);
    FbError error(message, static_cast<int>(isc_sqlcode(status)), static_cast<long>(status[1]), lost);
    if (!codes.empty())
        error.m_gdsCodes = codes;
    return error;
}

bool FbError::hasGdsCode(long gdsCode) const
{
    for (const long code : m_gdsCodes)
        if (code == gdsCode)
            return true;
    return false;
}

} // namespace zabros
