#pragma once

#include <ibase.h>

#include <string>

namespace zabros {

/// One Firebird attachment (isc_db_handle): attached with the UTF8
/// connection character set and SQL dialect 3, detached by the destructor.
/// Move-only; the owner is whoever holds the object.
class FbAttachment
{
public:
    FbAttachment() = default;
    ~FbAttachment();
    FbAttachment(FbAttachment &&other) noexcept;
    FbAttachment &operator=(FbAttachment &&other) noexcept;
    FbAttachment(const FbAttachment &) = delete;
    FbAttachment &operator=(const FbAttachment &) = delete;

    /// Attaches to `database`: a file path (embedded) or "host/port:path".
    /// Throws FbError with the engine's text on failure.
    static FbAttachment attach(const std::string &database, const std::string &user,
                               const std::string &password);
    /// Creates a new database file with the given default character set and
    /// returns an attachment to it made like attach() does.
    static FbAttachment create(const std::string &database, const std::string &user,
                               const std::string &password,
                               const std::string &defaultCharacterSet = "WIN1252");

    bool valid() const { return m_handle != 0; }
    isc_db_handle *handle() { return &m_handle; }

    /// Runs one statement that needs no parameters and returns no rows, in a
    /// transaction of its own that is committed at once.
    void executeImmediate(const std::string &sql);

    /// Detaches; throws FbError and keeps the handle when the engine refuses.
    void detach();
    /// Forgets the handle without telling the engine: for an attachment whose
    /// connection is already gone, where detaching can only fail.
    void abandon() noexcept { m_handle = 0; }
    /// Closes an attachment that may be cancelled, in the middle of a call or
    /// lost: cancels with abort (the client side closes its connection; the
    /// server rolls back what was open on it), then detaches, so that
    /// neither the server's attachment nor this process's socket outlives
    /// it. The handle is forgotten whatever the engine says. May wait for
    /// the server: not for a thread that serves clients.
    void abort() noexcept;

private:
    explicit FbAttachment(isc_db_handle h) : m_handle(h) {}
    isc_db_handle m_handle = 0;
};

} // namespace zabros
