/*
 * Keeps database attachments open between requests and lends them out again to callers who present
 * the same database, user and password. A Lease owns an attachment while it is lent; its
 * destructor puts it back among the idle ones or hands it over for closing. Idle entries, the
 * counters and the leases announced as coming back share one mutex, while slow attaches and
 * detaches run with that mutex released. A reaper thread closes what was retired and what has been
 * idle or open too long. The pool has to outlive its leases, since their destructors call into it.
 */
#include "AttachmentPool.h"

#include "dataaccess/FbError.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace zabros {

namespace {

// Engine codes that mean the attachment is unusable, not the statement.
constexpr long kLostConnectionCodes[] = {
    isc_network_error, isc_net_read_err, isc_net_write_err, isc_lost_db_connection,
    isc_shutdown,      isc_att_shutdown, isc_conn_lost,
};

} // namespace

AttachmentPool::Lease::Lease(AttachmentPool &pool, std::string key, const Digest &digest,
                             std::unique_ptr<FbAttachment> attachment, Clock::time_point opened, bool reused,
                             unsigned long generation)
    : m_pool(&pool), m_generation(generation), m_key(std::move(key)), m_digest(digest),
      m_attachment(std::move(attachment)), m_opened(opened), m_reused(reused)
{
}

// The moved-from lease loses its pool pointer, which makes its destructor do nothing; otherwise
// the attachment would be given back and m_leased lowered twice.
AttachmentPool::Lease::Lease(Lease &&other) noexcept
    : m_pool(other.m_pool), m_generation(other.m_generation), m_key(std::move(other.m_key)),
      m_digest(other.m_digest),
      m_attachment(std::move(other.m_attachment)), m_opened(other.m_opened), m_reused(other.m_reused),
      m_discarded(other.m_discarded), m_returning(other.m_returning)
{
    other.m_pool = nullptr;
}

// Announces that this attachment will soon be free, so that a request with the same credentials
// may wait for it instead of attaching. A repeated call does nothing, which keeps the count at one
// per lease, matching the single decrement in leaseEnded().
void AttachmentPool::Lease::returning()
{
    if (!m_pool || m_returning)
        return;
    m_returning = true;
    const MutexLock lock(m_pool->m_mutex);
    ++m_pool->m_returning[returningKeyOf(m_key, m_digest)].leases;
}

AttachmentPool::Lease::~Lease()
{
    if (!m_pool)
        return;
    // The one place a lent attachment ends: pooled again, or closed for real.
    // Counted as lent no more in the same step, so that the gauges never
    // count it twice.
    if (m_attachment && !m_discarded) {
        m_pool->giveBack(m_key, m_digest, std::move(m_attachment), m_opened, m_generation);
    } else {
        const MutexLock lock(m_pool->m_mutex);
        m_pool->retireLocked(std::move(m_attachment), true);
        --m_pool->m_leased;
    }
    // Comes after the attachment is back in the pool: a waiter woken earlier would look, find
    // nothing idle and have to wait or attach.
    m_pool->leaseEnded(m_returning ? returningKeyOf(m_key, m_digest) : std::string());
}

// Adds the password digest to the pool key, so that a request waits for an attachment opened with
// its own password, not merely for one of the same user.
std::string AttachmentPool::returningKeyOf(const std::string &key, const Digest &digest)
{
    std::string out = key;
    out += '\x1f';
    out.append(reinterpret_cast<const char *>(digest.data()), digest.size());
    return out;
}

void AttachmentPool::leaseEnded(const std::string &returningKey)
{
    if (returningKey.empty())
        return;
    {
        const MutexLock lock(m_mutex);
        const auto it = m_returning.find(returningKey);
        // An entry that still has waiters stays, because they hold a count in it; the last of them
        // erases it in takeIdle().
        if (it != m_returning.end() && --it->second.leases == 0 && it->second.waiting == 0)
            m_returning.erase(it);
    }
    // Given back (or discarded) by now: whoever waits takes it or attaches.
    m_returned.notify_all();
}

