// zabros-gateway --config FILE: the HTTP SQL gateway server.
// SIGTERM and SIGINT stop it; SIGHUP reopens its log and retires its pooled
// attachments, and it goes on serving.

#include "GatewayConfig.h"
#include "GatewayServer.h"
#include "RequestLog.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

constexpr const char *kUsage = "usage: zabros-gateway --config FILE [--pid-file FILE]\n"
                               "       zabros-gateway --version | --help\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

int help()
{
    std::fputs(kUsage, stdout);
    std::fputs("\n"
               "The HTTP SQL gateway of Zabros: runs the statements that the module posts\n"
               "in gateway mode against a Firebird server, under each caller's own user.\n"
               "\n"
               "  --config FILE  the settings ([Server] and [Databases]); the packaged\n"
               "                 example is /etc/quor/gateway.ini\n"
               "  --pid-file FILE  writes the process id there once listening, and removes\n"
               "                 it when stopped: what the log rotation and the package's\n"
               "                 scripts signal where no systemd runs (/run/quor/NAME.pid)\n"
               "  --version      prints the version\n"
               "  --help         prints this text\n"
               "\n"
               "Signals: SIGTERM or SIGINT stop it once the requests in flight are\n"
               "answered (at most StopGrace seconds); SIGHUP reopens the log file and\n"
               "retires the pooled attachments, without stopping.\n"
               "\n"
               "The settings, the requests and the log are documented in\n"
               "/usr/share/doc/zabros-gateway/gateway.md (docs/gateway.md in the sources).\n",
               stdout);
    return 0;
}

/// The client library reads these when a user or password is empty, and
/// would log in with the gateway's own credentials: they must not exist here.
void forgetEngineCredentials()
{
    for (const char *name : {"ISC_USER", "ISC_PASSWORD", "ISC_ROLE"})
        ::unsetenv(name);
}

/// The process id in a file of the administrator's naming while the gateway
/// serves, for whatever signals it without systemd (logrotate, the
/// package's scripts, a supervisor): written whole under a name of its own
/// and renamed, removed at the end unless another process has taken it.
class PidFile
{
public:
    explicit PidFile(std::string path) : m_path(std::move(path))
    {
        if (m_path.empty())
            return;
        const std::string partial = m_path + ".partial";
        {
            std::ofstream out(partial, std::ios::trunc);
            out << ::getpid() << "\n";
            if (!out.flush())
                throw std::runtime_error("cannot write the pid file " + partial);
        }
        if (std::rename(partial.c_str(), m_path.c_str()) != 0) {
            std::remove(partial.c_str());
            throw std::runtime_error("cannot write the pid file " + m_path);
        }
    }
    ~PidFile() { remove(); }
    PidFile(const PidFile &) = delete;
    PidFile &operator=(const PidFile &) = delete;

    void remove()
    {
        if (m_path.empty())
            return;
        std::ifstream in(m_path);
        long pid = 0;
        if (in >> pid && pid == ::getpid())
            std::remove(m_path.c_str());
        m_path.clear();
    }

private:
    std::string m_path;
};

/// Every connection is a descriptor: allow as many as the system lets us.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::string configPath;
    std::string pidPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return help();
        if (arg == "--version") {
            std::printf("zabros-gateway %s\n", ZABROS_VERSION);
            return 0;
        }
        if (arg == "--config" && i + 1 < argc)
            configPath = argv[++i];
        else if (arg.rfind("--config=", 0) == 0)
            configPath = arg.substr(9);
        else if (arg == "--pid-file" && i + 1 < argc)
            pidPath = argv[++i];
        else if (arg.rfind("--pid-file=", 0) == 0)
            pidPath = arg.substr(11);
        else
            return usage();
    }
    if (configPath.empty())
        return usage();

    forgetEngineCredentials();
    raiseDescriptorLimit();

    // Block the stop and reload signals in every thread (the server's
    // threads inherit this mask); one thread takes them with sigwait, where
    // calling stop() is safe.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        const zabros::GatewayConfig config = zabros::GatewayConfig::load(configPath);
        zabros::RequestLog log(config.log);
        zabros::GatewayServer server(config, log);
        server.bind();
        PidFile pidFile(pidPath);

        std::atomic<bool> finished{false};
        std::thread signalWatcher([&server, &log, &finished, signals] {
            for (;;) {
                int signal = 0;
                if (sigwait(&signals, &signal) != 0 || finished)
                    return;
                if (signal != SIGHUP) {
                    log.note(std::string("stopping on ") + strsignal(signal));
                    server.stop();
                    return;
                }
                // A reload: logrotate's postrotate, or a GRANT or REVOKE
                // that must reach the pooled attachments now.
                try {
                    log.reopen();
                } catch (const std::exception &e) {
                    log.note(std::string("reload: ") + e.what());
                }
                server.retireAttachments();
                log.note("reloaded on SIGHUP: log reopened, pooled attachments retired");
            }
        });

        log.note("listening on " + config.listen + ":" + std::to_string(server.port()));
        // Tests and scripts wait for this line to know the port is open.
        std::printf("zabros-gateway listening on %s:%d\n", config.listen.c_str(), server.port());
        std::fflush(stdout);

        const bool served = server.run();
        finished = true;
        // Wake the watcher if no signal came (serving failed) so that it can be joined.
        pthread_kill(signalWatcher.native_handle(), SIGTERM);
        signalWatcher.join();
        if (!server.finishWork(std::chrono::milliseconds(400))) {
            // Work that no cancel reaches (an attach to a server that does
            // not answer) must not keep the process past its grace.
            log.note("stopped with work left running");
            pidFile.remove();
            std::fflush(nullptr);
            ::_exit(0);
        }
        server.closeAttachments();
        log.note("stopped");
        return served ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zabros-gateway: %s\n", e.what());
        return 1;
    }
}
