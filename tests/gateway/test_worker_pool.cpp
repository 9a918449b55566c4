#include "WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zabros::test {

namespace {

using namespace std::chrono;

/// Counts the jobs that ran and lets a test wait for a number of them.
class Ran
{
public:
    void one()
    {
        // Told under the lock: a test that has seen the count may end, and
        // destroy this, as soon as the lock is free.
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    bool reaches(int count, milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, wait, [&] { return m_count >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

} // namespace

TEST(WorkerPool, APrimedThreadTakesTheJobAndNoneIsLost)
{
    // The job comes at once, while the primed thread is awake, just as it
    // gives up, and long after; and two jobs for one prime.
    const struct {
        const char *what;
        microseconds delay;
        int jobs;
    } cases[] = {
        {"at once", microseconds(0), 1},
        {"while awake", WorkerPool::kPrimeSpan / 4, 1},
        {"as it gives up", WorkerPool::kPrimeSpan, 1},
        {"long after", WorkerPool::kPrimeSpan * 3, 1},
        {"two for one prime", WorkerPool::kPrimeSpan / 4, 2},
    };
    for (const auto &c : cases) {
        WorkerPool pool(3);
        Ran ran;
        constexpr int kRounds = 200;
        for (int i = 0; i < kRounds; ++i) {
            pool.prime();
            std::this_thread::sleep_for(c.delay);
            for (int j = 0; j < c.jobs; ++j)
                pool.post([&] { ran.one(); });
        }
        EXPECT_TRUE(ran.reaches(kRounds * c.jobs, seconds(10))) << c.what;
        EXPECT_TRUE(pool.finish(seconds(5))) << c.what;
    }
}

TEST(WorkerPool, PrimesFromManyThreadsWhileJobsRun)
{
    WorkerPool pool(4);
    Ran ran;
    constexpr int kPerThread = 500;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                pool.prime();
                pool.post([&] {
                    std::this_thread::sleep_for(microseconds(20));
                    ran.one();
                });
            }
        });
    for (std::thread &t : posters)
        t.join();
    EXPECT_TRUE(ran.reaches(4 * kPerThread, seconds(20)));
    EXPECT_EQ(pool.queued(), 0u);
}

TEST(WorkerPool, APrimeWithNoJobDoesNotHoldTheEnd)
{
    WorkerPool pool(2);
    pool.prime();
    const auto start = steady_clock::now();
    // Held, it would take the whole minute.
    EXPECT_TRUE(pool.finish(seconds(60)));
    EXPECT_LT(steady_clock::now() - start, seconds(30));
}

} // namespace zabros::test
