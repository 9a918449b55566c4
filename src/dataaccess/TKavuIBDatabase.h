#pragma once

#include "TIBDatabase.h"
#include "TKavuMultiTierProps.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zabros {

class HttpConnectionShare;

/// The workstation's database component. At every connect it loads its
/// settings record from the host's settings file, which decides the mode:
/// directly attached to Firebird, or through the HTTP SQL gateway (settings
/// `Active` true), where "connected" is a flag of its own.
class TKavuIBDatabase : public TIBDatabase
{
public:
    TKavuIBDatabase();
    ~TKavuIBDatabase() override;

    bool alwaysConnected() const { return m_alwaysConnected; }
    void setAlwaysConnected(bool v) { m_alwaysConnected = v; }
    bool useRegProps() const { return m_useRegProps; }
    void setUseRegProps(bool v) { m_useRegProps = v; }
    const TKavuMultiTierProps &kavuMultiTierProps() const { return m_props; }
    /// Copies every setting into the owned record.
    void setKavuMultiTierProps(const TKavuMultiTierProps &p) { m_props = p; }

    /// Gateway mode at this moment.
    bool gatewayMode() const { return m_props.Active; }
    /// Loads the settings record from the settings file (nothing when
    /// useRegProps() is false).
    void LoadRegProps();
    /// The kept-alive connection of every statement of this database, while
    /// connected in gateway mode with KeepAlive; null otherwise.
    const std::shared_ptr<HttpConnectionShare> &connectionShare() const { return m_connections; }
    /// Path of the settings file; the host's settings path unless set.
    void setSettingsPath(std::string path) { m_settingsPath = std::move(path); }

    /// Whether the gateway program at `address` (URL + "/" + WebServer) has
    /// the batch route, once learned: asked once for the life of the
    /// database (the window's), whatever connects and disconnects follow.
    std::optional<bool> batchRoute(const std::string &address) const;
    /// Records what the gateway at `address` answered, and tells the log
    /// which road its postings take.
    void learnBatchRoute(const std::string &address, bool present, const std::string &answer);

    /// Where the database's notes for the error log go (the window's log):
    /// which road the gateway takes, a settings file that could not be read.
    /// The message and the kind of note.
    std::function<void(const std::string &message, const std::string &className)> onLogRecord;

protected:
    void doConnect() override;
    void doDisconnect() override;
    bool isConnected() const override;

private:
    bool m_gatewayConnected = false;
    bool m_alwaysConnected = false;
    bool m_useRegProps = true;
    TKavuMultiTierProps m_props;
    std::string m_settingsPath;
    std::shared_ptr<HttpConnectionShare> m_connections;
    std::map<std::string, bool> m_batchRoutes;
};

} // namespace zabros
