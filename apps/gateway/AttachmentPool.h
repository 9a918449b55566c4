#pragma once

#include "dataaccess/FbAttachment.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct evp_md_st;

namespace zabros {

class FbError;

/// Firebird attachments kept open between requests, per database name and
/// user. An idle attachment is handed out again only to a caller with the
/// same password it was opened with (compared as salted digests, in
/// constant time); attachments idle longer than the timeout are closed, at
/// most `maxIdle` are kept, and none is handed out once it is older than
/// its lifetime, however busy: a changed password, a REVOKE or a dropped
/// user takes effect within that time.
class AttachmentPool
{
public:
    using Clock = std::chrono::steady_clock;
    using Digest = std::array<unsigned char, 32>;

    /// An attachment lent to one request; goes back to the pool when the
    /// lease ends unless discarded.
    class Lease
    {
    public:
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&) = delete;
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        ~Lease();

        FbAttachment &attachment() { return *m_attachment; }
        /// The connection is broken (or was cancelled): close it instead of
        /// pooling it.
        void discard() { m_discarded = true; }
        /// Taken from the pool, not attached for this request.
        bool reused() const { return m_reused; }
        /// The request is answered; the attachment comes back as soon as
        /// what is left of its work ends. Until then a request for it may
        /// wait for it (takeIdle with a wait) rather than attach anew.
        void returning();

    private:
        friend class AttachmentPool;
        Lease(AttachmentPool &pool, std::string key, const Digest &digest,
              std::unique_ptr<FbAttachment> attachment, Clock::time_point opened, bool reused);

        AttachmentPool *m_pool;
        std::string m_key;
        Digest m_digest;
        std::unique_ptr<FbAttachment> m_attachment;
        Clock::time_point m_opened;
        bool m_reused = false;
        bool m_discarded = false;
        bool m_returning = false;
    };

    AttachmentPool(std::chrono::seconds idleTimeout, std::size_t maxIdle,
                   std::chrono::seconds lifetime = std::chrono::seconds(300));
    ~AttachmentPool();
    AttachmentPool(const AttachmentPool &) = delete;
    AttachmentPool &operator=(const AttachmentPool &) = delete;

    /// An idle attachment of this database and user opened with this
    /// password, or a new one (Firebird checks the password). Raises FbError;
    /// an empty user or password is refused before any attach (the client
    /// library would fill it in from its environment).
    Lease acquire(const std::string &databaseName, const std::string &connectionString,
                  const std::string &user, const std::string &password);
    /// An idle attachment as acquire() would hand out, or none; never attaches.
    /// With a `wait`, and while an attachment of this database and user is
    /// returning (Lease::returning), waits up to that long for it.
    std::optional<Lease> takeIdle(const std::string &databaseName, const std::string &user,
                                  const std::string &password,
                                  std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    /// An attachment of this database and user, opened with this password,
    /// is on its way back, and no request waits for it yet.
    bool returning(const std::string &databaseName, const std::string &user, const std::string &password) const;
    /// A new attachment, whatever the pool holds. Raises FbError.
    Lease attachNew(const std::string &databaseName, const std::string &connectionString,
                    const std::string &user, const std::string &password);

    /// Closes the attachments unused since before `now` minus the timeout.
    void closeIdle(Clock::time_point now);
    /// Nothing open now is handed out again (a reload after a GRANT or
    /// REVOKE): the idle attachments are closed at once, by the reaper, and
    /// the lent ones when their lease ends instead of coming back; requests
    /// from now on attach afresh.
    void retireAll();
    void closeAll();
    std::size_t idleCount() const;
    /// Attachments open: lent out and idle.
    std::size_t openCount() const;
    /// Attachments made so far (new ones, not reuses).
    std::size_t attachCount() const;

    /// The error means the attachment itself is gone (network, shutdown).
    static bool connectionLost(const FbError &e);

private:
    struct Idle {
        std::unique_ptr<FbAttachment> attachment;
        Digest digest;
        Clock::time_point since;
        Clock::time_point opened;
    };

    static std::string keyOf(const std::string &databaseName, const std::string &user);
    /// Who may wait for a returning lease: its key and password digest.
    static std::string returningKeyOf(const std::string &key, const Digest &digest);
    Digest digestOf(const std::string &password) const;
    void giveBack(const std::string &key, const Digest &digest, std::unique_ptr<FbAttachment> attachment,
                  Clock::time_point opened);
    /// `returningKey` empty when the lease was not returning.
    void leaseEnded(const std::string &returningKey);
    /// Under the lock: moves a matching idle attachment into `taken`; true
    /// when it found attachments past their lifetime on the way.
    bool takeMatching(const std::string &key, const Digest &digest, std::unique_ptr<FbAttachment> &taken,
                      Clock::time_point &opened);
    void reaperLoop();

    const std::chrono::seconds m_idleTimeout;
    const std::size_t m_maxIdle;
    const std::chrono::seconds m_lifetime;
    std::array<unsigned char, 16> m_salt{};
    /// SHA-256, looked up once: a lookup per request costs more than the hash.
    evp_md_st *m_sha256 = nullptr;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    /// Told when a returning lease ends.
    std::condition_variable m_returned;
    struct Returning {
        std::size_t leases = 0;  ///< on their way back
        std::size_t waiting = 0; ///< requests waiting for one of them
    };
    /// By returningKeyOf().
    std::map<std::string, Returning> m_returning;
    bool m_stopping = false;
    std::map<std::string, std::vector<Idle>> m_idle;
    /// Past their lifetime, found by takeIdle(): the reaper detaches them,
    /// so that the caller (a network thread) never waits for a server.
    std::vector<std::unique_ptr<FbAttachment>> m_retired;
    /// Attachments opened at or before this time are not pooled again.
    Clock::time_point m_retiredUpTo = Clock::time_point::min();
    std::size_t m_idleCount = 0;
    std::size_t m_attachCount = 0;
    std::size_t m_leased = 0;
    std::thread m_reaper;
};

} // namespace zabros
