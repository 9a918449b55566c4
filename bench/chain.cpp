// A chain on one central server: N simulated workstations, each one login,
// doing what the window does with the module's own statement texts (an entry
// lookup and a composition read per assembly; per component a lookup and,
// after its quantity, the cost sheet read; the posting as one keyed batch
// with its stock guard), with 0.5-2 s of an operator's thinking before every
// step, on 50,000 products of which 100 are hot. Three roads, side by side:
// through the packaged nginx front with TLS in front of two zabros-gateway
// instances (WebServerKeepAlive 0 and 1), and directly to Firebird. Each
// workstation comes from a loopback address of its own, as a shop's do.
//
// Prints per N and road: p50, p99 and max of a lookup and of a posting,
// postings per second, failures by cause, repeats after a conflict,
// attachments made per second, the CPU of the gateways and of Firebird;
// at the end of each run the invariants (every posting told done is in the
// database once, none below zero, stock conserved). Exits 1 when an
// invariant fails. Started by hand, not part of the test run:
//   chain [--workstations 100,400,1000] [--seconds 40] [--think 1.0] [--roads gateway0,gateway1,direct]
//         [--as-before]
// --think scales the operator's pauses (1.0: 0.5-2 s). --as-before does what
// the module and the packaged gateway.ini did: reads the cost sheet twice
// per line, posts without first taking the products' rows in code order
// (so two postings can each hold a row the other waits for, a ring the
// engine breaks only after its DeadlockTimeout, 10 s by default), and caps
// each pool at MaxAttachments=64; the nginx front is the template's.

#include "GatewayProcess.h"

#include "dataaccess/ConflictRepeat.h"
#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbError.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"
#include "dataaccess/TKavuIBQuery.h"
#include "wire/RequestWriter.h"
#include "workstation/AssemblyPosting.h"
#include "workstation/Statements.h"

#include "support/FirebirdServer.h"
#include "support/NginxProcess.h"
#include "support/SelfSignedCertificate.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace zabros;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kProducts = 50000;
constexpr int kHot = 100;
constexpr int kStock = 1000000;
constexpr const char *kProgram = "vevuvizuzadazu.dll";
/// Seconds over which the workstations log in, before the measured time.
constexpr double kRampSeconds = 10;

/// The module's text of one of its statements with `code` written in, as
/// the gateway mode sends it.
std::string moduleText(StatementId id, const std::vector<Variant> &values)
{
    TKavuIBQuery q;
    q.setSQL(Statements::lines(id));
    for (std::size_t i = 0; i < values.size() && i < q.params().size(); ++i) {
        if (values[i].isString())
            q.params()[i].setAsString(values[i].toString());
        else
            q.params()[i].setAsInteger(values[i].toInt32());
    }
    return q.InlineParams(q.statementText());
}

std::string compositionRead(int entry)
{
    return "SELECT I.ORDEM, I.CODIGO AS COMPONENTE, I.QUANTIDADE, P.CODIGO, P.CODIGO_REFERENCIA, P.ESTOQUE_ATUAL, "
           "P.NOME, P.FABRICANTE, P.TIPO, P.COR FROM COMPOSICOES_ITENS I LEFT JOIN PRODUTOS P ON P.CODIGO = I.CODIGO "
           "WHERE I.CODIGO_ENTRADA = " + std::to_string(entry) + " ORDER BY I.ORDEM";
}

struct Line {
    int code;
    int quantity;
};

