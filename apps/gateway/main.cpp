// zabros-gateway --config FILE: the HTTP SQL gateway server.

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
#include <pthread.h>
#include <string>
#include <thread>

namespace {

int usage()
{
    std::fputs("usage: zabros-gateway --config FILE\n", stderr);
    return 2;
}

/// The client library reads these when a user or password is empty, and
/// would log in with the gateway's own credentials: they must not exist here.
void forgetEngineCredentials()
{
    for (const char *name : {"ISC_USER", "ISC_PASSWORD", "ISC_ROLE"})
        ::unsetenv(name);
}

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
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config" && i + 1 < argc)
            configPath = argv[++i];
        else if (arg.rfind("--config=", 0) == 0)
            configPath = arg.substr(9);
        else
            return usage();
    }
    if (configPath.empty())
        return usage();

    forgetEngineCredentials();
    raiseDescriptorLimit();

    // Block the stop signals in every thread (the server's threads inherit
    // this mask); one thread takes them with sigwait, where calling stop() is safe.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        const zabros::GatewayConfig config = zabros::GatewayConfig::load(configPath);
        zabros::RequestLog log(config.log);
        zabros::GatewayServer server(config, log);
        server.bind();

        std::atomic<bool> finished{false};
        std::thread signalWatcher([&server, &log, &finished, stopSignals] {
            int signal = 0;
            if (sigwait(&stopSignals, &signal) == 0 && !finished) {
                log.note(std::string("stopping on ") + strsignal(signal));
                server.stop();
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
