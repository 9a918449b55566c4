// zabros-gateway --config FILE: the HTTP SQL gateway server.

#include "GatewayConfig.h"
#include "GatewayServer.h"
#include "RequestLog.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

int usage()
{
    std::fputs("usage: zabros-gateway --config FILE\n", stderr);
    return 2;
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

    // Block the stop signals in every thread (the server's workers inherit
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
            if (sigwait(&stopSignals, &signal) == 0 && !finished)
                log.note(std::string("stopping on ") + strsignal(signal));
            // stop() is a no-op until the server runs: repeat until it has ended.
            while (!finished) {
                server.stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
        server.closeAttachments();
        log.note("stopped");
        return served ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zabros-gateway: %s\n", e.what());
        return 1;
    }
}
