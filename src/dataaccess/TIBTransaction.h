#pragma once

#include <memory>
#include <string>

namespace zabros {

class FbTransaction;
class TIBDatabase;

/// The client library's transaction component, bound to one database
/// (`defaultDatabase`). Several may run on one attachment at once.
class TIBTransaction
{
public:
    TIBTransaction();
    virtual ~TIBTransaction();
    TIBTransaction(const TIBTransaction &) = delete;
    TIBTransaction &operator=(const TIBTransaction &) = delete;

    const std::string &objectName() const { return m_objectName; }
    void setObjectName(std::string n) { m_objectName = std::move(n); }

    TIBDatabase *defaultDatabase() const { return m_database; }
    void setDefaultDatabase(TIBDatabase *db);

    /// Whether a transaction is running.
    virtual bool active() const;
    /// true: starts one when none is running; false: rolls back a running one.
    virtual void setActive(bool value);
    /// Fails with "Transaction is active" when one is running; needs a
    /// connected database ("Database not assigned" / "Database not connected").
    virtual void StartTransaction();
    /// Fails with "Transaction is not active" when none is running.
    virtual void Commit();
    void Rollback();

    /// The running transaction's handle, or nullptr.
    FbTransaction *handle() const { return m_handle.get(); }

private:
    friend class TIBDatabase;
    /// Called by the database when it detaches: roll back if possible, drop the handle.
    void endOnDisconnect();

    std::string m_objectName;
    TIBDatabase *m_database = nullptr;
    std::unique_ptr<FbTransaction> m_handle;
};

} // namespace zabros
