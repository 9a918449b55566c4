/*
 * Runs attaches on a fixed set of threads and decides which client's request goes next. A posted
 * request waits in its client's deque, or in one shared lane when its login is known, until a
 * worker takes it, its deadline passes, a better placed request pushes it out or the queue is
 * emptied. Workers and the expiry thread share the client map and its counters under one mutex,
 * which is released before a request's callbacks are called. Refused logins reported from outside
 * feed the ranking used both to pick work and to make room.
 */
#include "AttachQueue.h"

#include <algorithm>
#include <tuple>

namespace zabros {

namespace {

/// The lane of logins known to succeed: no address is written so.
const std::string kKnownLane("\x01known");

} // namespace

// A share left at 0 follows from the thread count: 8 threads give 2 for a suspect client and 4 for
// unknown logins. One thread gives 1 for both, as a share of 0 would keep such requests from ever
// starting.
AttachQueue::AttachQueue(Settings settings)
    : m_settings(settings),
      m_suspectShare(settings.suspectShare > 0 ? settings.suspectShare
                                               : std::max<std::size_t>(1, settings.threads / 4)),
      m_unknownShare(settings.unknownShare > 0 ? settings.unknownShare
                                               : std::max<std::size_t>(1, settings.threads / 2))
{
    // Set before the first thread starts, because loop() counts itself out at its end and post()
    // takes 0 to mean that nobody is left to run a request.
    m_runningThreads = m_settings.threads;
    for (std::size_t i = 0; i < m_settings.threads; ++i)
        m_threads.emplace_back([this] { loop(); });
    m_expirer = std::thread([this] { expireLoop(); });
}

AttachQueue::~AttachQueue()
{
    finish(std::chrono::hours(24));
}

// A new refusal renews the time for the whole count: with `forget` at 60 s, refusals at 0 s and 50
// s both count until 110 s.
std::size_t AttachQueue::standing(Client &client, Clock::time_point now)
{
    if (client.refusals > 0 && now - client.lastRefusal >= m_settings.forget)
        client.refusals = 0;
    return client.refusals;
}

// The smallest key wins: a client not served yet (lastStarted is the epoch) goes before one served
// a second ago, and both before one with a refusal. end() can also mean that what is queued must
// wait for a share to free up, not that the queue is empty.
AttachQueue::Clients::iterator AttachQueue::next(Clock::time_point now)
{
    // Logins known to succeed never wait behind any other.
    if (const auto known = m_clients.find(kKnownLane); known != m_clients.end() && !known->second.jobs.empty())
        return known;
    // The other threads stay free for known ones.
    if (m_unknownRunning >= m_unknownShare)
        return m_clients.end();
    auto best = m_clients.end();
    std::tuple<bool, std::size_t, Clock::time_point> bestKey;
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        Client &c = it->second;
        if (c.jobs.empty())
            continue;
        const std::size_t refusals = standing(c, now);
        if (refusals > 0 && c.running >= m_suspectShare)
            continue; // its share of the threads is taken
        const auto key = std::make_tuple(refusals > 0, refusals, c.lastStarted);
        if (best == m_clients.end() || key < bestKey) {
            best = it;
            bestKey = key;
        }
    }
    return best;
}

// May erase `it`, so a caller walking the map has to step past it first. A client whose refusals
// still count is kept, since its entry is their record.
void AttachQueue::tidy(Clients::iterator it, Clock::time_point now)
{
    Client &c = it->second;
    if (c.jobs.empty() && c.running == 0 && standing(c, now) == 0)
        m_clients.erase(it);
}

void AttachQueue::post(const std::string &client, Run run, Refuse refuse, bool known)
{
    const Clock::time_point now = Clock::now();
    Refuse refused; // called once the lock is released
    {
        const MutexLock lock(m_mutex);
        if (m_runningThreads == 0) {
            refused = std::move(refuse);
        } else {
            Client &c = m_clients[known ? kKnownLane : client];
            bool room = true;
            if (m_queued >= m_settings.maxQueued) {
                // Room is made at the expense of the worst standing, never
                // of a client better placed than the one asking.
                auto worst = m_clients.end();
                std::pair<std::size_t, std::size_t> worstRank;
                for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
                    if (it->second.jobs.empty() || it->first == kKnownLane)
                        continue;
                    const std::pair<std::size_t, std::size_t> rank(standing(it->second, now), it->second.jobs.size());
                    if (worst == m_clients.end() || rank > worstRank) {
                        worst = it;
                        worstRank = rank;
                    }
                }
                // The asking request counts itself, so the client already in the worst place can't
                // win: with 3 queued it compares 4 against 3 and is refused. A client with no
                // refusals and 5 queued ranks (0, 6), below (1, 1), and displaces the other's
                // newest request. A known login is refused here just when no unknown request is
                // queued.
                const std::pair<std::size_t, std::size_t> mine(standing(c, now), c.jobs.size() + 1);
                if (worst == m_clients.end() || (!known && mine >= worstRank)) {
                    room = false;
                    refused = std::move(refuse);
                } else {
                    refused = std::move(worst->second.jobs.back().refuse);
                    worst->second.jobs.pop_back();
                    --m_queued;
                }
            }
            if (room) {
                c.jobs.push_back(Queued{std::move(run), std::move(refuse), now + m_settings.wait});
                ++m_queued;
            } else {
                // The lookup above may have created the entry, which would stay behind empty.
                tidy(m_clients.find(known ? kKnownLane : client), now);
            }
        }
    }
    if (refused)
        refused(Drop::Full);
    m_wake.notify_all();
    // The new deadline may be the earliest, so the expiry thread has to work out its wake-up time
    // again.
    m_expiry.notify_one();
}

