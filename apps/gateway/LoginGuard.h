#pragma once

#include "ThreadSafety.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace zabros {

/// The gateway's own limits on failing logins, kept before Firebird sees
/// them. Every login reaches Firebird from the gateway's one address, and
/// Firebird makes a failing login from an address (or of a user name) wait
/// 8 seconds once 4 have failed with less than 8 seconds between them, and
/// holds the gateway's attach threads meanwhile; a flood of wrong passwords
/// would stall everybody's logins. So:
/// - credentials that attached since the start are known: never limited,
///   and taken before any other login waiting to attach;
/// - of the others, a login is refused at the gateway, without reaching
///   Firebird, when its user name (per database) or its client address has
///   failed too often lately, or has failed at all while failures in total
///   are at the point where Firebird would start its delay.
/// Safe from any thread.
class LoginGuard
{
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        /// Failures in a row of one user name (each within `window` of the
        /// one before) after which its logins are refused until `window`
        /// has passed since the last: as Firebird counts them, one under
        /// the 4 at which it starts its delay, so that it never does, and a
        /// user whose password has just changed waits seconds, not minutes.
        unsigned perName = 3;
        /// The same for one client address: higher, as a shop behind one
        /// NAT shares one.
        unsigned perAddress = 10;
        /// The same in total (Firebird counts the gateway's one address),
        /// for logins whose name or address failed lately.
        unsigned total = 3;
        /// Firebird's own: a failure counts with the one before when it
        /// comes within 8 seconds of it. A success clears the count of its
        /// name, of its address and the total, as it clears Firebird's.
        std::chrono::seconds window{8};
        /// Known credentials remembered, the oldest forgotten first.
        std::size_t known = 10000;
    };

    enum class Verdict {
        Known,         ///< attached before: goes first, never limited
        Try,           ///< to Firebird
        RefuseName,    ///< its user name failed too often lately
        RefuseAddress, ///< its client address did
        RefuseTotal,   ///< failures in total are at Firebird's threshold, and its name or address failed
    };

    LoginGuard() : LoginGuard(Limits{}) {}
    explicit LoginGuard(Limits limits);

    Verdict check(const std::string &db, const std::string &user, const std::string &password,
                  const std::string &address);
    /// The credentials attached: known from now on.
    void succeeded(const std::string &db, const std::string &user, const std::string &password,
                   const std::string &address);
    /// Firebird refused the login.
    void failed(const std::string &db, const std::string &user, const std::string &password,
                const std::string &address);

    /// Seconds until a refused login may be tried again, for Retry-After.
    static long retryAfter(const Limits &limits);
    const Limits &limits() const { return m_limits; }

private:
    using Digest = std::array<unsigned char, 32>;
    struct Run {
        unsigned count = 0;
        Clock::time_point last{};
    };

    Digest digestOf(const std::string &db, const std::string &user, const std::string &password) const;
    static void fail(Run &run, Clock::time_point now, std::chrono::seconds window);
    static bool blocked(const Run &run, unsigned limit, Clock::time_point now, std::chrono::seconds window);
    /// Under the lock: forgets runs that have ended.
    void tidy(Clock::time_point now) REQUIRES(m_mutex);

    const Limits m_limits;
    std::array<unsigned char, 16> m_salt{};

    Mutex m_mutex;
    std::set<Digest> m_known GUARDED_BY(m_mutex);
    std::map<std::size_t, Digest> m_knownOrder GUARDED_BY(m_mutex);
    std::map<Digest, std::size_t> m_knownAt GUARDED_BY(m_mutex);
    std::size_t m_knownNext GUARDED_BY(m_mutex) = 0;
    std::map<std::string, Run> m_names GUARDED_BY(m_mutex);
    std::map<std::string, Run> m_addresses GUARDED_BY(m_mutex);
    Run m_total GUARDED_BY(m_mutex);
    Clock::time_point m_tidied GUARDED_BY(m_mutex){};
};

} // namespace zabros
