#pragma once

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace zabros::test {

/// Fills packaging/nginx/zabros-gateway.conf.template: every `@NAME@` takes
/// `values[NAME]`; a line holding `@UPSTREAM@` is written once per entry of
/// `upstreams`; a line whose placeholders all come out empty is left out
/// (how the plain-HTTP test front drops the certificate lines). Throws on a
/// placeholder without a value.
std::string renderNginxTemplate(const std::string &templ, const std::map<std::string, std::string> &values,
                                const std::vector<std::string> &upstreams);

/// The text of packaging/nginx/zabros-gateway.conf.template.
std::string nginxTemplate();

/// A certificate and key (PEM files) for an https front.
struct NginxTls {
    std::string certificate;
    std::string privateKey;
};

/// Debian's nginx, run as an ordinary process of the test (`nginx -p DIR -c
/// nginx.conf -e error.log`, `daemon off; master_process on;`) with
/// everything it writes (pid, temporary files, logs) in a folder of its own,
/// plain HTTP (https given a certificate) on a free 127.0.0.1 port, in front
/// of the given zabros-gateway upstreams through the packaged template. Waits until it listens; stopped
/// by its process id (SIGTERM, then SIGKILL) when the object goes.
class NginxProcess
{
public:
    /// `upstreams` are "127.0.0.1:PORT"; `program` is the path segment of the
    /// gateway's addresses; with `tls`, https as the documented front has it.
    explicit NginxProcess(const std::vector<std::string> &upstreams,
                          const std::string &program = "vevuvizuzadazu.dll", const NginxTls &tls = {});
    ~NginxProcess();
    NginxProcess(const NginxProcess &) = delete;
    NginxProcess &operator=(const NginxProcess &) = delete;

    /// False when nginx would not start: errorLog() says why.
    bool started() const { return m_port > 0; }
    int port() const { return m_port; }
    /// The master process's id, -1 once stopped.
    pid_t pid() const { return m_process.pid(); }
    /// "http://127.0.0.1:PORT" ("https" with a certificate).
    std::string url() const;

    /// The generated server configuration (the rendered template).
    const std::string &serverConfig() const { return m_serverConfig; }
    /// The access log, one line per request: `status upstream_addr
    /// upstream_status "request" msec` (upstream fields list every instance
    /// tried, ", " between them; msec is the end in seconds since the epoch).
    std::string accessLog() const;
    std::string errorLog() const;

    /// Fast shutdown of master and workers; waits until the master is gone.
    void stop();

    /// The nginx program: $NGINX when set, else /usr/sbin/nginx.
    static std::string binary();
    /// Whether that program is there (the install script puts it there).
    static bool available();

private:
    bool launch();

    TempDir m_dir;
    std::vector<std::string> m_upstreams;
    std::string m_program;
    NginxTls m_tls;
    std::string m_serverConfig;
    ChildProcess m_process;
    int m_port = 0;
};

} // namespace zabros::test
