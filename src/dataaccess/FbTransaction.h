#pragma once

#include <ibase.h>

namespace zabros {

class FbAttachment;

/// One Firebird transaction (isc_tr_handle) on one attachment. Started by
/// the constructor; the destructor rolls back a transaction still running
/// and never throws. Move-only.
class FbTransaction
{
public:
    enum class Isolation {
        /// A snapshot: a row changed and committed by another transaction
        /// after this one started cannot be updated here (update conflict).
        Concurrency,
        /// Sees every committed change; conflicts only with uncommitted ones.
        ReadCommitted,
    };
    struct Options {
        Isolation isolation = Isolation::Concurrency;
        /// Wait for a conflicting transaction to end instead of failing at once.
        bool wait = true;
        bool readOnly = false;
    };

    FbTransaction() = default;
    /// Starts a write transaction with the client library's usual defaults
    /// (concurrency, wait).
    explicit FbTransaction(FbAttachment &attachment) : FbTransaction(attachment, Options{}) {}
    FbTransaction(FbAttachment &attachment, const Options &options);
    ~FbTransaction();
    FbTransaction(FbTransaction &&other) noexcept;
    FbTransaction &operator=(FbTransaction &&other) noexcept;
    FbTransaction(const FbTransaction &) = delete;
    FbTransaction &operator=(const FbTransaction &) = delete;

    bool active() const { return m_handle != 0; }
    isc_tr_handle *handle() { return &m_handle; }

    /// Throws FbError and stays active when the engine refuses.
    void commit();
    void rollback();
    /// Forgets the handle without telling the engine (its connection is gone).
    void abandon() noexcept { m_handle = 0; }

private:
    isc_tr_handle m_handle = 0;
};

} // namespace zabros
