#pragma once

// Clang's thread-safety analysis (-Wthread-safety): the locks of the gateway
// say what they guard in the code, and the thread-safety build (CMake
// preset "thread-safety") refuses code that touches a guarded member
// without its lock. Other compilers see plain std::mutex and lock guards.

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ZABROS_TSA(x) __attribute__((x))
#else
#define ZABROS_TSA(x)
#endif

#define CAPABILITY(x) ZABROS_TSA(capability(x))
#define SCOPED_CAPABILITY ZABROS_TSA(scoped_lockable)
#define GUARDED_BY(x) ZABROS_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) ZABROS_TSA(pt_guarded_by(x))
#define REQUIRES(...) ZABROS_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ZABROS_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZABROS_TSA(release_capability(__VA_ARGS__))
#define EXCLUDES(...) ZABROS_TSA(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ZABROS_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZABROS_TSA(no_thread_safety_analysis)

namespace zabros {

/// std::mutex as a capability the analysis knows.
class CAPABILITY("mutex") Mutex
{
public:
    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() ZABROS_TSA(try_acquire_capability(true)) { return m_mutex.try_lock(); }
    /// For a condition variable's wait, under a lock taken through MutexLock.
    std::mutex &native() RETURN_CAPABILITY(this) { return m_mutex; }

private:
    std::mutex m_mutex;
};

/// The lock of a scope; also what a condition variable waits with:
/// `cv.wait(lock.forWait())` in a loop that tests its condition in the
/// scope itself. A predicate lambda would be analysed as a function of its
/// own, without the lock.
class SCOPED_CAPABILITY MutexLock
{
public:
    explicit MutexLock(Mutex &mutex) ACQUIRE(mutex) : m_lock(mutex.native()) {}
    ~MutexLock() RELEASE() = default;
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

    /// Released for a while and taken again by the condition variable (or
    /// by unlock() and lock()), as the analysis cannot follow.
    void unlock() RELEASE() { m_lock.unlock(); }
    void lock() ACQUIRE() { m_lock.lock(); }
    std::unique_lock<std::mutex> &forWait() { return m_lock; }

private:
    std::unique_lock<std::mutex> m_lock;
};

} // namespace zabros