void AttachQueue::loginRefused(const std::string &client)
{
    const Clock::time_point now = Clock::now();
    const MutexLock lock(m_mutex);
    Client &c = m_clients[client];
    // Through standing(), so that a count old enough to be forgotten restarts at 1.
    c.refusals = standing(c, now) + 1;
    c.lastRefusal = now;
}

void AttachQueue::dropAll()
{
    std::vector<Refuse> dropped;
    {
        const MutexLock lock(m_mutex);
        const Clock::time_point now = Clock::now();
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            for (Queued &q : it->second.jobs)
                dropped.push_back(std::move(q.refuse));
            m_queued -= it->second.jobs.size();
            it->second.jobs.clear();
            auto here = it++;
            tidy(here, now);
        }
    }
    for (Refuse &r : dropped)
        r(Drop::Stopped);
    // An empty queue is what lets waiting workers end once m_finishing is set.
    m_wake.notify_all();
}

std::size_t AttachQueue::queued() const
{
    const MutexLock lock(m_mutex);
    return m_queued;
}

std::size_t AttachQueue::refusals(const std::string &client) const
{
    const MutexLock lock(m_mutex);
    const auto it = m_clients.find(client);
    if (it == m_clients.end() || Clock::now() - it->second.lastRefusal >= m_settings.forget)
        return 0;
    return it->second.refusals;
}

// The expiry thread leaves once m_finishing is set, so a request still queued then runs even past
// its deadline. A later call returns true if the threads were joined, and false at once if they
// were detached.
bool AttachQueue::finish(std::chrono::milliseconds wait)
{
    MutexLock lock(m_mutex);
    if (m_detached)
        return false;
    m_finishing = true;
    m_wake.notify_all();
    m_expiry.notify_all();
    const Clock::time_point until = Clock::now() + wait;
    while (m_runningThreads != 0 && m_ended.wait_until(lock.forWait(), until) == std::cv_status::no_timeout) {
    }
    const bool ended = m_runningThreads == 0;
    // The expiry thread needs the mutex to wake and see m_finishing, so joining it under the lock
    // would hang.
    lock.unlock();
    for (std::thread &t : m_threads) {
        if (ended)
            t.join();
        else
            t.detach();
    }
    m_threads.clear();
    if (m_expirer.joinable()) {
        if (ended)
            m_expirer.join();
        else
            m_expirer.detach();
    }
    if (!ended) {
        const MutexLock again(m_mutex);
        m_detached = true;
    }
    return ended;
}

void AttachQueue::loop()
{
    MutexLock lock(m_mutex);
    for (;;) {
        Clients::iterator it = next(Clock::now());
        while (it == m_clients.end() && !(m_finishing && m_queued == 0)) {
            m_wake.wait(lock.forWait());
            it = next(Clock::now());
        }
        if (it == m_clients.end())
            break;
        Client &c = it->second;
        Run run = std::move(c.jobs.front().run);
        c.jobs.pop_front();
        --m_queued;
        // Above zero, this keeps tidy() from erasing the entry while the lock is released.
        ++c.running;
        c.lastStarted = Clock::now();
        const std::string client = it->first;
        const bool unknown = client != kKnownLane;
        if (unknown)
            ++m_unknownRunning;
        lock.unlock();
        try {
            run();
        } catch (...) {
            // A job answers its own request; nothing of it may end a thread.
        }
        // Frees what the job captured before the lock is taken again, so that none of its
        // destructors run under the mutex.
        run = nullptr;
        lock.lock();
        if (unknown)
            --m_unknownRunning;
        // The map may have changed meanwhile; the client stays while it runs.
        const auto again = m_clients.find(client);
        if (again != m_clients.end()) {
            --again->second.running;
            tidy(again, Clock::now());
        }
        // A client at its share may have a request that can run now.
        m_wake.notify_all();
    }
    --m_runningThreads;
    m_ended.notify_all();
    m_expiry.notify_all();
}

void AttachQueue::expireLoop()
{
    MutexLock lock(m_mutex);
    while (!m_finishing) {
        const Clock::time_point now = Clock::now();
        std::vector<Refuse> expired;
        // Stays at max() when nothing is queued; the thread then waits without a limit until it is
        // notified.
        Clock::time_point soonest = Clock::time_point::max();
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            std::deque<Queued> &jobs = it->second.jobs;
            // Each client's requests wait in the order they came, so their
            // deadlines do too.
            while (!jobs.empty() && jobs.front().deadline <= now) {
                expired.push_back(std::move(jobs.front().refuse));
                jobs.pop_front();
                --m_queued;
            }
            if (!jobs.empty())
                soonest = std::min(soonest, jobs.front().deadline);
            auto here = it++;
            tidy(here, now);
        }
        if (!expired.empty()) {
            lock.unlock();
            for (Refuse &r : expired)
                r(Drop::Expired);
            expired.clear();
            lock.lock();
            // The queue may have changed while the lock was released, so the earliest deadline is
            // worked out afresh.
            continue;
        }
        if (soonest == Clock::time_point::max())
            m_expiry.wait(lock.forWait());
        else
            m_expiry.wait_until(lock.forWait(), soonest);
    }
}

} // namespace zabros
