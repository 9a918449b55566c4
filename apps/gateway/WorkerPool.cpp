#include "WorkerPool.h"

namespace zabros {

WorkerPool::WorkerPool(std::size_t threads)
{
    m_running = threads;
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
        const std::lock_guard<std::mutex> lock(m_mutex);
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
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_awake || m_primeAsked || m_sleeping == 0 || m_finishing || !m_jobs.empty())
            return;
        m_primeAsked = true;
    }
    m_wake.notify_one();
}

std::size_t WorkerPool::queued() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_jobs.size();
}

std::size_t WorkerPool::busy() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_busy;
}

bool WorkerPool::finish(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_detached)
        return false;
    m_finishing = true;
    m_wake.notify_all();
    const bool ended = m_ended.wait_for(lock, wait, [this] { return m_running == 0; });
    lock.unlock();
    for (std::thread &t : m_threads) {
        if (ended)
            t.join();
        else
            t.detach();
    }
    m_threads.clear();
    if (!ended) {
        const std::lock_guard<std::mutex> again(m_mutex);
        m_detached = true;
    }
    return ended;
}

void WorkerPool::stayAwake(std::unique_lock<std::mutex> &lock)
{
    m_awake = true;
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kPrimeSpan;
    // Yielding, not spinning: on a busy machine the threads that read the
    // request get the processor first.
    while (m_queued.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    lock.lock();
    m_awake = false;
}

void WorkerPool::loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_sleeping;
        m_wake.wait(lock, [this] { return !m_jobs.empty() || m_finishing || m_primeAsked; });
        --m_sleeping;
        if (m_primeAsked) {
            m_primeAsked = false;
            if (m_jobs.empty() && !m_finishing)
                stayAwake(lock);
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
