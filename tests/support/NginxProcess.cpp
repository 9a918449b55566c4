#include "NginxProcess.h"

#include "LoopbackPort.h"
#include "TempDir.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zabros::test {

namespace {

/// Processes whose parent is `parent` (nginx's workers of a master).
std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = readWholeFile(entry.path().string() + "/stat");
        // "pid (comm) state ppid ...": the name may hold blanks and brackets.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent)
            children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return children;
}

/// The `user` line of the main context. A master started by root would hand
/// its workers to "nobody", who cannot enter the test's private folder; the
/// workers then run as the invoking user, as they do (the directive being
/// ignored) when an ordinary user starts nginx.
std::string userDirective()
{
    if (::geteuid() != 0)
        return {};
    const passwd *pw = ::getpwuid(::geteuid());
    const group *gr = ::getgrgid(::getegid());
    if (!pw || !gr)
        return {};
    return std::string("user ") + pw->pw_name + " " + gr->gr_name + ";\n";
}

}  // namespace

std::string renderNginxTemplate(const std::string &templ,
                                const std::map<std::string, std::string> &values,
                                const std::vector<std::string> &upstreams)
{
    const auto fill = [&values](const std::string &line, bool &anyValue) {
        std::string out;
        std::size_t at = 0;
        for (;;) {
            const std::size_t open = line.find('@', at);
            const std::size_t close = open == std::string::npos ? open : line.find('@', open + 1);
            if (close == std::string::npos) {
                out += line.substr(at);
                return out;
            }
            const std::string name = line.substr(open + 1, close - open - 1);
            const auto value = values.find(name);
            if (value == values.end())
                throw std::invalid_argument("no value for @" + name + "@ in the nginx template");
            anyValue = anyValue || !value->second.empty();
            out += line.substr(at, open - at);
            out += value->second;
            at = close + 1;
        }
    };

    std::string out;
    std::istringstream in(templ);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("@UPSTREAM@") != std::string::npos) {
            for (const std::string &upstream : upstreams) {
                std::string filled = line;
                filled.replace(filled.find("@UPSTREAM@"), 10, upstream);
                bool anyValue = false;
                out += fill(filled, anyValue) + "\n";
            }
            continue;
        }
        bool anyValue = false;
        const bool hasPlaceholder = line.find('@') != std::string::npos;
        const std::string filled = fill(line, anyValue);
        if (hasPlaceholder && !anyValue)
            continue;
        out += filled + "\n";
    }
    return out;
}

std::string nginxTemplate()
{
    const std::string path =
        std::string(ZABROS_SOURCE_DIR) + "/packaging/nginx/zabros-gateway.conf.template";
    const std::string text = readWholeFile(path);
    if (text.empty())
        throw std::runtime_error("cannot read " + path);
    return text;
}

std::string NginxProcess::binary()
{
    if (const char *program = std::getenv("NGINX"); program && *program)
        return program;
    return "/usr/sbin/nginx";
}

bool NginxProcess::available()
{
    return ::access(binary().c_str(), X_OK) == 0;
}

NginxProcess::NginxProcess(const std::vector<std::string> &upstreams, const std::string &program,
                           const NginxTls &tls)
    : m_upstreams(upstreams), m_program(program), m_tls(tls)
{
    for (const char *folder : {"logs", "temp"})
        std::filesystem::create_directories(m_dir.file(folder));
    // Another process may take the free port before nginx binds it; nginx
    // then exits at once and a new port is tried.
    for (int attempt = 0; attempt < 5 && !launch(); ++attempt) {
    }
}

NginxProcess::~NginxProcess()
{
    stop();
}

bool NginxProcess::launch()
{
    const int port = freeLoopbackPort();
    m_serverConfig = renderNginxTemplate(nginxTemplate(),
                                         {{"LISTEN", "127.0.0.1:" + std::to_string(port) +
                                                         (m_tls.certificate.empty() ? "" : " ssl")},
                                          {"SERVER_NAME", ""},
                                          {"CERTIFICATE", m_tls.certificate},
                                          {"PRIVATE_KEY", m_tls.privateKey},
                                          {"PROGRAM", m_program}},
                                         m_upstreams);
    std::ofstream(m_dir.file("zabros-gateway.conf"), std::ios::trunc) << m_serverConfig;

    // The main context that Debian's /etc/nginx/nginx.conf would give, with
    // every path the process writes inside the test's folder.
    const std::string d = m_dir.path();
    std::ofstream(m_dir.file("nginx.conf"), std::ios::trunc)
        << userDirective() << "worker_processes auto;\n"
        << "pid " << d << "/logs/nginx.pid;\n"
        << "lock_file " << d << "/logs/nginx.lock;\n"
        << "error_log " << d << "/logs/error.log info;\n"
        << "events {\n    worker_connections 1024;\n}\n"
        << "http {\n"
        << "    log_format zabros '$status $upstream_addr $upstream_status \"$request\" $msec';\n"
        << "    access_log " << d << "/logs/access.log zabros;\n"
        << "    client_body_temp_path " << d << "/temp/body;\n"
        << "    proxy_temp_path " << d << "/temp/proxy;\n"
        << "    fastcgi_temp_path " << d << "/temp/fastcgi;\n"
        << "    uwsgi_temp_path " << d << "/temp/uwsgi;\n"
        << "    scgi_temp_path " << d << "/temp/scgi;\n"
        << "    include " << d << "/zabros-gateway.conf;\n"
        << "}\n";

    m_process = ChildProcess::start({binary(), "-p", d + "/", "-c", d + "/nginx.conf", "-e",
                                     d + "/logs/error.log", "-g", "daemon off; master_process on;"},
                                    {}, m_dir.file("logs/output.txt"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!m_process.running())
            return false;
        // The master blocks signals before it starts its workers and takes
        // them only in its main loop; a stop signal that came earlier would
        // be lost, so serving starts once the workers are there.
        if (loopbackPortAccepts(port) && !childrenOf(m_process.pid()).empty()) {
            m_port = port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_process.stop();
    return false;
}

std::string NginxProcess::url() const
{
    return (m_tls.certificate.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") +
           std::to_string(m_port);
}

std::string NginxProcess::accessLog() const
{
    return readWholeFile(m_dir.file("logs/access.log"));
}

std::string NginxProcess::errorLog() const
{
    return readWholeFile(m_dir.file("logs/output.txt")) + readWholeFile(m_dir.file("logs/error.log"));
}

void NginxProcess::stop()
{
    const pid_t master = m_process.pid();
    if (master <= 0 || !m_process.running())
        return;
    // SIGTERM is nginx's fast shutdown: the master ends its workers first, so
    // none is left holding the port. It is repeated, as a master still
    // starting up may not have taken the first one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_process.running() && std::chrono::steady_clock::now() < deadline) {
        ::kill(master, SIGTERM);
        for (int i = 0; i < 25 && m_process.running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (m_process.running()) {
        for (const pid_t worker : childrenOf(master)) ::kill(worker, SIGKILL);
    }
    m_process.stop(std::chrono::milliseconds(0));
}

}  // namespace zabros::test
