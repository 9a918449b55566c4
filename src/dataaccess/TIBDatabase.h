#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zabros {

class FbAttachment;
class FbError;
class TIBTransaction;

/// The client library's database component: a database name, a list of
/// "name=value" parameter lines (user_name, password) and a connected state
/// backed by one Firebird attachment (UTF8 connection character set, SQL
/// dialect 3).
class TIBDatabase
{
public:
    TIBDatabase();
    virtual ~TIBDatabase();
    TIBDatabase(const TIBDatabase &) = delete;
    TIBDatabase &operator=(const TIBDatabase &) = delete;

    const std::string &objectName() const { return m_objectName; }
    void setObjectName(std::string n) { m_objectName = std::move(n); }

    const std::string &databaseName() const { return m_databaseName; }
    void setDatabaseName(std::string n) { m_databaseName = std::move(n); }
    std::vector<std::string> &params() { return m_params; }
    const std::vector<std::string> &params() const { return m_params; }
    /// Value of the first `params()` line named `name` (case-insensitive), or empty.
    std::string paramValue(const std::string &name) const;
    int sqlDialect() const { return m_sqlDialect; }
    void setSqlDialect(int d) { m_sqlDialect = d; }

    /// The connected state as the component reports it (virtual, see isConnected).
    bool connected() const { return isConnected(); }
    /// Does nothing when the value equals the current state; otherwise runs
    /// beforeConnect, doConnect, afterConnect (or the disconnect trio).
    void setConnected(bool value);

    /// The live attachment, or nullptr when detached.
    FbAttachment *attachment() const { return m_attachment.get(); }
    /// Changes every time a new attachment is made, so that prepared
    /// statements can tell whether theirs is still the current one.
    std::uint64_t attachmentGeneration() const { return m_generation; }

    /// For the components that run work on the attachment: when `error`
    /// says the connection is gone, disconnects (dropping the dead
    /// attachment and its transactions) so that the next statement attaches
    /// afresh instead of failing on the dead one for good. Any other error
    /// changes nothing.
    void dropLostConnection(const FbError &error);

    std::function<void()> beforeConnect, afterConnect, beforeDisconnect, afterDisconnect;

protected:
    /// Attach with databaseName() and the user_name/password lines.
    virtual void doConnect();
    /// End every bound transaction (rolled back; a dead connection only drops
    /// the handles) and detach.
    virtual void doDisconnect();
    virtual bool isConnected() const;

private:
    friend class TIBTransaction;
    void registerTransaction(TIBTransaction *t);
    void unregisterTransaction(TIBTransaction *t);

    std::string m_objectName;
    std::string m_databaseName;
    std::vector<std::string> m_params;
    int m_sqlDialect = 3;
    std::unique_ptr<FbAttachment> m_attachment;
    std::uint64_t m_generation = 0;
    std::vector<TIBTransaction *> m_transactions;
};

} // namespace zabros
