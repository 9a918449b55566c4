#pragma once

#include <ibase.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <thread>

#include "ThreadSafety.h"

namespace zabros {

/// Cancels the database work of a request (fb_cancel_operation, which
/// Firebird 3 offers in place of a statement timeout) when its deadline
/// passes, when its client has gone, or when the server stops. The engine
/// drops a cancel that finds no call running (between two statements of a
/// batch, say), so the cancel is sent again every period for as long as the
/// work stays on its attachment; the work itself asks cancelled() before
/// each step. A work still on its attachment kAbortAfter past its first
/// cancel (a server gone silent, a call no cancel reaches) has its
/// attachment cancelled with abort, which closes the connection and ends
/// the call, unless it is committing: a cut commit's outcome is unknown.
class StatementWatchdog
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Reason { None, Timeout, ClientGone, Stopping };

private:
    struct Entry {
        Clock::time_point deadline;
        const std::atomic<bool> *clientGone;
        isc_db_handle *handle = nullptr;
        Reason reason = Reason::None;
        /// When the first cancel went to the attachment; the epoch: none yet.
        Clock::time_point firstCancel{};
        bool committing = false;
        bool aborted = false;
    };

public:
    /// One request's work while it runs; unregisters when it ends.
    class Watch
    {
    public:
        Watch(Watch &&other) noexcept : m_dog(other.m_dog), m_entry(other.m_entry) { other.m_dog = nullptr; }
        Watch(const Watch &) = delete;
        Watch &operator=(const Watch &) = delete;
        Watch &operator=(Watch &&) = delete;
        ~Watch();

        /// The attachment the work now runs on (nullptr: none, e.g. while attaching).
        void on(isc_db_handle *handle);
        /// Why the work was cancelled, or None.
        Reason reason() const;
        /// Cancelled, or due to be: the work should not start anything more.
        bool cancelled() const;
        /// The work commits what its answer will report: its connection is
        /// never cut from now on.
        void committing();

    private:
        friend class StatementWatchdog;
        Watch(StatementWatchdog &dog, std::list<Entry>::iterator entry) : m_dog(&dog), m_entry(entry) {}
        StatementWatchdog *m_dog;
        std::list<Entry>::iterator m_entry;
    };

    /// How long cancels may go unheeded before the attachment is cut.
    static constexpr std::chrono::seconds kAbortAfter{5};

    explicit StatementWatchdog(std::chrono::milliseconds period = std::chrono::milliseconds(50));
    ~StatementWatchdog();
    StatementWatchdog(const StatementWatchdog &) = delete;
    StatementWatchdog &operator=(const StatementWatchdog &) = delete;

    Watch watch(Clock::time_point deadline, const std::atomic<bool> *clientGone);
    /// Cancels every work now and any that starts from now on.
    void stopAll();
    /// The last resort before the process exits with work still running:
    /// cancels every watched attachment with abort, which closes its
    /// connection, so that the server ends the work and rolls it back.
    void abortAll();
    /// Works cancelled so far for their deadline.
    long long timeouts() const { return m_timeouts; }

private:
    void loop() EXCLUDES(m_mutex);
    /// Under the lock, which keeps the entry's attachment lent while it is
    /// cancelled.
    void check(Entry &e, Clock::time_point now) REQUIRES(m_mutex);

    const std::chrono::milliseconds m_period;
    mutable Mutex m_mutex;
    std::condition_variable m_wake;
    /// A Watch's entry, also through its iterator, only under the lock.
    std::list<Entry> m_entries GUARDED_BY(m_mutex);
    bool m_stopping GUARDED_BY(m_mutex) = false;
    bool m_ending GUARDED_BY(m_mutex) = false;
    std::atomic<long long> m_timeouts{0};
    std::thread m_thread;
};

} // namespace zabros