// True while more leases are coming back than requests wait for them: with 2 returning and 1
// waiting there is one to spare, with 1 and 1 there is none. The answer holds for that moment only
// and reserves nothing. Throws when the digest fails.
bool AttachmentPool::returning(const std::string &databaseName, const std::string &user,
                               const std::string &password) const
{
    if (user.empty() || password.empty())
        return false;
    const std::string key = returningKeyOf(keyOf(databaseName, user), digestOf(password));
    const MutexLock lock(m_mutex);
    const auto it = m_returning.find(key);
    return it != m_returning.end() && it->second.leases > it->second.waiting;
}

AttachmentPool::AttachmentPool(std::chrono::seconds idleTimeout, std::size_t maxIdle, std::chrono::seconds lifetime)
    : m_idleTimeout(idleTimeout), m_maxIdle(maxIdle), m_lifetime(lifetime)
{
    // The salt is made anew for this pool, so its digests can't be compared with those of another
    // pool or run.
    if (RAND_bytes(m_salt.data(), static_cast<int>(m_salt.size())) != 1)
        throw Error("No random source for the attachment pool");
    m_sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!m_sha256)
        throw Error("No SHA-256 for the attachment pool");
    // Started last, since the reaper uses the other members at once.
    m_reaper = std::thread([this] { reaperLoop(); });
}

