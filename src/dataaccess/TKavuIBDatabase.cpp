/*
 * Runs one database component in two modes, chosen by the settings record that each connect
 * reloads before anything else. With Active false, connect, disconnect and the connected state
 * pass to the Firebird base class; with it true, they work on a flag and an optional shared HTTP
 * connection. Queries and transactions read the same record and connection to reach the gateway.
 * What is learned about a gateway's batch route is kept apart from the connection and survives a
 * disconnect.
 */
#include "TKavuIBDatabase.h"

#include "HttpClient.h"
#include "platform/Dialogs.h"
#include "platform/ProfileSettings.h"
#include "wire/Answers.h"
#include "wire/RequestWriter.h"
#include "wire/Routes.h"

#include <algorithm>
#include <cctype>

namespace zabros {

namespace {

// Changes A to Z only, whatever the locale; bytes of accented letters pass through unchanged.
std::string asciiLower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return s;
}

/// The address as the log may show it: without a user name and password
/// written into it.
std::string withoutUserInfo(const std::string &address)
{
    const std::size_t scheme = address.find("://");
    const std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = address.find_first_of("/?#", from);
    const std::size_t at = address.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < from)
        return address;
    return address.substr(0, from) + address.substr(at + 1);
}

} // namespace

TKavuIBDatabase::TKavuIBDatabase() = default;

TKavuIBDatabase::~TKavuIBDatabase()
{
    // Detaching has to start here: once the base destructor runs, virtual calls no longer reach
    // this class's doDisconnect.
    try {
        setConnected(false);
    } catch (...) {
        // A destructor cannot report a failed detach; the handles go with the base.
    }
}

void TKavuIBDatabase::LoadRegProps()
{
    if (!m_useRegProps)
        return;
    const ProfileSettings ini(m_settingsPath.empty() ? ProfileSettings::hostSettingsPath()
                                                     : m_settingsPath);
    // A problem is only reported, and the reads below still run, each with its own default.
    // Without a file Active therefore becomes false.
    if (!ini.problem().empty() && onLogRecord) {
        try {
            onLogRecord(ini.fileFound() ? ini.problem()
                                        : ini.problem() + ". Todas as configurações ficaram com o valor padrão, "
                                                          "o que quer dizer o modo direto.",
                        "SettingsFile");
        } catch (...) {
            // The log swallows its own failures; a note must not stop the connect.
        }
    }
    const std::string section = "General";
    // Only the fields assigned here are replaced; others, such as WebServer, keep what
    // setKavuMultiTierProps gave them.
    m_props.Active = ini.readBool(section, "WebServerActive", false);
    m_props.ShowWait = ini.readBool(section, "WebServerShowWait", false);
    m_props.URL = ini.readString(section, "URLBase", "");
    m_props.UseProxy = ini.readBool(section, "ProxyEnabled", false);
    m_props.ProxyHost = ini.readString(section, "ProxyHost", "");
    m_props.ProxyPort = ini.readInteger(section, "ProxyPorta", 0);
    m_props.ProxyUser = ini.readString(section, "ProxyUsuario", "");
    m_props.ProxyPass = ini.readString(section, "ProxySenha", "");
    m_props.KeepAlive = ini.readBool(section, "WebServerKeepAlive", false);
    m_props.CAFile = ini.readString(section, "WebServerCAFile", "");
}

void TKavuIBDatabase::doConnect()
{
    LoadRegProps();
    if (!m_props.Active) {
        TIBDatabase::doConnect();
        return;
    }

    const wire::Credentials who{databaseName(), paramValue("user_name"), paramValue("password")};
    // A connect starts with a connection of its own: whatever an earlier
    // one kept open may lead to another gateway now.
    m_connections = m_props.KeepAlive ? std::make_shared<HttpConnectionShare>() : nullptr;
    // Starting from the accepted answer means that, without m_alwaysConnected, the gateway counts
    // as connected with no request sent.
    std::string answer = wire::kLoginAccepted;
    if (m_alwaysConnected) {
        // The proxy settings serve statements only; the login goes direct.
        HttpClient http;
        // The login uses the same share as later statements, so with KeepAlive they can go on over
        // its connection.
        http.setKeepAlive(m_props.KeepAlive, m_connections);
        http.setCAFile(m_props.CAFile);
        answer = http.post(wire::routeAddress(m_props.URL, m_props.WebServer, wire::Route::Login), wire::loginBody(who));
    }
    const std::string lowered = asciiLower(answer);
    m_gatewayConnected = lowered == wire::kLoginAccepted;
    if (lowered == wire::kLoginRefused)
        dialogs().error("Não foi possível conectar. Usuário/Senha inválidos\r" + answer);
}

void TKavuIBDatabase::doDisconnect()
{
    // Releases only this object's reference; a dataset that copied the pointer keeps the share
    // alive until it lets go.
    m_connections.reset();
    if (m_props.Active) {
        m_gatewayConnected = false;
        return;
    }
    TIBDatabase::doDisconnect();
}

// An empty result means the address was not asked yet, while false means the route is known to be
// absent; the transaction's commit probes only in the first case.
std::optional<bool> TKavuIBDatabase::batchRoute(const std::string &address) const
{
    const auto it = m_batchRoutes.find(address);
    if (it == m_batchRoutes.end())
        return std::nullopt;
    return it->second;
}

void TKavuIBDatabase::learnBatchRoute(const std::string &address, bool present, const std::string &answer)
{
    // Stored before the log is called, and under the full address, since lookups use that and not
    // the shortened form shown in the log.
    m_batchRoutes[address] = present;
    if (!onLogRecord)
        return;
    const std::string shown = withoutUserInfo(address);
    const std::string message =
        present ? "O WebServer " + shown + " tem a rota de transação única (batch), respondeu " + answer
                      + ": cada lançamento e cada estorno vão num só pedido, numa só transação."
                : "O WebServer " + shown + " não tem a rota de transação única (batch), respondeu " + answer
                      + ": cada lançamento vai comando a comando por /sql, um pedido por comando, e os "
                        "estornos são recusados sem nada enviar.";
    try {
        onLogRecord(message, "GatewayBatchRoute");
    } catch (...) {
        // The log swallows its own failures; the posting goes on.
    }
}

bool TKavuIBDatabase::isConnected() const
{
    return m_props.Active ? m_gatewayConnected : TIBDatabase::isConnected();
}

} // namespace zabros