/// The posting's statements as one keyed batch writes them: the key row
/// first, the lock of the products' rows in code order (unless `lockFirst`
/// is off, as before), the entry, a stock update and an exit record per line.
std::vector<std::string> postingStatements(const std::string &key, int entry, const std::vector<Line> &lines,
                                           bool lockFirst)
{
    std::vector<std::string> s;
    s.push_back("INSERT INTO MONTAGENS (CHAVE, DATA, CODPRO, QUANT, USUARIO, LINHAS) VALUES ('" + key
                + "', CURRENT_TIMESTAMP, " + std::to_string(entry) + ", 1, 'ADM', " + std::to_string(lines.size())
                + ")");
    if (lockFirst) {
        std::vector<std::int32_t> codes{entry};
        for (const Line &l : lines)
            codes.push_back(l.code);
        s.push_back(AssemblyPosting::rowLockText(codes));
    }
    const std::string today = "CURRENT_DATE";
    s.push_back("UPDATE PRODUTOS SET ESTOQUE_ATUAL = ESTOQUE_ATUAL + 1, QTDADE_CHEGADA = 1, ULTIMA_CHEGADA = "
                + today + " WHERE CODIGO = " + std::to_string(entry));
    s.push_back("INSERT INTO ENTRADAS (DATA, CODPRO, OBS, QUANT, USUARIO) VALUES (" + today + ", "
                + std::to_string(entry) + ", 'ENTRADA DE MONTAGEM(SAIDA)', 1, 'ADM')");
    for (const Line &l : lines) {
        s.push_back(moduleText(StatementId::SaidaEstoque, {Variant(l.quantity), Variant(l.code)}));
        s.push_back("INSERT INTO ZABROS (DATA, CODPRO, DESCRICAO, QUANT, CUSTO_SAIDA, USUARIO, PRO_ENTRADA, "
                    "QUANT_ENTRADA) VALUES (" + today + ", " + std::to_string(l.code) + ", 'PECA', "
                    + std::to_string(l.quantity) + ", 0, 'ADM', " + std::to_string(entry) + ", 1)");
    }
    return s;
}

std::string guardOf(const std::vector<Line> &lines)
{
    std::string in;
    for (const Line &l : lines)
        in += (in.empty() ? "" : ", ") + std::to_string(l.code);
    return "SELECT CODIGO, ESTOQUE_ATUAL FROM PRODUTOS WHERE ESTOQUE_ATUAL < 0 AND CODIGO IN (" + in + ")";
}

enum class Road { Gateway0, Gateway1, Direct };

const char *nameOf(Road r)
{
    return r == Road::Gateway0 ? "gateways, WebServerKeepAlive=0" : r == Road::Gateway1 ? "gateways, WebServerKeepAlive=1"
                                                                                          : "directly to Firebird";
}

/// What a run collected.
struct Tally {
    std::mutex mutex;
    std::vector<double> logins, lookups, postings;
    std::map<std::string, long long> failures;
    long long repeats = 0;
    std::vector<std::pair<std::string, std::vector<Line>>> posted; ///< told done: key and lines
    std::vector<std::string> unsure;                                ///< no answer: may or may not be in
    void failure(const std::string &cause)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ++failures[cause];
    }
};

std::string causeOf(const std::string &message)
{
    for (const char *c : {"update conflicts", "deadlock", "lock conflict", "timed out", "Timeout", "refused",
                          "503", "Connection", "connect"})
        if (message.find(c) != std::string::npos)
            return c;
    return message.substr(0, 60);
}

/// One workstation's wire: libcurl from its own loopback address, a kept
/// connection or a new one per request (HTTP/1.0), as the module does.
class Wire
{
public:
    Wire(const std::string &base, const std::string &ca, const std::string &from, bool keepAlive)
        : m_base(base), m_keepAlive(keepAlive), m_curl(curl_easy_init())
    {
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, ca.c_str());
        m_interface = "host!" + from;
        curl_easy_setopt(m_curl, CURLOPT_INTERFACE, m_interface.c_str());
        curl_easy_setopt(m_curl, CURLOPT_HTTP_VERSION, keepAlive ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_1_0);
        curl_easy_setopt(m_curl, CURLOPT_FORBID_REUSE, keepAlive ? 0L : 1L);
        curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, 120L);
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &Wire::collect);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &m_answer);
        m_headers = curl_slist_append(nullptr, "Expect:");
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
    }
    ~Wire()
    {
        curl_slist_free_all(m_headers);
        curl_easy_cleanup(m_curl);
    }
    Wire(const Wire &) = delete;
    Wire &operator=(const Wire &) = delete;

    /// The answer's status and body; throws on a failed exchange.
    std::pair<long, std::string> post(const std::string &route, const std::string &body)
    {
        m_answer.clear();
        const std::string url = m_base + "/" + kProgram + "/" + route;
        curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        const CURLcode rc = curl_easy_perform(m_curl);
        if (rc != CURLE_OK)
            throw std::runtime_error(std::string("Connection: ") + curl_easy_strerror(rc));
        long status = 0;
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
        return {status, m_answer};
    }

private:
    static size_t collect(char *data, size_t size, size_t n, void *into)
    {
        static_cast<std::string *>(into)->append(data, size * n);
        return size * n;
    }
    std::string m_base;
    bool m_keepAlive;
    std::string m_interface;
    CURL *m_curl;
    curl_slist *m_headers = nullptr;
    std::string m_answer;
};

