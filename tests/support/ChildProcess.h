#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace zabros::test {

using Environment = std::vector<std::pair<std::string, std::string>>;

/// What a finished command printed (stdout and stderr together) and its
/// exit status (128 + signal number when a signal ended it).
struct CommandResult {
    int exitCode = -1;
    std::string output;
};

/// Runs a program (found on PATH) to completion with `environment` added to
/// this process's own, `input` on its standard input.
CommandResult runCommand(const std::vector<std::string> &argv, const Environment &environment = {},
                         const std::string &input = {});

/// A program running in the background, its output going to a log file.
/// It is told to end (SIGTERM, then SIGKILL) when the object goes, and the
/// kernel ends it should this process die first. Move-only.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess &&other) noexcept;
    ChildProcess &operator=(ChildProcess &&other) noexcept;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    static ChildProcess start(const std::vector<std::string> &argv, const Environment &environment,
                              const std::string &logFile);

    pid_t pid() const { return m_pid; }
    /// False once the program has exited (the exit is collected here).
    bool running();
    /// SIGTERM, up to `grace` for it to exit, then SIGKILL; waits for the end.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

private:
    pid_t m_pid = -1;
};

} // namespace zabros::test
