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

    friend bool operator==(const TKavuMultiTierProps &, const TKavuMultiTierProps &) = default;
};

} // namespace zabros