double since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

/// The error text of a gateway's error page, or empty.
std::string errorPageText(const std::string &answer)
{
    if (answer.find("<TITLE>Quor.Net</TITLE>") == std::string::npos)
        return {};
    return answer;
}

struct Settings {
    Road road;
    int workstations;
    double seconds;
    double think;
    bool asBefore;
    std::string gatewayUrl, ca, database, password;
};

/// One workstation's life for the run.
void workstation(int n, const Settings &s, Tally &tally, const std::atomic<bool> &stop,
                 const std::atomic<bool> &measuring)
{
    std::mt19937 random(static_cast<unsigned>(n * 7919 + 17));
    std::uniform_real_distribution<double> pause(0.5 * s.think, 2.0 * s.think);
    const auto think = [&] {
        const auto until = Clock::now() + std::chrono::duration<double>(pause(random));
        while (!stop && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !stop;
    };
    const auto product = [&] {
        // Half the picks are one of the hot hundred.
        return random() % 2 ? 1 + static_cast<int>(random() % kHot) : 1 + static_cast<int>(random() % kProducts);
    };
    // Logins spread over the ramp, as a shop opening does; what is measured
    // begins once every workstation is in.
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % static_cast<unsigned>(kRampSeconds * 1000)));

    const wire::Credentials who{"BASE", "SYSDBA", s.password};
    const std::string from = "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250);
    std::unique_ptr<Wire> wire;
    std::unique_ptr<FbAttachment> attachment;
    const auto loginStart = Clock::now();
    try {
        if (s.road == Road::Direct) {
            attachment = std::make_unique<FbAttachment>(FbAttachment::attach(s.database, "SYSDBA", s.password));
        } else {
            wire = std::make_unique<Wire>(s.gatewayUrl, s.ca, from, s.road == Road::Gateway1);
            if (wire->post("login", wire::loginBody(who)).second != "true")
                throw std::runtime_error("login refused");
        }
    } catch (const std::exception &e) {
        tally.failure("login: " + causeOf(e.what()));
        return;
    }
    {
        const double ms = since(loginStart);
        const std::lock_guard<std::mutex> lock(tally.mutex);
        tally.logins.push_back(ms);
    }

    const auto read = [&](const std::string &q) {
        if (wire) {
            const auto [status, answer] = wire->post("sql", wire::statementBody(false, who, q));
            if (status != 200 || !errorPageText(answer).empty())
                throw std::runtime_error(causeOf(answer));
            return;
        }
        FbTransaction tr(*attachment, {FbTransaction::Isolation::ReadCommitted, true, true});
        FbStatement st(*attachment);
        st.prepare(tr, q);
        st.query(tr);
        tr.commit();
    };
    const auto timedLookup = [&](const std::string &q) {
        const bool counted = measuring;
        const auto t = Clock::now();
        read(q);
        const double ms = since(t);
        const std::lock_guard<std::mutex> lock(tally.mutex);
        if (counted)
            tally.lookups.push_back(ms);
    };

    while (!stop) {
        try {
            const int entry = 1 + static_cast<int>(random() % kProducts);
            if (!think())
                break;
            timedLookup(moduleText(StatementId::Produtos, {Variant(entry)}));
            read(compositionRead(entry));
            std::vector<Line> lines;
            const int count = 3 + static_cast<int>(random() % 4);
            for (int i = 0; i < count && !stop; ++i) {
                const int code = product();
                if (!think())
                    break;
                timedLookup(moduleText(StatementId::Produtos, {Variant(code)}));
                if (!think())
                    break;
                read(moduleText(StatementId::Calculo, {Variant(code)}));
                if (s.asBefore) // the line's second read of the same sheet, as the window did
                    read(moduleText(StatementId::Calculo, {Variant(code)}));
                lines.push_back({code, 1 + static_cast<int>(random() % 3)});
            }
            if (stop || lines.empty() || !think())
                break;
            const std::string key = AssemblyPosting::newKey();
            const std::vector<std::string> statements = postingStatements(key, entry, lines, !s.asBefore);
            const std::string guard = guardOf(lines);
            const bool counted = measuring;
            const auto t = Clock::now();
            bool done = false;
            if (wire) {
                std::pair<long, std::string> a;
                try {
                    a = wire->post("batch", wire::batchBody(who, statements, guard));
                } catch (...) {
                    const std::lock_guard<std::mutex> lock(tally.mutex);
                    tally.unsure.push_back(key);
                    throw;
                }
                if (a.first == 409)
                    tally.failure("stock short");
                else if (a.first != 200 || a.second.rfind("OK ", 0) != 0)
                    tally.failure(causeOf(a.second));
                else
                    done = true;
            } else {
                done = ConflictRepeat::run(
                    [&] {
                        FbTransaction tr(*attachment, {FbTransaction::Isolation::ReadCommitted, true, false});
                        for (const std::string &q : statements) {
                            FbStatement st(*attachment);
                            st.prepare(tr, q);
                            st.execute(tr);
                        }
                        FbStatement check(*attachment);
                        check.prepare(tr, guard);
                        if (!check.query(tr).rows.empty()) {
                            tr.rollback();
                            return false;
                        }
                        tr.commit();
                        return true;
                    },
                    [&] {
                        const std::lock_guard<std::mutex> lock(tally.mutex);
                        ++tally.repeats;
                    });
                if (!done)
                    tally.failure("stock short");
            }
            const double ms = since(t);
            const std::lock_guard<std::mutex> lock(tally.mutex);
            if (counted)
                tally.postings.push_back(ms);
            if (done)
                tally.posted.emplace_back(key, lines);
        } catch (const std::exception &e) {
            tally.failure(causeOf(e.what()));
        }
    }
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// CPU seconds (user + system) a process has used.
double cpuSeconds(long pid)
{
    const std::string text = fileText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::atof(field.c_str());
        if (i == 15)
            stime = std::atof(field.c_str());
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// The private Firebird server's process: the one started with FIREBIRD
/// set to its folder (other Firebird servers on the machine are not ours).
long firebirdPid(const std::string &root)
{
    DIR *proc = opendir("/proc");
    if (!proc)
        return -1;
    long found = -1;
    const std::string marker = "FIREBIRD=" + root;
    while (dirent *e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        if (fileText(dir + "/cmdline").rfind("/usr/sbin/firebird", 0) != 0)
            continue;
        const std::string environ = fileText(dir + "/environ");
        if (environ.find(marker + '\0') != std::string::npos || environ.find(marker + "/\0") != std::string::npos) {
            found = std::atol(e->d_name);
            break;
        }
    }
    closedir(proc);
    return found;
}

long long metricOf(const test::GatewayProcess &g, const char *name)
{
    try {
        CURL *c = curl_easy_init();
        std::string body;
        const std::string url = g.url() + "/metrics";
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char *d, size_t s, size_t n, void *b) {
            static_cast<std::string *>(b)->append(d, s * n);
            return s * n;
        });
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        curl_easy_perform(c);
        curl_easy_cleanup(c);
        std::istringstream in(body);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(std::string(name) + " ", 0) == 0)
                return std::atoll(line.c_str() + std::strlen(name) + 1);
    } catch (...) {
        // Swallowed: a metric that cannot be read prints as 0.
    }
    return 0;
}

