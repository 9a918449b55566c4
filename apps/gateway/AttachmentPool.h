#pragma once

#include "ThreadSafety.h"
#include "dataaccess/FbAttachment.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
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
        /// The connection is broken, or was cancelled, or its state is not
        /// known: at the lease's end it is closed for real (cancel with
        /// abort, then detach, on the pool's closing thread) instead of being
        /// pooled, and counted as open until then.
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
              std::unique_ptr<FbAttachment> attachment, Clock::time_point opened, bool reused,
              unsigned long generation);

        AttachmentPool *m_pool;
        /// The pool's generation when the attachment was lent: one lent
        /// before a retireAll() is closed when it comes back.
        unsigned long m_generation = 0;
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
    void closeAll();
    /// Closes every idle attachment (on the closing thread) and those lent
    /// out as they come back; the next requests attach anew. For a reload
    /// of the settings or of the server's users.
    void retireAll();
    std::size_t idleCount() const;
    /// Attachments open: lent out, idle, and being closed.
    std::size_t openCount() const;
    /// Of them, on their way to be closed (discarded, retired, evicted).
    std::size_t closingCount() const;
    /// Attachments made so far (new ones, not reuses).
    std::size_t attachCount() const;

    /// The error means the attachment itself is gone (network, shutdown).
    static bool connectionLost(const FbError &e);

    /// How many idle attachments a machine with `memoryAvailable` bytes free
    /// and `descriptorLimit` open files per process can keep, when no cap is
    /// set: an eighth of the free memory at kAttachmentBytes each (the
    /// server's share of an attachment and the client library's), and a
    /// quarter of the descriptors (the rest are the clients' connections),
    /// within [kMinDerivedIdle, kMaxDerivedIdle].
    static std::size_t derivedMaxIdle(std::uint64_t memoryAvailable, std::uint64_t descriptorLimit);
    /// derivedMaxIdle() for this machine as it is now (MemAvailable of
    /// /proc/meminfo, RLIMIT_NOFILE).
    static std::size_t derivedMaxIdle();
    static constexpr std::uint64_t kAttachmentBytes = 2ull << 20;
    static constexpr std::size_t kMinDerivedIdle = 64;
    static constexpr std::size_t kMaxDerivedIdle = 8192;
    /// At most this many kept idle.
    std::size_t maxIdle() const { return m_maxIdle; }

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
    /// A lent attachment back from its lease, counted as lent no more.
    void giveBack(const std::string &key, const Digest &digest, std::unique_ptr<FbAttachment> attachment,
                  Clock::time_point opened, unsigned long generation) EXCLUDES(m_mutex);
    /// Hands the attachment to the closing thread. `abort`
    /// for one that may be cancelled or lost (FbAttachment::abort()),
    /// otherwise it is detached.
    void retireLocked(std::unique_ptr<FbAttachment> attachment, bool abort) REQUIRES(m_mutex);
    /// Closes what is retired, on the calling thread (which may wait), the
    /// lock released meanwhile and held again on return.
    void closeRetired() REQUIRES(m_mutex);
    /// Wakes whoever waits for a returning lease; `returningKey` empty when
    /// the lease was not returning.
    void leaseEnded(const std::string &returningKey) EXCLUDES(m_mutex);
    /// Moves a matching idle attachment into `taken`; true
    /// when it found attachments past their lifetime on the way.
    bool takeMatching(const std::string &key, const Digest &digest, std::unique_ptr<FbAttachment> &taken,
                      Clock::time_point &opened) REQUIRES(m_mutex);
    void reaperLoop() EXCLUDES(m_mutex);
    /// When the first idle attachment passes its timeout or
    /// lifetime, at most `notAfter`.
    Clock::time_point nextExpiryLocked(Clock::time_point notAfter) const REQUIRES(m_mutex);

    const std::chrono::seconds m_idleTimeout;
    const std::size_t m_maxIdle;
    const std::chrono::seconds m_lifetime;
    std::array<unsigned char, 16> m_salt{};
    /// SHA-256, looked up once: a lookup per request costs more than the hash.
    evp_md_st *m_sha256 = nullptr;

    mutable Mutex m_mutex;
    std::condition_variable m_wake;
    /// Told when a returning lease ends.
    std::condition_variable m_returned;
    struct Returning {
        std::size_t leases = 0;  ///< on their way back
        std::size_t waiting = 0; ///< requests waiting for one of them
    };
    /// By returningKeyOf().
    std::map<std::string, Returning> m_returning GUARDED_BY(m_mutex);
    bool m_stopping GUARDED_BY(m_mutex) = false;
    std::map<std::string, std::vector<Idle>> m_idle GUARDED_BY(m_mutex);
    struct Retired {
        std::unique_ptr<FbAttachment> attachment;
        bool abort = false;
    };
    /// To be closed by the reaper, so that no caller (a network thread, a
    /// worker with a client waiting) waits for a server: past their
    /// lifetime, evicted, discarded by their lease.
    std::vector<Retired> m_retired GUARDED_BY(m_mutex);
    /// Retired and not yet closed (in m_retired or being closed).
    std::size_t m_closing GUARDED_BY(m_mutex) = 0;
    unsigned long m_generation GUARDED_BY(m_mutex) = 0;
    std::size_t m_idleCount GUARDED_BY(m_mutex) = 0;
    std::size_t m_attachCount GUARDED_BY(m_mutex) = 0;
    std::size_t m_leased GUARDED_BY(m_mutex) = 0;
    std::thread m_reaper;
};

} // namespace zabros
