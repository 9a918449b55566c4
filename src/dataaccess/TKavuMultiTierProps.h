#pragma once

#include <string>

namespace zabros {

/// The gateway settings record of a TKavuIBDatabase: whether the connection
/// goes through the HTTP SQL gateway, the gateway's address, the wait window
/// and the proxy. Owned by exactly one database.
struct TKavuMultiTierProps {
    bool Active = false;
    std::string URL;
    std::string WebServer = "vevuvizuzadazu.dll";
    std::string AltWebServer = "zivazarizaduz.exe";
    std::string ProxyHost;
    std::string ProxyPass;
    int ProxyPort = 0;
    std::string ProxyUser;
    bool UseProxy = false;
    bool ShowWait = false;
    bool Compressed = false;
    /// HTTP/1.1 on one kept-alive connection for all the database's
    /// statements, instead of a connection (HTTP/1.0) per statement.
    bool KeepAlive = false;
    /// A file of certificates to trust for https beside the system's store.
    std::string CAFile;

    friend bool operator==(const TKavuMultiTierProps &, const TKavuMultiTierProps &) = default;
};

} // namespace zabros