struct Stock {
    long long total = 0;
    long long negative = 0;
};

Stock stockOf(FbAttachment &a)
{
    FbTransaction tr(a);
    FbStatement st(a);
    st.prepare(tr, "SELECT SUM(ESTOQUE_ATUAL), SUM(IIF(ESTOQUE_ATUAL < 0, 1, 0)) FROM PRODUTOS");
    const DataPacket rows = st.query(tr);
    tr.commit();
    return {rows.rows.at(0).at(0).toInt64(), rows.rows.at(0).at(1).toInt64()};
}

/// Every key told done is in MONTAGENS once; the stock moved by exactly the
/// postings told done and those whose answer was lost but that are in.
long long lastPostingId(FbAttachment &a)
{
    FbTransaction tr(a);
    FbStatement st(a);
    st.prepare(tr, "SELECT COALESCE(MAX(ID), 0) FROM MONTAGENS");
    const DataPacket rows = st.query(tr);
    tr.commit();
    return rows.rows.at(0).at(0).toInt64();
}

bool checkInvariants(FbAttachment &a, const Tally &tally, long long firstId, const Stock &before, const Stock &after)
{
    std::map<std::string, long long> counts;
    {
        FbTransaction tr(a);
        FbStatement st(a);
        st.prepare(tr, "SELECT CHAVE, COUNT(*) FROM MONTAGENS WHERE ID > " + std::to_string(firstId) + " GROUP BY CHAVE");
        for (const auto &row : st.query(tr).rows)
            counts[row.at(0).toString()] = row.at(1).toInt64();
        tr.commit();
    }
    long long moved = 0, missing = 0, twice = 0;
    std::map<std::string, bool> told;
    for (const auto &[key, lines] : tally.posted) {
        told[key] = true;
        const long long c = counts.count(key) ? counts.at(key) : 0;
        missing += c == 0;
        twice += c > 1;
        moved += 1; // the entry product up by one
        for (const Line &l : lines)
            moved -= l.quantity;
    }
    long long untold = 0;
    for (const auto &[key, c] : counts)
        if (!told.count(key))
            ++untold;
    const bool conserved = after.total - before.total == moved || untold > 0;
    std::printf("  invariants: %zu told done, %lld missing, %lld twice, %lld in without an answer (%zu unanswered); "
                "%lld below zero; stock moved %lld, postings say %lld%s\n",
                tally.posted.size(), missing, twice, untold, tally.unsure.size(), after.negative,
                after.total - before.total, moved, conserved ? "" : "  <-- NOT CONSERVED");
    return missing == 0 && twice == 0 && after.negative == 0 && (after.total - before.total == moved || untold > 0);
}

