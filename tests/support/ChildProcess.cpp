/*
 * Starts other programs with fork() and exec, either to completion with their output captured or
 * in the background with their output in a log. Both ways prepare the arguments and environment
 * before forking and share the same exec step in the child. A background process is owned through
 * its pid, where -1 means there is nothing to signal or wait for. Whichever call collects the exit
 * also resets the pid, so a number the kernel may hand out again is never signalled.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace zabros::test {

namespace {

/// argv and envp as the exec functions take them, built before fork()
/// because the child may only make async-signal-safe calls.
struct ExecArgs {
    // The pointer arrays below point into these strings, so neither vector may change once the
    // constructor is done, and a copied object would still point into the original.
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<char *> argp;
    std::vector<char *> envp;

    ExecArgs(const std::vector<std::string> &argv, const Environment &extra) : args(argv)
    {
        if (args.empty())
            throw std::invalid_argument("no program to run");
        // Keyed by name, so each variable appears once and a value from extra replaces the
        // inherited one.
        std::map<std::string, std::string> merged;
        for (char **e = environ; *e; ++e) {
            const std::string entry(*e);
            const auto eq = entry.find('=');
            if (eq != std::string::npos)
                merged[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto &[name, value] : extra)
            merged[name] = value;
        for (const auto &[name, value] : merged)
            env.push_back(name + "=" + value);
        // Pointers are taken only after the vectors are complete, since growth could move the
        // strings. The exec functions need the closing null pointer.
        for (std::string &a : args)
            argp.push_back(a.data());
        argp.push_back(nullptr);
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

// Follows the shell convention: exit code 3 stays 3, and an end by signal 9 gives 137.
int exitStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// The program is searched on this process's own PATH, not one given in exec. If exec fails,
// _exit() leaves without running the exit handlers or flushing the stdio buffers inherited from
// the parent.
[[noreturn]] void execOrDie(ExecArgs &exec)
{
    ::execvpe(exec.argp[0], exec.argp.data(), exec.envp.data());
    const char msg[] = "exec failed\n";
    (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
    ::_exit(127);
}

} // namespace

CommandResult runCommand(const std::vector<std::string> &argv, const Environment &environment,
                         const std::string &input)
{
    ExecArgs exec(argv, environment);
    int in[2], out[2];
    // Close-on-exec drops the child's original pipe ends, while the copies made by dup2() stay
    // open. Otherwise the program would hold the write end of its own input and never see it end.
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        execOrDie(exec);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The inputs are short scripts; a pipe buffer holds them whole, so writing
    // before reading cannot block on the child's output.
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
        if (n <= 0)
            break;
        // A write may take only part of the input, so the next one continues from here.
        written += static_cast<std::size_t>(n);
    }
    ::close(in[1]);

    CommandResult result;
    char buf[4096];
    // Reads until every copy of the write end is closed, which is why the parent gave up its own
    // copy above. An interrupted read is retried.
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0)
            result.output.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = exitStatus(status);
    return result;
}

ChildProcess ChildProcess::start(const std::vector<std::string> &argv,
                                 const Environment &environment, const std::string &logFile)
{
    ExecArgs exec(argv, environment);
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0)
        throw std::runtime_error("cannot open " + logFile);
    // Taken before fork() so that the child can compare it with its actual parent.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(log);
        throw std::runtime_error("fork failed: " + std::string(std::strerror(errno)));
    }
    if (pid == 0) {
        // A crashed test run must not leave a server behind.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, no death signal will come. The changed
        // parent pid reveals this, and the child leaves at once.
        if (::getppid() != parent)
            ::_exit(1);
        const int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, STDIN_FILENO);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        execOrDie(exec);
    }
    ::close(log);
    ChildProcess child;
    child.m_pid = pid;
    return child;
}

// May block for the default grace period when the program is slow to end.
ChildProcess::~ChildProcess()
{
    if (m_pid > 0)
        stop();
}

// The source is left with -1, so just one object ever stops the process.
ChildProcess::ChildProcess(ChildProcess &&other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}

ChildProcess &ChildProcess::operator=(ChildProcess &&other) noexcept
{
    if (this != &other) {
        // old takes over the current process and stops it when this block ends, after m_pid
        // already holds the new one.
        ChildProcess old(std::move(*this));
        m_pid = std::exchange(other.m_pid, -1);
    }
    return *this;
}

bool ChildProcess::running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, so it counts as ended as well.
    if (r == m_pid || (r < 0 && errno == ECHILD)) {
        m_pid = -1;
        return false;
    }
    return true;
}

void ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (!running())
        return;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // running() also collects the exit, so returning from inside the loop leaves no zombie behind.
    while (std::chrono::steady_clock::now() < deadline) {
        if (!running())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(m_pid, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught or ignored, so this wait needs no time limit.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

} // namespace zabros::test
