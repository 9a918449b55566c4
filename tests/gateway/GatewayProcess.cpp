/*
 * Runs the gateway as a child process on a generated config file and learns its port from what it
 * prints. The constructor writes the config, forks, then polls the captured output until the
 * listening line is complete; url() builds on that port, and the log readers reread files in the
 * temporary directory. m_pid goes back to -1 once the child has been reaped, so no later signal
 * can hit a reused process id.
 */
#include "GatewayProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace zabros::test {

namespace {

// A file that cannot be opened reads as empty text, so the constructor may poll before the child
// has created its output file.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

std::string GatewayProcess::binary()
{
    if (const char *dir = std::getenv("ZABROS_BINARY_DIR"); dir && *dir)
        return std::string(dir) + "/apps/gateway/zabros-gateway";
    return ZABROS_GATEWAY_BINARY;
}

GatewayProcess::GatewayProcess(const std::string &server, const std::string &databases, const std::string &pidFile)
{
    const std::string config = m_dir.file("gateway.ini");
    {
        // The inner block closes the stream, so the config is fully written before the child
        // starts.
        std::ofstream out(config);
        out << "[Server]\n";
        // A plain substring search: the word anywhere in `server`, even within a value, holds back
        // the default line.
        if (server.find("Listen") == std::string::npos)
            out << "Listen=127.0.0.1\n";
        if (server.find("Port") == std::string::npos)
            out << "Port=0\n";
        if (server.find("Log") == std::string::npos)
            out << "Log=" << m_dir.file("requests.log") << "\n";
        out << server << "\n[Databases]\n" << databases << "\n";
    }
    const std::string outputFile = m_dir.file("output.txt");
    const std::string program = binary();

    m_pid = ::fork();
    if (m_pid == 0) {
        // The kernel ends the gateway should the test process die first.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        if (pidFile.empty())
            ::execl(program.c_str(), program.c_str(), "--config", config.c_str(), static_cast<char *>(nullptr));
        else
            ::execl(program.c_str(), program.c_str(), "--config", config.c_str(), "--pid-file", pidFile.c_str(),
                    static_cast<char *>(nullptr));
        ::_exit(127);
    }

    const std::string marker = "zabros-gateway listening on ";
    // 3000 tries 10 ms apart, at least 30 s; if they run out, m_port stays 0 and the destructor
    // still stops the child.
    for (int i = 0; i < 3000; ++i) {
        const std::string text = readFile(outputFile);
        const std::size_t at = text.find(marker);
        if (at != std::string::npos) {
            const std::size_t colon = text.find(':', at + marker.size());
            const std::size_t eol = text.find('\n', at);
            if (colon != std::string::npos && eol != std::string::npos) {
                m_port = std::atoi(text.substr(colon + 1, eol - colon - 1).c_str());
                return;
            }
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1; // it gave up: output() says why
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

GatewayProcess::~GatewayProcess()
{
    if (m_pid > 0)
        terminate();
}

std::string GatewayProcess::url(bool secure) const
{
    return std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

std::string GatewayProcess::requestLog() const
{
    return readFile(requestLogPath());
}

std::string GatewayProcess::requestLogPath() const
{
    return m_dir.file("requests.log");
}

std::string GatewayProcess::requestLogAfter(std::size_t from, int lines) const
{
    // The deadline only ends the wait for a line that never comes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const std::string log = requestLog();
        // substr() throws when `from` lies past the end, hence the size check.
        const std::string added = log.size() > from ? log.substr(from) : std::string();
        if (std::count(added.begin(), added.end(), '\n') >= lines || std::chrono::steady_clock::now() >= until)
            return added;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string GatewayProcess::output() const
{
    return readFile(m_dir.file("output.txt"));
}

int GatewayProcess::terminate()
{
    // Also covers a failed fork, where kill() with -1 would signal every process it is allowed to.
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Death by SIGKILL gives 128 + 9 = 137.
    return 128 + WTERMSIG(status);
}

} // namespace zabros::test
