#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "ThreadSafety.h"

namespace zabros {

/// Threads that run the gateway's database work, apart from the threads of
/// the network I/O: a job waits in the queue only for a free thread.
class WorkerPool
{
public:
    /// How long a primed thread stays awake for the job it was primed for.
    static constexpr std::chrono::microseconds kPrimeSpan{1000};

    explicit WorkerPool(std::size_t threads);
    /// Runs what is queued, then joins (see finish()).
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    void post(std::function<void()> job);
    /// A job is on its way (a request is being read): one sleeping thread
    /// wakes now and stays awake for kPrimeSpan, so that the job finds it
    /// running instead of paying for its wake-up. Never more than one thread
    /// is kept awake so; does nothing when all are busy or one is awake.
    void prime();
    std::size_t queued() const;
    std::size_t busy() const;

    /// No more jobs; the threads end once the queue is empty. True when they
    /// all ended within `wait`; otherwise they are left to the process's exit.
    bool finish(std::chrono::milliseconds wait);

private:
    void loop() EXCLUDES(m_mutex);
    /// Called with the lock held by the primed thread: waits, lock released,
    /// for a job or the end of kPrimeSpan, and takes the lock again.
    void stayAwake() REQUIRES(m_mutex);

    mutable Mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_ended;
    std::deque<std::function<void()>> m_jobs GUARDED_BY(m_mutex);
    /// Made by the constructor, ended by finish().
    std::vector<std::thread> m_threads;
    std::size_t m_running GUARDED_BY(m_mutex) = 0;
    std::size_t m_busy GUARDED_BY(m_mutex) = 0;
    std::size_t m_sleeping GUARDED_BY(m_mutex) = 0;
    /// A prime() whose thread has not yet woken.
    bool m_primeAsked GUARDED_BY(m_mutex) = false;
    /// A thread is awake and looking at m_queued: post() need not wake one.
    bool m_awake GUARDED_BY(m_mutex) = false;
    /// m_jobs.size(), for the primed thread that waits without the lock.
    std::atomic<std::size_t> m_queued{0};
    bool m_finishing GUARDED_BY(m_mutex) = false;
    bool m_detached GUARDED_BY(m_mutex) = false;
};

} // namespace zabros
