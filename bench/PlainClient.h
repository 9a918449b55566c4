#pragma once

// The few calls the plain client-library baselines share: they talk to
// libfbclient directly, as a program without our components would.

#include <ibase.h>

#include <stdexcept>
#include <string>

namespace zabros::bench {

/// Throws the engine's message, after `what`, when the status reports an error.
inline void check(const ISC_STATUS *status, const char *what)
{
    if (status[0] == 1 && status[1] != 0) {
        std::string message = what;
        const ISC_STATUS *cursor = status;
        char line[512];
        while (fb_interpret(line, sizeof line, &cursor) > 0)
            message += std::string("\n") + line;
        throw std::runtime_error(message);
    }
}

/// Attaches with the login and the UTF8 connection character set.
inline isc_db_handle attachPlain(const std::string &database, const std::string &user, const std::string &password)
{
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    const auto add = [&dpb](char tag, const std::string &value) {
        dpb += tag;
        dpb += static_cast<char>(value.size());
        dpb += value;
    };
    add(isc_dpb_user_name, user);
    add(isc_dpb_password, password);
    add(isc_dpb_lc_ctype, "UTF8");
    ISC_STATUS_ARRAY st;
    isc_db_handle db = 0;
    isc_attach_database(st, 0, database.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
    check(st, "attach");
    return db;
}

} // namespace zabros::bench
