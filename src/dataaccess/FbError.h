#pragma once

#include "platform/Error.h"

#include <ibase.h>

#include <string>
#include <vector>

namespace zabros {

/// A failure of the Firebird client library, carrying the engine's own text
/// (every line of fb_interpret, joined with "\n"), the SQLCODE and the first
/// GDS code.
class FbError : public Error
{
public:
    FbError(const std::string &message, int sqlCode, long gdsCode, bool connectionLost = false)
        : Error(message), m_sqlCode(sqlCode), m_gdsCode(gdsCode), m_connectionLost(connectionLost),
          m_gdsCodes{gdsCode} {}
    std::string className() const override { return "FbError"; }
    int sqlCode() const { return m_sqlCode; }
    long gdsCode() const { return m_gdsCode; }
    /// The connection to the server is gone (network failure, server or
    /// database shut down): the attachment cannot be used any more.
    bool connectionLost() const { return m_connectionLost; }
    /// True when `gdsCode` is any of the vector's codes, not only the first
    /// (the reason often follows a general one such as isc_io_error).
    bool hasGdsCode(long gdsCode) const;

    /// Throws when the status vector holds an error.
    static void check(const ISC_STATUS *status);
    /// The error described by a status vector.
    static FbError fromStatus(const ISC_STATUS *status);

private:
    int m_sqlCode;
    long m_gdsCode;
    bool m_connectionLost;
    std::vector<long> m_gdsCodes;
};

} // namespace zabros