AttachmentPool::~AttachmentPool()
{
    {
        const MutexLock lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_returned.notify_all();
    // The reaper leaves without closing what is still retired, so closeAll() does that after the
    // join. The digest algorithm is freed last.
    if (m_reaper.joinable())
        m_reaper.join();
    closeAll();
    EVP_MD_free(m_sha256);
}

AttachmentPool::Digest AttachmentPool::digestOf(const std::string &password) const
{
    std::string salted(reinterpret_cast<const char *>(m_salt.data()), m_salt.size());
    salted += password;
    Digest d{};
    unsigned int length = 0;
    const bool ok = EVP_Digest(salted.data(), salted.size(), d.data(), &length, m_sha256, nullptr) == 1;
    // Wipes the copy of the password before the result is checked, so that the failing path leaves
    // none behind either.
    OPENSSL_cleanse(salted.data(), salted.size());
    if (!ok || length != d.size())
        throw Error("Password digest failed");
    return d;
}

// Just the database name is folded, and just its ASCII letters: "Sales" and "SALES" with user
// "ANA" share a list, while "ana" gets another. The separator keeps "ab" with "c" apart from "a"
// with "bc".
std::string AttachmentPool::keyOf(const std::string &databaseName, const std::string &user)
{
    std::string key = databaseName;
    for (char &c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    key += '\x1f';
    key += user;
    return key;
}

AttachmentPool::Lease AttachmentPool::acquire(const std::string &databaseName,
                                              const std::string &connectionString,
                                              const std::string &user, const std::string &password)
{
    if (std::optional<Lease> idle = takeIdle(databaseName, user, password))
        return std::move(*idle);
    return attachNew(databaseName, connectionString, user, password);
}

// Without a wait, `until` is already reached after the first look, so the loop runs once. With
// one, the request sleeps until a lease ends or time runs out, and looks again after each wake-up.
// An empty result tells the caller to attach; it says nothing about whether the password is right.
std::optional<AttachmentPool::Lease> AttachmentPool::takeIdle(const std::string &databaseName,
                                                              const std::string &user,
                                                              const std::string &password,
                                                              std::chrono::milliseconds wait)
{
    if (user.empty() || password.empty())
        return std::nullopt;
    std::string key = keyOf(databaseName, user);
    const Digest digest = digestOf(password);
    bool retired = false;
    std::unique_ptr<FbAttachment> taken;
    Clock::time_point opened;
    unsigned long generation = 0;
    {
        const std::string returningKey = wait.count() > 0 ? returningKeyOf(key, digest) : std::string();
        MutexLock lock(m_mutex);
        const Clock::time_point until = Clock::now() + wait;
        bool waiting = false;
        for (;;) {
            // The call stands first in the expression, since an earlier true in `retired` would
            // otherwise skip the lookup.
            retired = takeMatching(key, digest, taken, opened) || retired;
            if (taken || m_stopping || Clock::now() >= until)
                break;
            // Only for one opened with this password that no other request
            // waits for already.
            const auto r = m_returning.find(returningKey);
            // The request leaves itself out of the waiters. With 1 lease returning, the first
            // request compares 1 with 0 and waits, and still compares 1 with 0 when woken, while a
            // second one compares 1 with 1 and gives up. If somebody else took the attachment,
            // leases is 0 and the waiter stops too.
            if (r == m_returning.end() || r->second.leases <= r->second.waiting - (waiting ? 1 : 0))
                break;
            if (!waiting) {
                ++r->second.waiting;
                waiting = true;
            }
            m_returned.wait_until(lock.forWait(), until);
        }
        if (waiting) {
            const auto r = m_returning.find(returningKey);
            if (r != m_returning.end() && --r->second.waiting == 0 && r->second.leases == 0)
                m_returning.erase(r);
        }
        if (taken)
            ++m_leased;
        // Read under the same lock as the take. retireAll() empties the idle lists when it raises
        // the number, so an attachment found idle belongs to the current generation.
        generation = m_generation;
    }
    if (retired)
        m_wake.notify_all();
    if (!taken)
        return std::nullopt;
    return Lease(*this, std::move(key), digest, std::move(taken), opened, true, generation);
}

// The caller holds m_mutex. Entries with another password's digest stay in place, and `taken`
// stays null when none matches. The result tells whether something was retired, not whether
// something was found.
bool AttachmentPool::takeMatching(const std::string &key, const Digest &digest, std::unique_ptr<FbAttachment> &taken,
                                  Clock::time_point &opened)
{
    const auto it = m_idle.find(key);
    if (it == m_idle.end())
        return false;
    bool retired = false;
    std::vector<Idle> &list = it->second;
    const Clock::time_point now = Clock::now();
    // Past their lifetime: closed, whoever asks.
    for (auto i = list.begin(); i != list.end();) {
        if (now - i->opened >= m_lifetime) {
            retireLocked(std::move(i->attachment), false);
            retired = true;
            i = list.erase(i);
            --m_idleCount;
        } else {
            ++i;
        }
    }
    // Newest first: the one most likely still warm on the server.
    for (auto i = list.rbegin(); i != list.rend(); ++i) {
        // Compares in constant time, so that the duration doesn't tell how many leading bytes
        // agree.
        if (CRYPTO_memcmp(i->digest.data(), digest.data(), digest.size()) == 0) {
            taken = std::move(i->attachment);
            opened = i->opened;
            // A reverse iterator's base() points one element further on, hence the next(): for the
            // last of 3 entries, i.base() is the end and next(i).base() is index 2.
            list.erase(std::next(i).base());
            --m_idleCount;
            break;
        }
    }
    if (list.empty())
        m_idle.erase(it);
    return retired;
}

AttachmentPool::Lease AttachmentPool::attachNew(const std::string &databaseName,
                                                const std::string &connectionString,
                                                const std::string &user, const std::string &password)
{
    if (user.empty() || password.empty()) {
        // The client library would take an empty one from ISC_USER or
        // ISC_PASSWORD of this process: refused as the engine refuses a login.
        throw FbError("Your user name and password are not defined. Ask your database administrator to set up "
                      "a Firebird login.",
                      -902, isc_login);
    }
    const Digest digest = digestOf(password);
    const Clock::time_point opened = Clock::now();
    unsigned long generation = 0;
    {
        const MutexLock lock(m_mutex);
        // Noted before the slow attach, so that a retireAll() during it makes giveBack() close
        // this attachment instead of pooling it.
        generation = m_generation;
    }
    auto attachment = std::make_unique<FbAttachment>(FbAttachment::attach(connectionString, user, password));
    {
        // Reached only when the attach succeeded; one that throws leaves both counters as they
        // were.
        const MutexLock lock(m_mutex);
        ++m_attachCount;
        ++m_leased;
    }
    return Lease(*this, keyOf(databaseName, user), digest, std::move(attachment), opened, false, generation);
}

// An attachment returned after its lifetime, from before a retireAll() or during the stop is
// retired instead of pooled. `key` may name a list that the eviction below erases, so the list is
// looked up again when the entry is added.
void AttachmentPool::giveBack(const std::string &key, const Digest &digest,
                              std::unique_ptr<FbAttachment> attachment, Clock::time_point opened,
                              unsigned long generation)
{
    {
        const MutexLock lock(m_mutex);
        --m_leased;
        if (m_stopping || m_maxIdle == 0 || Clock::now() - opened >= m_lifetime || generation != m_generation) {
            retireLocked(std::move(attachment), false);
        } else {
            if (m_idleCount >= m_maxIdle) {
                // Full: make room by closing the attachment idle the longest.
                auto oldestList = m_idle.end();
                std::size_t oldestIndex = 0;
                for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
                    for (std::size_t i = 0; i < it->second.size(); ++i) {
                        // `since` is when the entry last became idle, so an old attachment in
                        // frequent use outlasts a younger one nobody asked for. The search covers
                        // the lists of all databases and users.
                        if (oldestList == m_idle.end() || it->second[i].since < oldestList->second[oldestIndex].since) {
                            oldestList = it;
                            oldestIndex = i;
                        }
                    }
                }
                if (oldestList != m_idle.end()) {
                    retireLocked(std::move(oldestList->second[oldestIndex].attachment), false);
                    oldestList->second.erase(oldestList->second.begin() + static_cast<std::ptrdiff_t>(oldestIndex));
                    if (oldestList->second.empty())
                        m_idle.erase(oldestList);
                    --m_idleCount;
                }
            }
            // The idle time starts anew, but `opened` is kept: with a lifetime of 60 minutes, an
            // attachment opened at 10:00 and returned at 10:50 still expires at 11:00.
            m_idle[key].push_back(Idle{std::move(attachment), digest, Clock::now(), opened});
            ++m_idleCount;
        }
    }
}

// Needs m_mutex held and leaves the closing to another step, as a detach could block everybody who
// needs the pool. m_closing keeps the attachment in openCount() until it is really closed.
void AttachmentPool::retireLocked(std::unique_ptr<FbAttachment> attachment, bool abort)
{
    if (!attachment)
        return;
    m_retired.push_back(Retired{std::move(attachment), abort});
    ++m_closing;
    // The reaper closes it now, not at its next round.
    m_wake.notify_all();
}

// Called with m_mutex held and returns with it held, but releases it while closing, so the caller
// can't rely on what it read before. The swap leaves m_retired free for new entries, and the loop
// picks up those that arrive meanwhile.
void AttachmentPool::closeRetired()
{
    while (!m_retired.empty()) {
        std::vector<Retired> closing;
        closing.swap(m_retired);
        m_mutex.unlock();
        for (Retired &r : closing) {
            if (r.abort)
                r.attachment->abort();
            // Otherwise the destructor detaches; a connection already gone only fails to.
            r.attachment.reset();
        }
        m_mutex.lock();
        m_closing -= closing.size();
    }
}

void AttachmentPool::retireAll()
{
    const MutexLock lock(m_mutex);
    // Lent attachments can't be closed here; they carry the old number, by which giveBack()
    // retires them on return.
    ++m_generation;
    for (auto &[key, list] : m_idle)
        for (Idle &i : list)
            retireLocked(std::move(i.attachment), false);
    m_idle.clear();
    m_idleCount = 0;
}

void AttachmentPool::closeIdle(Clock::time_point now)
{
    std::vector<std::unique_ptr<FbAttachment>> closing;
    {
        const MutexLock lock(m_mutex);
        for (auto it = m_idle.begin(); it != m_idle.end();) {
            std::vector<Idle> &list = it->second;
            for (auto i = list.begin(); i != list.end();) {
                if (now - i->since >= m_idleTimeout || now - i->opened >= m_lifetime) {
                    closing.push_back(std::move(i->attachment));
                    i = list.erase(i);
                    --m_idleCount;
                } else {
                    ++i;
                }
            }
            it = list.empty() ? m_idle.erase(it) : std::next(it);
        }
        // Still open while they are detached.
        m_closing += closing.size();
    }
    // Noted before clear() sets the size to 0, so that m_closing drops by the amount it was
    // raised.
    const std::size_t closed = closing.size();
    // The destructor detaches; a connection already gone only fails to.
    closing.clear();
    const MutexLock lock(m_mutex);
    m_closing -= closed;
}

// With an IdleTimeout of 60 s and `notAfter` 30 s ahead, an entry idle for 50 s makes the next
// round due in 10 s, while one idle for 20 s leaves it at 30 s.
AttachmentPool::Clock::time_point AttachmentPool::nextExpiryLocked(Clock::time_point notAfter) const
{
    Clock::time_point next = notAfter;
    for (const auto &[key, list] : m_idle)
        for (const Idle &i : list)
            next = std::min({next, i.since + m_idleTimeout, i.opened + m_lifetime});
    return next;
}

// closeRetired() releases the lock for its own closing; the idle attachments swapped out here are
// closed at the clear(), after the lock is gone.
void AttachmentPool::closeAll()
{
    std::map<std::string, std::vector<Idle>> closing;
    {
        const MutexLock lock(m_mutex);
        closing.swap(m_idle);
        m_idleCount = 0;
        closeRetired();
    }
    closing.clear();
}

std::size_t AttachmentPool::idleCount() const
{
    const MutexLock lock(m_mutex);
    return m_idleCount;
}

std::size_t AttachmentPool::openCount() const
{
    const MutexLock lock(m_mutex);
    // An attach still under way is not included; it enters m_leased once it has succeeded.
    return m_idleCount + m_leased + m_closing;
}

std::size_t AttachmentPool::closingCount() const
{
    const MutexLock lock(m_mutex);
    return m_closing;
}

std::size_t AttachmentPool::attachCount() const
{
    const MutexLock lock(m_mutex);
    return m_attachCount;
}

// A code outside the list, such as a refused login, gives false.
bool AttachmentPool::connectionLost(const FbError &e)
{
    return std::find(std::begin(kLostConnectionCodes), std::end(kLostConnectionCodes), e.gdsCode()) !=
           std::end(kLostConnectionCodes);
}

void AttachmentPool::reaperLoop()
{
    // Half the shorter limit, kept between 1 and 30 s: limits of 10 s and 1 hour give 5 s, 5
    // minutes and 1 hour give 30 s. A limit of 1 s halves to 0 and is raised to 1, which keeps the
    // loop from spinning.
    const auto period = std::clamp<std::chrono::seconds>(std::min(m_idleTimeout, m_lifetime) / 2, std::chrono::seconds(1),
                                                         std::chrono::seconds(30));
    MutexLock lock(m_mutex);
    Clock::time_point nextRound = Clock::now() + period;
    while (!m_stopping) {
        while (!m_stopping && m_retired.empty() &&
               m_wake.wait_until(lock.forWait(), nextRound) == std::cv_status::no_timeout) {
        }
        if (m_stopping)
            break;
        closeRetired();
        // A wake-up for a retired attachment may come before the round is due; nextRound then
        // stays as it is, so frequent retirements don't postpone the idle check.
        if (Clock::now() >= nextRound) {
            lock.unlock();
            closeIdle(Clock::now());
            lock.lock();
            // At the next expiry, so that an idle attachment is closed at its
            // IdleTimeout, not up to a round later.
            nextRound = nextExpiryLocked(Clock::now() + period);
        }
    }
}

// The scarcer resource decides, then the bounds apply: a limit of 1024 descriptors allows 256, if
// memory allows as many. The lower bound holds even when both results fall below it.
std::size_t AttachmentPool::derivedMaxIdle(std::uint64_t memoryAvailable, std::uint64_t descriptorLimit)
{
    const std::uint64_t byMemory = memoryAvailable / 8 / kAttachmentBytes;
    const std::uint64_t byDescriptors = descriptorLimit / 4;
    const std::uint64_t cap = std::min(byMemory, byDescriptors);
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(cap, kMinDerivedIdle, kMaxDerivedIdle));
}

std::size_t AttachmentPool::derivedMaxIdle()
{
    std::uint64_t available = 0;
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);) {
        if (line.rfind("MemAvailable:", 0) == 0) {
            // 13 is the length of "MemAvailable:"; strtoull skips the blanks after it and stops at
            // the unit, so "2048 kB" becomes 2097152 bytes.
            available = std::strtoull(line.c_str() + 13, nullptr, 10) * 1024; // in kB
            break;
        }
    }
    rlimit limit{};
    // An unlimited or unreadable limit counts as 1048576 descriptors, a quarter of which is 262144
    // before the bounds.
    const std::uint64_t descriptors = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? static_cast<std::uint64_t>(limit.rlim_cur)
        : std::uint64_t(1) << 20;
    // Without /proc the descriptors alone decide.
    return derivedMaxIdle(available ? available : std::numeric_limits<std::uint64_t>::max(), descriptors);
}

} // namespace zabros