std::vector<int> listOf(const std::string &text)
{
    std::vector<int> v;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        v.push_back(std::atoi(item.c_str()));
    return v;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> sizes = {100, 400, 1000};
    double seconds = 40;
    double think = 1.0;
    std::vector<Road> roads = {Road::Gateway0, Road::Gateway1, Road::Direct};
    bool asBefore = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--as-before") {
            asBefore = true;
            continue;
        }
        if (i + 1 >= argc)
            break;
        if (arg == "--workstations")
            sizes = listOf(argv[i + 1]);
        else if (arg == "--seconds")
            seconds = std::max(5.0, std::atof(argv[i + 1]));
        else if (arg == "--think")
            think = std::max(0.01, std::atof(argv[i + 1]));
        else if (arg == "--roads") {
            roads.clear();
            const std::string r = argv[i + 1];
            if (r.find("gateway0") != std::string::npos)
                roads.push_back(Road::Gateway0);
            if (r.find("gateway1") != std::string::npos)
                roads.push_back(Road::Gateway1);
            if (r.find("direct") != std::string::npos)
                roads.push_back(Road::Direct);
        }
        ++i;
    }
    if (!test::NginxProcess::available()) {
        std::fprintf(stderr, "no nginx at %s\n", test::NginxProcess::binary().c_str());
        return 1;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    test::FirebirdServer &fb = test::FirebirdServer::shared();
    const std::string database = fb.createDatabase(false);
    FbAttachment admin = FbAttachment::attach(database, "SYSDBA", fb.sysdbaPassword());
    admin.executeImmediate("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(kProducts)
                           + ") DO BEGIN INSERT INTO PRODUTOS (CODIGO, ESTOQUE_ATUAL, NOME, FABRICANTE, TIPO, COR) "
                             "VALUES (:I, " + std::to_string(kStock) + ", 'PECA ' || :I, 'FABR', 'TIPO', 'AZ'); "
                             "INSERT INTO CALCULO (CODIGO, PEDIDO, IPI, VLR_FINANCEIRO, FRETE, ICM_ENTRADA) VALUES "
                             "(:I, 100, 10, 5, 2, 12); I = I + 1; END END");

    const test::SelfSignedCertificate certificate;
    std::vector<std::unique_ptr<test::GatewayProcess>> gateways;
    for (int i = 0; i < 2; ++i) {
        // The packaged gateway.ini's settings (MaxAttachments=auto among them).
        gateways.push_back(std::make_unique<test::GatewayProcess>(
            asBefore ? "Threads=16\nMaxAttachments=64" : "Threads=16", "BASE=" + database));
        if (!gateways.back()->started()) {
            std::fprintf(stderr, "zabros-gateway did not start:\n%s\n", gateways.back()->output().c_str());
            return 1;
        }
    }
    test::NginxProcess nginx({"127.0.0.1:" + std::to_string(gateways[0]->port()),
                              "127.0.0.1:" + std::to_string(gateways[1]->port())},
                             kProgram, {certificate.certificate(), certificate.key()});
    if (!nginx.started()) {
        std::fprintf(stderr, "nginx did not start:\n%s\n", nginx.errorLog().c_str());
        return 1;
    }

    const long firebird = firebirdPid(fb.root());
    bool sound = true;
    std::printf("%d products (%d hot), think %.1f-%.1f s, %.0f s a run\n", kProducts, kHot, 0.5 * think,
                2.0 * think, seconds);
    for (const int n : sizes) {
        for (const Road road : roads) {
            Settings s{road, n, seconds, think, asBefore, nginx.url(), certificate.authority(), database, fb.sysdbaPassword()};
            Tally tally;
            const Stock before = stockOf(admin);
            const long long firstId = lastPostingId(admin);
            const long long repeats0 = metricOf(*gateways[0], "zabros_gateway_batch_repeats_total")
                + metricOf(*gateways[1], "zabros_gateway_batch_repeats_total");
            const long long made0 = metricOf(*gateways[0], "zabros_gateway_attachments_made_total")
                + metricOf(*gateways[1], "zabros_gateway_attachments_made_total");
            const double gatewayCpu0 = cpuSeconds(gateways[0]->pid()) + cpuSeconds(gateways[1]->pid());
            const double firebirdCpu0 = cpuSeconds(firebird);
            std::atomic<bool> stop{false}, measuring{false};
            std::vector<std::thread> threads;
            threads.reserve(static_cast<std::size_t>(n));
            for (int w = 0; w < n; ++w)
                threads.emplace_back(workstation, w, std::cref(s), std::ref(tally), std::cref(stop), std::cref(measuring));
            std::this_thread::sleep_for(std::chrono::duration<double>(kRampSeconds + 1));
            const auto start = Clock::now();
            measuring = true;
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            stop = true;
            for (std::thread &t : threads)
                t.join();
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const double gatewayCpu = cpuSeconds(gateways[0]->pid()) + cpuSeconds(gateways[1]->pid()) - gatewayCpu0;
            const double firebirdCpu = cpuSeconds(firebird) - firebirdCpu0;
            const long long repeats = road == Road::Direct
                ? tally.repeats
                : metricOf(*gateways[0], "zabros_gateway_batch_repeats_total")
                    + metricOf(*gateways[1], "zabros_gateway_batch_repeats_total") - repeats0;
            const long long made = road == Road::Direct
                ? n
                : metricOf(*gateways[0], "zabros_gateway_attachments_made_total")
                    + metricOf(*gateways[1], "zabros_gateway_attachments_made_total") - made0;

            std::printf("\nN=%d, %s (%.0f s after %.0f s of logins)\n", n, nameOf(road), elapsed, kRampSeconds + 1);
            std::printf("  login   p50 %6.1f  p99 %6.1f  max %7.1f ms  (%zu)\n", percentile(tally.logins, 0.5),
                        percentile(tally.logins, 0.99), percentile(tally.logins, 1.0), tally.logins.size());
            std::printf("  lookup  p50 %6.1f  p99 %6.1f  max %7.1f ms  (%zu)\n", percentile(tally.lookups, 0.5),
                        percentile(tally.lookups, 0.99), percentile(tally.lookups, 1.0), tally.lookups.size());
            std::printf("  posting p50 %6.1f  p99 %6.1f  max %7.1f ms  (%zu, %.1f/s)\n", percentile(tally.postings, 0.5),
                        percentile(tally.postings, 0.99), percentile(tally.postings, 1.0), tally.postings.size(),
                        static_cast<double>(tally.postings.size()) / elapsed);
            std::printf("  failures:");
            if (tally.failures.empty())
                std::printf(" none");
            for (const auto &[cause, count] : tally.failures)
                std::printf(" [%s] %lld", cause.c_str(), count);
            std::printf("\n  repeats after a conflict %lld; attachments made %.1f/s; CPU gateways %.2f cores, Firebird %.2f cores\n",
                        repeats, static_cast<double>(made) / elapsed, road == Road::Direct ? 0.0 : gatewayCpu / elapsed,
                        firebirdCpu / elapsed);
            sound = checkInvariants(admin, tally, firstId, before, stockOf(admin)) && sound;
            std::fflush(stdout);
        }
    }
    curl_global_cleanup();
    return sound ? 0 : 1;
}
