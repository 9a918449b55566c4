#pragma once

#include "support/TempDir.h"

#include <sys/types.h>

#include <string>

namespace zabros::test {

/// The routes of a gateway started with the default Program, and the type
/// of their bodies.
inline constexpr const char *kSqlPath = "/vevuvizuzadazu.dll/sql";
inline constexpr const char *kLoginPath = "/vevuvizuzadazu.dll/login";
inline constexpr const char *kBatchPath = "/vevuvizuzadazu.dll/batch";
inline constexpr const char *kHealthPath = "/vevuvizuzadazu.dll/health";
inline constexpr const char *kForm = "application/x-www-form-urlencoded";

/// The built zabros-gateway program running on 127.0.0.1 with a config file
/// of the test's making ("[Server]" gets Listen, Port=0 and Log unless the
/// text sets them). Waits until it listens; stopped with SIGTERM when the
/// object goes.
class GatewayProcess
{
public:
    /// `server` holds extra lines of the [Server] section, `databases` the
    /// lines of [Databases]; `pidFile`, when given, goes to --pid-file.
    GatewayProcess(const std::string &server, const std::string &databases, const std::string &pidFile = {});
    ~GatewayProcess();
    GatewayProcess(const GatewayProcess &) = delete;
    GatewayProcess &operator=(const GatewayProcess &) = delete;

    bool started() const { return m_port > 0; }
    int port() const { return m_port; }
    /// The program's process id (for reading its /proc entry), -1 once stopped.
    pid_t pid() const { return m_pid; }
    /// "http://127.0.0.1:PORT" (https when `secure`).
    std::string url(bool secure = false) const;
    /// The request log written so far.
    std::string requestLog() const;
    /// Where the request log is (unless the text set Log).
    std::string requestLogPath() const;
    /// The request log past its first `from` bytes, once it holds `lines`
    /// whole lines there (each is written just after its answer is sent), or
    /// whatever it holds after a minute (the test has failed by then).
    std::string requestLogAfter(std::size_t from, int lines) const;
    /// What the program printed (standard output and error).
    std::string output() const;

    /// Sends SIGTERM and waits: the exit code (128 + signal when killed).
    int terminate();

    /// Path of the program under test.
    static std::string binary();

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace zabros::test
