#include "StatementWatchdog.h"

namespace zabros {

StatementWatchdog::Watch::~Watch()
{
    if (!m_dog)
        return;
    const MutexLock lock(m_dog->m_mutex);
    m_dog->m_entries.erase(m_entry);
}

void StatementWatchdog::Watch::on(isc_db_handle *handle)
{
    const MutexLock lock(m_dog->m_mutex);
    if (handle && handle != m_entry->handle) {
        // Another attachment: its cancels start afresh.
        m_entry->firstCancel = {};
        m_entry->aborted = false;
    }
    m_entry->handle = handle;
    m_dog->check(*m_entry, Clock::now());
}

StatementWatchdog::Reason StatementWatchdog::Watch::reason() const
{
    const MutexLock lock(m_dog->m_mutex);
    return m_entry->reason;
}

bool StatementWatchdog::Watch::cancelled() const
{
    const MutexLock lock(m_dog->m_mutex);
    m_dog->check(*m_entry, Clock::now());
    return m_entry->reason != Reason::None;
}

void StatementWatchdog::Watch::committing()
{
    const MutexLock lock(m_dog->m_mutex);
    m_entry->committing = true;
}

StatementWatchdog::StatementWatchdog(std::chrono::milliseconds period) : m_period(period)
{
    m_thread = std::thread([this] { loop(); });
}

StatementWatchdog::~StatementWatchdog()
{
    {
        const MutexLock lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

StatementWatchdog::Watch StatementWatchdog::watch(Clock::time_point deadline, const std::atomic<bool> *clientGone)
{
    const MutexLock lock(m_mutex);
    m_entries.push_back(Entry{deadline, clientGone});
    auto it = std::prev(m_entries.end());
    check(*it, Clock::now());
    return Watch(*this, it);
}

void StatementWatchdog::stopAll()
{
    {
        const MutexLock lock(m_mutex);
        m_stopping = true;
        const Clock::time_point now = Clock::now();
        for (Entry &e : m_entries)
            check(e, now);
    }
    m_wake.notify_all();
}

void StatementWatchdog::check(Entry &e, Clock::time_point now)
{
    // The first reason stays. A work whose client has gone and whose deadline has also passed is
    // recorded as ClientGone and not counted as a timeout.
    if (e.reason == Reason::None) {
        if (m_stopping)
            e.reason = Reason::Stopping;
        else if (e.clientGone && e.clientGone->load())
            e.reason = Reason::ClientGone;
        else if (now >= e.deadline) {
            e.reason = Reason::Timeout;
            ++m_timeouts;
        }
    }
    if (e.reason != Reason::None && e.handle && *e.handle && !e.aborted) {
        // Under the lock, so that the attachment cannot be given back (and
        // lent to another request) while it is being cancelled. A cancelled
        // attachment is never pooled again. Again at every round: one that
        // lands between two calls is lost.
        if (e.firstCancel == Clock::time_point{})
            e.firstCancel = now;
        ISC_STATUS_ARRAY status;
        // The five seconds run from the first cancel sent to this attachment, not from the
        // deadline. With the default period of 50 ms that is about a hundred raises before the
        // abort.
        if (!e.committing && now - e.firstCancel >= kAbortAfter) {
            // No cancel has stopped it: the call waits for a server that
            // does not answer, or runs where no cancel reaches. Cut.
            fb_cancel_operation(status, e.handle, fb_cancel_abort);
            e.aborted = true;
        } else {
            fb_cancel_operation(status, e.handle, fb_cancel_raise);
        }
    }
}

void StatementWatchdog::abortAll()
{
    const MutexLock lock(m_mutex);
    m_stopping = true;
    for (Entry &e : m_entries) {
        if (e.reason == Reason::None)
            e.reason = Reason::Stopping;
        if (e.handle && *e.handle && !e.aborted) {
            ISC_STATUS_ARRAY status;
            fb_cancel_operation(status, e.handle, fb_cancel_abort);
            e.aborted = true;
        }
    }
}

void StatementWatchdog::loop()
{
    MutexLock lock(m_mutex);
    while (!m_ending) {
        m_wake.wait_for(lock.forWait(), m_period);
        const Clock::time_point now = Clock::now();
        for (Entry &e : m_entries)
            check(e, now);
    }
}

} // namespace zabros
