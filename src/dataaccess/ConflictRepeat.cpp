#include "ConflictRepeat.h"

#include "FbError.h"

#include <random>
#include <thread>

namespace zabros {

bool ConflictRepeat::isPassingConflict(const FbError &e)
{
    // A lost connection is no conflict, whatever else its vector says.
    return !e.connectionLost()
        && (e.hasGdsCode(isc_update_conflict) || e.hasGdsCode(isc_deadlock) || e.hasGdsCode(isc_lock_conflict));
}

bool ConflictRepeat::isPassingConflict(const std::exception &e)
{
    const auto *fb = dynamic_cast<const FbError *>(&e);
    return fb && isPassingConflict(*fb);
}

std::chrono::milliseconds ConflictRepeat::pause(int repeat)
{
    // 5-25 ms before the first repeat, up to 5-100 ms before the fourth:
    // short beside an operator's wait, long enough for the other
    // transaction's commit to be seen.
    thread_local std::minstd_rand random{std::random_device{}()};
    const int ceiling = 25 * (repeat < 1 ? 1 : repeat > 4 ? 4 : repeat);
    std::uniform_int_distribution<int> between(5, ceiling);
    return std::chrono::milliseconds(between(random));
}

void ConflictRepeat::pauseBeforeRepeat(int repeat)
{
    std::this_thread::sleep_for(pause(repeat));
}

} // namespace zabros
