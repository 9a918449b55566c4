#include "AttachmentPool.h"

#include "dataaccess/FbError.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace zabros {

namespace {

// Engine codes that mean the attachment is unusable, not the statement.
constexpr long kLostConnectionCodes[] = {
    isc_network_error, isc_net_read_err, isc_net_write_err, isc_lost_db_connection,
    isc_shutdown,      isc_att_shutdown, isc_conn_lost,
};

void destroyQuietly(std::unique_ptr<FbAttachment> attachment)
{
    // The destructor detaches; a connection already gone only fails to.
    attachment.reset();
}

} // namespace

AttachmentPool::Lease::Lease(AttachmentPool &pool, std::string key, const Digest &digest,
                             std::unique_ptr<FbAttachment> attachment, Clock::time_point opened, bool reused)
    : m_pool(&pool), m_key(std::move(key)), m_digest(digest), m_attachment(std::move(attachment)),
      m_opened(opened), m_reused(reused)
{
}

AttachmentPool::Lease::Lease(Lease &&other) noexcept
    : m_pool(other.m_pool), m_key(std::move(other.m_key)), m_digest(other.m_digest),
      m_attachment(std::move(other.m_attachment)), m_opened(other.m_opened), m_reused(other.m_reused),
      m_discarded(other.m_discarded), m_returning(other.m_returning)
{
    other.m_pool = nullptr;
}

void AttachmentPool::Lease::returning()
{
    if (!m_pool || m_returning)
        return;
    m_returning = true;
    const std::lock_guard<std::mutex> lock(m_pool->m_mutex);
    ++m_pool->m_returning[returningKeyOf(m_key, m_digest)].leases;
}

AttachmentPool::Lease::~Lease()
{
    if (!m_pool)
        return;
    if (m_attachment) {
        if (m_discarded) {
            // Detaching a lost or cancelled attachment can only fail or hang:
            // forget it; the server drops it with the connection.
            m_attachment->abandon();
            m_attachment.reset();
        } else {
            try {
                m_pool->giveBack(m_key, m_digest, std::move(m_attachment), m_opened);
            } catch (...) {
                // Pooling is an optimisation: losing the attachment only costs a new attach.
            }
        }
    }
    m_pool->leaseEnded(m_returning ? returningKeyOf(m_key, m_digest) : std::string());
}

std::string AttachmentPool::returningKeyOf(const std::string &key, const Digest &digest)
{
    std::string out = key;
    out += '\x1f';
    out.append(reinterpret_cast<const char *>(digest.data()), digest.size());
    return out;
}

void AttachmentPool::leaseEnded(const std::string &returningKey)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        --m_leased;
        if (returningKey.empty())
            return;
        const auto it = m_returning.find(returningKey);
        if (it != m_returning.end() && --it->second.leases == 0 && it->second.waiting == 0)
            m_returning.erase(it);
    }
    // Given back (or discarded) by now: whoever waits takes it or attaches.
    m_returned.notify_all();
}

bool AttachmentPool::returning(const std::string &databaseName, const std::string &user,
                               const std::string &password) const
{
    if (user.empty() || password.empty())
        return false;
    const std::string key = returningKeyOf(keyOf(databaseName, user), digestOf(password));
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_returning.find(key);
    return it != m_returning.end() && it->second.leases > it->second.waiting;
}

AttachmentPool::AttachmentPool(std::chrono::seconds idleTimeout, std::size_t maxIdle, std::chrono::seconds lifetime)
    : m_idleTimeout(idleTimeout), m_maxIdle(maxIdle), m_lifetime(lifetime)
{
    if (RAND_bytes(m_salt.data(), static_cast<int>(m_salt.size())) != 1)
        throw Error("No random source for the attachment pool");
    m_sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!m_sha256)
        throw Error("No SHA-256 for the attachment pool");
    m_reaper = std::thread([this] { reaperLoop(); });
}

