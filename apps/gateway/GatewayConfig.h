#pragma once

#include <map>
#include <string>

namespace zabros {

/// The gateway server's settings, read from its INI file: where to listen,
/// the program's path segment, limits, optional TLS files, and the only
/// databases clients may name (name -> Firebird connection string).
struct GatewayConfig {
    std::string listen = "127.0.0.1";
    int port = 8080;
    std::string program = "vevuvizuzadazu.dll";
    int threads = 8;
    int maxBodyBytes = 1024 * 1024;
    std::string certificate;
    std::string privateKey;
    /// Request log file; empty means standard error.
    std::string log;
    /// Seconds a pooled attachment may stay unused before it is closed.
    int idleTimeout = 60;
    /// Upper bound on pooled (idle) attachments over all databases and users.
    int maxAttachments = 64;
    /// Seconds a client may take to send its request or read the answer.
    int ioTimeout = 30;
    /// Lower-cased database name -> connection string.
    std::map<std::string, std::string> databases;

    /// The connection string for a name the client sent (any letter case),
    /// or nullptr when the name is not on the list.
    const std::string *connectionString(const std::string &name) const;

    /// Reads the file; raises Error when it is missing or a value is out of range.
    static GatewayConfig load(const std::string &path);
};

} // namespace zabros
