#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ThreadSafety.h"

namespace zabros {

/// The threads that attach for requests that found no pooled attachment,
/// and the queue in front of them, fair between clients:
/// - the queue is bounded; when it is full, the newest request of the
///   client in the worst standing (most refused logins, then most queued)
///   is refused, and a request of that client itself finds no room;
/// - a request waits at most `wait` for a thread, then it is refused;
/// - a free thread takes the request of the client in the best standing:
///   one without refused logins before one with, fewer refused logins
///   before more, and among equals the one served longest ago;
/// - a client whose logins were refused runs at most `suspectShare`
///   attaches at once, so the others always find a thread free; its
///   refusals are forgotten once it has had none for `forget`.
/// - logins not known (none attached with those credentials since the
///   start) run at most `unknownShare` attaches at once, whatever their
///   clients, so that known ones always find a thread free: a flood whose
///   every attempt is a new name from a new address, which no count of
///   refusals tells apart, holds no more than that share.
/// Firebird answers a wrong password slowly (and from one address, every
/// few, after seconds): this keeps such a flood from stalling the logins
/// of everybody else.
class AttachQueue
{
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        std::size_t threads = 8;
        std::size_t maxQueued = 256;
        std::chrono::milliseconds wait{10000};
        /// Attaches at once for a client with refused logins; 0: threads / 4, at least 1.
        std::size_t suspectShare = 0;
        std::chrono::milliseconds forget{60000};
        /// Attaches at once of logins not known; 0: threads / 2, at least 1.
        std::size_t unknownShare = 0;
    };

    /// Why a queued request did not run.
    enum class Drop {
        Full,    ///< no room in the queue (it, or a newer request, took its place)
        Expired, ///< waited `wait` without a thread
        Stopped, ///< the queue was emptied by dropAll()
    };

    using Run = std::function<void()>;
    /// Answers the request that will not run; called once, without a lock
    /// held, on the thread that posted or on the queue's own.
    using Refuse = std::function<void(Drop)>;

    explicit AttachQueue(Settings settings);
    /// Runs what is queued, then joins (see finish()).
    ~AttachQueue();
    AttachQueue(const AttachQueue &) = delete;
    AttachQueue &operator=(const AttachQueue &) = delete;

    /// Queues `run` for `client`; exactly one of `run` and `refuse` is called.
    /// A `known` login (one that attached before) goes before every other
    /// and takes the place of the worst placed one when the queue is full.
    void post(const std::string &client, Run run, Refuse refuse, bool known = false);
    /// An attach for `client` was refused as a login: it goes behind the others.
    void loginRefused(const std::string &client);

    /// Refuses every request still queued (the server stops); those running go on.
    void dropAll();

    std::size_t queued() const;
    /// Refused logins counted for `client` now (0 once forgotten).
    std::size_t refusals(const std::string &client) const;

    /// No more requests; what is queued still runs. True when the threads
    /// ended within `wait`; otherwise they are left to the process's exit.
    bool finish(std::chrono::milliseconds wait);

private:
    struct Queued {
        Run run;
        Refuse refuse;
        Clock::time_point deadline;
    };
    struct Client {
        std::deque<Queued> jobs;
        std::size_t running = 0;
        std::size_t refusals = 0;
        Clock::time_point lastRefusal{};
        /// When a thread last took one of its requests; never: the epoch.
        Clock::time_point lastStarted{};
    };
    using Clients = std::map<std::string, Client>;

    /// The client's refused logins, forgetting old ones.
    std::size_t standing(Client &client, Clock::time_point now) REQUIRES(m_mutex);
    /// The client whose request runs next, or end().
    Clients::iterator next(Clock::time_point now) REQUIRES(m_mutex);
    /// Drops clients with nothing queued, running or counted.
    void tidy(Clients::iterator it, Clock::time_point now) REQUIRES(m_mutex);
    void loop() EXCLUDES(m_mutex);
    void expireLoop() EXCLUDES(m_mutex);

    const Settings m_settings;
    const std::size_t m_suspectShare;
    const std::size_t m_unknownShare;

    mutable Mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_expiry;
    std::condition_variable m_ended;
    /// With their Client entries, also through iterators, only under the lock.
    Clients m_clients GUARDED_BY(m_mutex);
    std::size_t m_queued GUARDED_BY(m_mutex) = 0;
    std::size_t m_runningThreads GUARDED_BY(m_mutex) = 0;
    /// Attaches running of logins not known (of clients other than the known lane).
    std::size_t m_unknownRunning GUARDED_BY(m_mutex) = 0;
    bool m_finishing GUARDED_BY(m_mutex) = false;
    bool m_detached GUARDED_BY(m_mutex) = false;
    /// Made by the constructor, ended by finish().
    std::vector<std::thread> m_threads;
    std::thread m_expirer;
};

} // namespace zabros
