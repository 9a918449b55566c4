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

    for (const auto &[name, connection] : ini.readSection("Databases")) {
        if (!connection.empty())
            c.databases[lowerAscii(name)] = connection;
    }
    return c;
}

} // namespace zabros