AttachmentPool::~AttachmentPool()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_returned.notify_all();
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
    OPENSSL_cleanse(salted.data(), salted.size());
    if (!ok || length != d.size())
        throw Error("Password digest failed");
    return d;
}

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
    {
        const std::string returningKey = wait.count() > 0 ? returningKeyOf(key, digest) : std::string();
        std::unique_lock<std::mutex> lock(m_mutex);
        const Clock::time_point until = Clock::now() + wait;
        bool waiting = false;
        for (;;) {
            retired = takeMatching(key, digest, taken, opened) || retired;
            if (taken || m_stopping || Clock::now() >= until)
                break;
            // Only for one opened with this password that no other request
            // waits for already.
            const auto r = m_returning.find(returningKey);
            if (r == m_returning.end() || r->second.leases <= r->second.waiting - (waiting ? 1 : 0))
                break;
            if (!waiting) {
                ++r->second.waiting;
                waiting = true;
            }
            m_returned.wait_until(lock, until);
        }
        if (waiting) {
            const auto r = m_returning.find(returningKey);
            if (r != m_returning.end() && --r->second.waiting == 0 && r->second.leases == 0)
                m_returning.erase(r);
        }
        if (taken)
            ++m_leased;
    }
    if (retired)
        m_wake.notify_all();
    if (!taken)
        return std::nullopt;
    return Lease(*this, std::move(key), digest, std::move(taken), opened, true);
}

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
            m_retired.push_back(std::move(i->attachment));
            retired = true;
            i = list.erase(i);
            --m_idleCount;
        } else {
            ++i;
        }
    }
    // Newest first: the one most likely still warm on the server.
    for (auto i = list.rbegin(); i != list.rend(); ++i) {
        if (CRYPTO_memcmp(i->digest.data(), digest.data(), digest.size()) == 0) {
            taken = std::move(i->attachment);
            opened = i->opened;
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
    auto attachment = std::make_unique<FbAttachment>(FbAttachment::attach(connectionString, user, password));
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_attachCount;
        ++m_leased;
    }
    return Lease(*this, keyOf(databaseName, user), digest, std::move(attachment), opened, false);
}

void AttachmentPool::giveBack(const std::string &key, const Digest &digest,
                              std::unique_ptr<FbAttachment> attachment, Clock::time_point opened)
{
    std::unique_ptr<FbAttachment> evicted;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || m_maxIdle == 0 || Clock::now() - opened >= m_lifetime || opened <= m_retiredUpTo) {
            evicted = std::move(attachment);
        } else {
            if (m_idleCount >= m_maxIdle) {
                // Full: make room by closing the attachment idle the longest.
                auto oldestList = m_idle.end();
                std::size_t oldestIndex = 0;
                for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
                    for (std::size_t i = 0; i < it->second.size(); ++i) {
                        if (oldestList == m_idle.end() || it->second[i].since < oldestList->second[oldestIndex].since) {
                            oldestList = it;
                            oldestIndex = i;
                        }
                    }
                }
                if (oldestList != m_idle.end()) {
                    evicted = std::move(oldestList->second[oldestIndex].attachment);
                    oldestList->second.erase(oldestList->second.begin() + static_cast<std::ptrdiff_t>(oldestIndex));
                    if (oldestList->second.empty())
                        m_idle.erase(oldestList);
                    --m_idleCount;
                }
            }
            m_idle[key].push_back(Idle{std::move(attachment), digest, Clock::now(), opened});
            ++m_idleCount;
        }
    }
    destroyQuietly(std::move(evicted)); // detached outside the lock
}

void AttachmentPool::closeIdle(Clock::time_point now)
{
    std::vector<std::unique_ptr<FbAttachment>> closing;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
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
    }
    for (auto &a : closing)
        destroyQuietly(std::move(a));
}

void AttachmentPool::retireAll()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_retiredUpTo = Clock::now();
        for (auto &[key, list] : m_idle)
            for (Idle &idle : list)
                m_retired.push_back(std::move(idle.attachment));
        m_idle.clear();
        m_idleCount = 0;
    }
    // Detached by the reaper: the caller (the signal's thread) never waits for a server.
    m_wake.notify_all();
}

void AttachmentPool::closeAll()
{
    std::map<std::string, std::vector<Idle>> closing;
    std::vector<std::unique_ptr<FbAttachment>> retired;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        closing.swap(m_idle);
        retired.swap(m_retired);
        m_idleCount = 0;
    }
    closing.clear();
    retired.clear();
}

std::size_t AttachmentPool::idleCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_idleCount;
}

std::size_t AttachmentPool::openCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_idleCount + m_leased;
}

std::size_t AttachmentPool::attachCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_attachCount;
}

bool AttachmentPool::connectionLost(const FbError &e)
{
    return std::find(std::begin(kLostConnectionCodes), std::end(kLostConnectionCodes), e.gdsCode()) !=
           std::end(kLostConnectionCodes);
}

void AttachmentPool::reaperLoop()
{
    const auto period = std::clamp<std::chrono::seconds>(std::min(m_idleTimeout, m_lifetime) / 2, std::chrono::seconds(1),
                                                         std::chrono::seconds(30));
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, period);
        if (m_stopping)
            break;
        std::vector<std::unique_ptr<FbAttachment>> retired;
        retired.swap(m_retired);
        lock.unlock();
        for (auto &a : retired)
            destroyQuietly(std::move(a));
        closeIdle(Clock::now());
        lock.lock();
    }
}

} // namespace zabros
