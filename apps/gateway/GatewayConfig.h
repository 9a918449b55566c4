#pragma once

#include <map>
#include <string>
#include <vector>

namespace zabros {

class ProfileSettings;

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
    /// Upper bound on pooled (idle) attachments over all databases and users;
    /// 0 ("auto", the default) derives it from the machine
    /// (AttachmentPool::derivedMaxIdle) when the server starts.
    int maxAttachments = 0;
    /// Seconds a client may take to send its request or read the answer.
    int ioTimeout = 30;
    /// Seconds an idle kept-alive connection stays open for the next request.
    int keepAliveTimeout = 5;
    /// Seconds after which a pooled attachment is no longer handed out.
    int attachmentLifetime = 300;
    /// Seconds a request's database work may take before it is cancelled.
    int statementTimeout = 60;
    /// Seconds between SIGTERM and the process's exit, at most.
    int stopGrace = 10;
    /// Largest answer; a larger one is refused, never sent in part.
    int maxAnswerBytes = 64 * 1024 * 1024;
    /// Client connections open at once; more are closed at once.
    int maxConnections = 10000;
    /// Requests waiting for a thread to attach; more are refused with 503.
    int attachQueue = 256;
    /// Seconds a request may wait for a thread to attach; then 503.
    int attachWait = 10;
    /// Bytes of request bodies held by requests not yet answered; past it a
    /// new request is refused with 503 before its body is read.
    int maxQueuedBytes = 64 * 1024 * 1024;
    /// Who may read /metrics: addresses and networks (a.b.c.d/n), "*" for
    /// anyone; loopback only by default.
    std::string metricsAllow = "127.0.0.0/8, ::1";
    /// Proxies (addresses and networks) whose X-Forwarded-For names the
    /// client in the log; none by default.
    std::string trustedProxies;
    /// Lower-cased database name -> connection string.
    std::map<std::string, std::string> databases;

    /// The connection string for a name the client sent (any letter case),
    /// or nullptr when the name is not on the list.
    const std::string *connectionString(const std::string &name) const;

    /// Reads the file; raises Error when it is missing, for a number that is
    /// not whole decimal digits or is out of range, for a key of [Server]
    /// that is no setting (naming the one meant when one is close), and for
    /// a database entry that names no server. The message names the section,
    /// the key and the value.
    static GatewayConfig load(const std::string &path);
    /// The same from settings already read.
    static GatewayConfig fromSettings(const ProfileSettings &ini);

    /// Every key of [Server], spelt as documented.
    static std::vector<std::string> serverKeys();

    /// "host:path", "host/port:path", "[v6]/port:path" or "inet://host/path":
    /// a database behind a server, which checks the user and password. A
    /// bare path or alias would open the file in this process (embedded),
    /// where no password is checked.
    static bool namesServer(const std::string &connection);
};

} // namespace zabros
