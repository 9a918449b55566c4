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
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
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

void WorkerPool::loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_jobs.empty() || m_finishing; });
        if (m_jobs.empty())
            break;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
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
