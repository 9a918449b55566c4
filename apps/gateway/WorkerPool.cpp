#include "WorkerPool.h"

namespace zabros {

WorkerPool::WorkerPool(std::size_t threads)
{
    m_running = threads; // before any thread runs (constructors are not analysed)
    for (std::size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool()
{
    finish(std::chrono::hours(24));
}

void WorkerPool::post(std::function<void()> job)
{
    bool wake = false;
    {
        const MutexLock lock(m_mutex);
        m_jobs.push_back(std::move(job));
        m_queued.store(m_jobs.size(), std::memory_order_release);
        // A thread that is awake, or waking for a prime, takes the job
        // without a wake-up of its own; it checks the queue under the lock
        // before it sleeps again, so none is lost.
        wake = !(m_awake || m_primeAsked) || m_jobs.size() > 1;
    }
    if (wake)
        m_wake.notify_one();
}

void WorkerPool::prime()
{
    {
        const MutexLock lock(m_mutex);
        if (m_awake || m_primeAsked || m_sleeping == 0 || m_finishing || !m_jobs.empty())
            return;
        m_primeAsked = true;
    }
    m_wake.notify_one();
}

std::size_t WorkerPool::queued() const
{
    const MutexLock lock(m_mutex);
    return m_jobs.size();
}

std::size_t WorkerPool::busy() const
{
    const MutexLock lock(m_mutex);
    return m_busy;
}

bool WorkerPool::finish(std::chrono::milliseconds wait)
{
    MutexLock lock(m_mutex);
    if (m_detached)
        return false;
    m_finishing = true;
    m_wake.notify_all();
    const auto until = std::chrono::steady_clock::now() + wait;
    while (m_running != 0 && m_ended.wait_until(lock.forWait(), until) == std::cv_status::no_timeout) {
    }
    const bool ended = m_running == 0;
    lock.unlock();
    for (std::thread &t : m_threads) {
        if (ended)
            t.join();
        else
            t.detach();
    }
    m_threads.clear();
    if (!ended) {
        const MutexLock again(m_mutex);
        m_detached = true;
    }
    return ended;
}

void WorkerPool::stayAwake()
{
    m_awake = true;
    m_mutex.unlock();
    const auto until = std::chrono::steady_clock::now() + kPrimeSpan;
    // Yielding, not spinning: on a busy machine the threads that read the
    // request get the processor first.
    while (m_queued.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    m_mutex.lock();
    m_awake = false;
}

void WorkerPool::loop()
{
    MutexLock lock(m_mutex);
    for (;;) {
        ++m_sleeping;
        while (m_jobs.empty() && !m_finishing && !m_primeAsked)
            m_wake.wait(lock.forWait());
        --m_sleeping;
        if (m_primeAsked) {
            m_primeAsked = false;
            if (m_jobs.empty() && !m_finishing)
                stayAwake();
        }
        if (m_jobs.empty()) {
            if (m_finishing)
                break;
            continue;
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_queued.store(m_jobs.size(), std::memory_order_release);
        ++m_busy;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job answers its own request; nothing of it may end a worker.
        }
        job = nullptr;
        lock.lock();
        --m_busy;
    }
    --m_running;
    m_ended.notify_all();
}

} // namespace zabros
