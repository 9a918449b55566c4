#include "GatewayConfig.h"

#include "platform/Error.h"
#include "platform/ProfileSettings.h"

#include <algorithm>
#include <thread>

namespace zabros {

namespace {

std::string lowerAscii(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

int readPositive(const ProfileSettings &ini, const char *key, int defaultValue, int maxValue)
{
    const int v = ini.readInteger("Server", key, defaultValue);
    if (v <= 0 || v > maxValue)
        throw Error(std::string("[Server] ") + key + " must be between 1 and " +
                    std::to_string(maxValue));
    return v;
}

} // namespace

const std::string *GatewayConfig::connectionString(const std::string &name) const
{
    const auto it = databases.find(lowerAscii(name));
    return it == databases.end() ? nullptr : &it->second;
}

GatewayConfig GatewayConfig::load(const std::string &path)
{
    const ProfileSettings ini(path);
    if (!ini.fileFound())
        throw Error("Configuration file not found: " + path);

    GatewayConfig c;
    const int cores = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    c.threads = std::max(8, cores);

    c.listen = ini.readString("Server", "Listen", c.listen);
    // Port 0 takes any free port; the program prints the one it got.
    c.port = ini.readInteger("Server", "Port", c.port);
    if (c.port < 0 || c.port > 65535)
        throw Error("[Server] Port must be between 0 and 65535");
    c.program = ini.readString("Server", "Program", c.program);
    if (c.program.empty() || c.program.find('/') != std::string::npos)
        throw Error("[Server] Program must be one path segment");
    c.threads = readPositive(ini, "Threads", c.threads, 1024);
    c.maxBodyBytes = readPositive(ini, "MaxBodyBytes", c.maxBodyBytes, 1 << 30);
    c.certificate = ini.readString("Server", "Certificate");
    c.privateKey = ini.readString("Server", "PrivateKey");
    if (c.certificate.empty() != c.privateKey.empty())
        throw Error("[Server] Certificate and PrivateKey go together");
    c.log = ini.readString("Server", "Log");
    c.idleTimeout = readPositive(ini, "IdleTimeout", c.idleTimeout, 86400);
    c.maxAttachments = readPositive(ini, "MaxAttachments", c.maxAttachments, 4096);
    c.ioTimeout = readPositive(ini, "IoTimeout", c.ioTimeout, 3600);
    c.keepAliveTimeout = readPositive(ini, "KeepAliveTimeout", c.keepAliveTimeout, 3600);
    c.attachmentLifetime = readPositive(ini, "AttachmentLifetime", c.attachmentLifetime, 86400);
    c.statementTimeout = readPositive(ini, "StatementTimeout", c.statementTimeout, 86400);
    c.stopGrace = readPositive(ini, "StopGrace", c.stopGrace, 3600);
    c.maxAnswerBytes = readPositive(ini, "MaxAnswerBytes", c.maxAnswerBytes, 1 << 30);
    c.maxConnections = readPositive(ini, "MaxConnections", c.maxConnections, 1000000);
    c.attachQueue = readPositive(ini, "AttachQueue", c.attachQueue, 1000000);
    c.attachWait = readPositive(ini, "AttachWait", c.attachWait, 3600);
    c.maxQueuedBytes = readPositive(ini, "MaxQueuedBytes", c.maxQueuedBytes, 1 << 30);
    if (c.maxQueuedBytes < c.maxBodyBytes)
        throw Error("[Server] MaxQueuedBytes must be at least MaxBodyBytes");
    c.metricsAllow = ini.readString("Server", "MetricsAllow", c.metricsAllow);
    c.trustedProxies = ini.readString("Server", "TrustedProxies", c.trustedProxies);

    for (const auto &[name, connection] : ini.readSection("Databases")) {
        if (connection.empty())
            continue;
        if (!namesServer(connection))
            throw Error("[Databases] " + name +
                        " names no server (host:path or host/port:path): a database opened in this "
                        "process would skip the server's password check");
        c.databases[lowerAscii(name)] = connection;
    }
    return c;
}

bool GatewayConfig::namesServer(const std::string &connection)
{
    const std::string lower = lowerAscii(connection);
    for (const char *scheme : {"inet://", "inet4://", "inet6://"}) {
        const std::string prefix = scheme;
        if (lower.rfind(prefix, 0) == 0) {
            const std::string rest = connection.substr(prefix.size());
            const std::size_t slash = rest.find('/');
            return slash != std::string::npos && slash > 0 && slash + 1 < rest.size();
        }
    }
    if (lower.find("://") != std::string::npos)
        return false; // xnet://, wnet:// and the like: not a network server here
    std::size_t hostEnd = 0;
    if (!connection.empty() && connection[0] == '[') {
        hostEnd = connection.find(']');
        if (hostEnd == std::string::npos || hostEnd == 1)
            return false;
        ++hostEnd;
    }
    const std::size_t colon = connection.find(':', hostEnd);
    if (colon == std::string::npos || colon == 0 || colon + 1 >= connection.size())
        return false;
    std::string host = connection.substr(0, colon);
    const std::size_t port = host.find('/', hostEnd);
    if (port != std::string::npos) {
        const std::string service = host.substr(port + 1);
        host = host.substr(0, port);
        if (service.empty())
            return false;
    }
    if (host.empty() || host.find('\\') != std::string::npos || host.front() == '.')
        return false;
    return true;
}

} // namespace zabros
