#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zabros {

/// Threads that run the gateway's database work, apart from the threads of
/// the network I/O: a job waits in the queue only for a free thread.
class WorkerPool
{
public:
    explicit WorkerPool(std::size_t threads);
    /// Runs what is queued, then joins (see finish()).
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    void post(std::function<void()> job);
    std::size_t queued() const;
    std::size_t busy() const;

    /// No more jobs; the threads end once the queue is empty. True when they
    /// all ended within `wait`; otherwise they are left to the process's exit.
    bool finish(std::chrono::milliseconds wait);

private:
    void loop();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_ended;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::size_t m_running = 0;
    std::size_t m_busy = 0;
    bool m_finishing = false;
    bool m_detached = false;
};

} // namespace zabros
