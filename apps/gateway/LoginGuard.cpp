/*
 * Decides from recent failures whether a login may go on to Firebird. check() gives the verdict
 * before an attach and counts nothing itself; succeeded() and failed() report how the attach
 * ended, and the known credentials and the runs of failures per name, per address and in total
 * follow from those reports. Credentials are compared as salted digests, computed before the mutex
 * is taken. The clock is a steady one, so setting the system's time moves no window.
 */
#include "LoginGuard.h"

#include "platform/Error.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace zabros {

namespace {

// The newline keeps database and user apart: "shop" with "bob" or "Bob" gives "shop\nBOB", so both
// spellings share one run of failures. Only ASCII letters are folded, whatever the locale.
std::string nameKey(const std::string &db, const std::string &user)
{
    // Firebird's user names are not case-sensitive unless quoted.
    std::string key = db + '\n';
    for (char c : user)
        key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return key;
}

} // namespace

LoginGuard::LoginGuard(Limits limits) : m_limits(limits)
{
    // RAND_bytes() returns 1 on success alone; otherwise the constructor throws, so no guard runs
    // with its salt unfilled.
    if (RAND_bytes(m_salt.data(), static_cast<int>(m_salt.size())) != 1)
        throw Error("No random source for the login guard");
}

LoginGuard::Digest LoginGuard::digestOf(const std::string &db, const std::string &user,
                                        const std::string &password) const
{
    // Keyed by a salt of this run: what is kept in memory says nothing of
    // the password outside it.
    Digest d{};
    unsigned int size = 0;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, m_salt.data(), m_salt.size());
    for (const std::string *part : {&db, &user, &password}) {
        // The length goes in before each part, so that "ab" then "c" differs from "a" then "bc",
        // whose bytes alone would be the same.
        const std::size_t n = part->size();
        EVP_DigestUpdate(ctx, &n, sizeof n);
        EVP_DigestUpdate(ctx, part->data(), n);
    }
    EVP_DigestFinal_ex(ctx, d.data(), &size);
    EVP_MD_CTX_free(ctx);
    return d;
}

void LoginGuard::fail(Run &run, Clock::time_point now, std::chrono::seconds window)
{
    // Only the gap to the previous failure counts, not the age of the first. With 8 seconds,
    // failures at 0, 7 and 14 make a run of 3; the next at 22 comes a full window later and starts
    // again at 1.
    if (run.count > 0 && now - run.last >= window)
        run.count = 0;
    ++run.count;
    run.last = now;
}

bool LoginGuard::blocked(const Run &run, unsigned limit, Clock::time_point now, std::chrono::seconds window)
{
    // A limit of 0 switches the check off. With a limit of 3 and a last failure at 14 seconds,
    // logins are blocked until 22; a refusal by check() adds no failure and so does not prolong
    // that.
    return limit > 0 && run.count >= limit && now - run.last < window;
}

void LoginGuard::tidy(Clock::time_point now)
{
    // The sweep walks both maps, so it runs at most once per window. Ended runs left between
    // sweeps change no verdict, as their age is tested wherever they are used.
    if (now - m_tidied < m_limits.window)
        return;
    m_tidied = now;
    for (auto *runs : {&m_names, &m_addresses})
        for (auto it = runs->begin(); it != runs->end();)
            it = now - it->second.last >= m_limits.window ? runs->erase(it) : std::next(it);
}

LoginGuard::Verdict LoginGuard::check(const std::string &db, const std::string &user, const std::string &password,
                                      const std::string &address)
{
    const Digest d = digestOf(db, user, password);
    const Clock::time_point now = Clock::now();
    const MutexLock lock(m_mutex);
    // This comes before every limit, so failures piled up by others on the same name or address do
    // not shut out credentials that have attached.
    if (m_known.count(d))
        return Verdict::Known;
    tidy(now);
    const auto name = m_names.find(nameKey(db, user));
    const auto from = m_addresses.find(address);
    // Recent failure is worked out apart from blocked(), as the total rule below needs it at any
    // count: with a total of 3, a name that failed once is refused, while a fresh name from a
    // fresh address goes on.
    const bool nameFailed = name != m_names.end() && now - name->second.last < m_limits.window;
    const bool addressFailed = from != m_addresses.end() && now - from->second.last < m_limits.window;
    if (nameFailed && blocked(name->second, m_limits.perName, now, m_limits.window))
        return Verdict::RefuseName;
    if (addressFailed && blocked(from->second, m_limits.perAddress, now, m_limits.window))
        return Verdict::RefuseAddress;
    // At the total, only a login whose name and address have not failed
    // lately still goes: a user's first login is not refused for the
    // failures of others.
    if ((nameFailed || addressFailed) && blocked(m_total, m_limits.total, now, m_limits.window))
        return Verdict::RefuseTotal;
    return Verdict::Try;
}

void LoginGuard::succeeded(const std::string &db, const std::string &user, const std::string &password,
                           const std::string &address)
{
    const Digest d = digestOf(db, user, password);
    const MutexLock lock(m_mutex);
    // Firebird forgets the failures of the name and of the address that
    // logged in; so does the gateway, and its total with them.
    m_names.erase(nameKey(db, user));
    m_addresses.erase(address);
    m_total = Run{};
    // Credentials already known keep their old number, so the order is that of learning, not of
    // last use.
    if (m_known.count(d))
        return;
    // The lowest number is the oldest. Its digest must leave all three containers, m_knownOrder
    // last, as the other two are erased by the digest it holds. The test for an empty order keeps
    // begin() usable when the limit is 0.
    if (m_known.size() >= m_limits.known && !m_knownOrder.empty()) {
        const auto oldest = m_knownOrder.begin();
        m_known.erase(oldest->second);
        m_knownAt.erase(oldest->second);
        m_knownOrder.erase(oldest);
    }
    m_known.insert(d);
    m_knownOrder.emplace(m_knownNext, d);
    m_knownAt.emplace(d, m_knownNext);
    ++m_knownNext;
}

void LoginGuard::failed(const std::string &db, const std::string &user, const std::string &password,
                        const std::string &address)
{
    const Digest d = digestOf(db, user, password);
    const Clock::time_point now = Clock::now();
    const MutexLock lock(m_mutex);
    // Known no more: its password has changed.
    if (const auto at = m_knownAt.find(d); at != m_knownAt.end()) {
        // The number is read through `at`, so this erase must precede the one that ends that
        // iterator.
        m_knownOrder.erase(at->second);
        m_knownAt.erase(at);
        m_known.erase(d);
    }
    // A name or address seen for the first time gets an empty run from operator[], which fail()
    // raises to 1.
    fail(m_names[nameKey(db, user)], now, m_limits.window);
    fail(m_addresses[address], now, m_limits.window);
    fail(m_total, now, m_limits.window);
}

long LoginGuard::retryAfter(const Limits &limits)
{
    // The whole window, not what is left of it: 5 seconds after the last failure the run has 3 to
    // go, yet 8 is given.
    return static_cast<long>(limits.window.count());
}

} // namespace zabros
