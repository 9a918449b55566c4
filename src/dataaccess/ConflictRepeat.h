#pragma once

#include <chrono>
#include <exception>
#include <functional>

namespace zabros {

class FbError;

/// How a unit of work that one transaction holds (a posting, a reversal, a
/// gateway batch) is repeated when it fails on a passing conflict: an update
/// conflict or a deadlock with another transaction that has since ended.
/// The failed try was rolled back whole, so running the same work again is
/// harmless, and usually passes once the other transaction is out of the way.
class ConflictRepeat
{
public:
    /// Tries in all, the first one included.
    static constexpr int kAttempts = 5;

    /// Whether `e` is a passing conflict (isc_update_conflict, isc_deadlock or
    /// isc_lock_conflict anywhere in its status vector, on a connection that
    /// is not lost).
    static bool isPassingConflict(const FbError &e);
    /// The same for any error: only an FbError can be one.
    static bool isPassingConflict(const std::exception &e);

    /// The pause before repeat number `repeat` (1 for the first repeat): a
    /// random time that grows with the repeats, so that two transactions
    /// that met once do not meet again in step.
    static std::chrono::milliseconds pause(int repeat);

    /// Runs `work`; when it raises a passing conflict and tries are left,
    /// calls `onRepeat` (when set), pauses and runs it again. Any other error,
    /// and the conflict of the last try, goes to the caller as raised.
    template <class Work>
    static auto run(Work &&work, const std::function<void()> &onRepeat = {}) -> decltype(work())
    {
        for (int attempt = 1;; ++attempt) {
            try {
                return work();
            } catch (const std::exception &e) {
                if (attempt >= kAttempts || !isPassingConflict(e))
                    throw;
            }
            if (onRepeat)
                onRepeat();
            pauseBeforeRepeat(attempt);
        }
    }

    /// Sleeps for pause(repeat).
    static void pauseBeforeRepeat(int repeat);
};

} // namespace zabros
