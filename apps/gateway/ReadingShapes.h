#pragma once

#include "ThreadSafety.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zabros {

/// What the engine said of SELECTs by their shape: whether one of that
/// shape runs as a plain SELECT that reads tables only, so that the next
/// one need not ask for its plan (a round trip to the server on every
/// lookup). A shape is the text's words, quoted identifiers and
/// punctuation, its literals, numbers and comments left out
/// (SqlText::tokens()): the lookups of two products share one, a SELECT of
/// another table or view has its own. Which tables, views and procedures a
/// statement reads follows from its names alone.
///
/// Kept per database name, each for at most `lifetime` (the attachments'
/// own: a view redefined to read a procedure takes effect within it, or at
/// the next reload, which forgets them all), and at most `capacity` of
/// them, the oldest forgotten first. Each is kept as a SHA-256 of the
/// database name and the shape, whatever the text's length. Thread-safe.
class ReadingShapes
{
public:
    using Clock = std::chrono::steady_clock;

    ReadingShapes(std::size_t capacity, std::chrono::seconds lifetime);

    /// True: a SELECT of this shape read tables only; false: it did not;
    /// none: not known (or known too long ago).
    std::optional<bool> find(const std::string &database, std::string_view select) const;
    void remember(const std::string &database, std::string_view select, bool tablesOnly);
    /// A reload: everything is learned anew.
    void forgetAll();
    std::size_t size() const;

    /// The shape of a text, as compared (for the tests).
    static std::string shapeOf(std::string_view sql);

private:
    using Key = std::array<unsigned char, 32>;
    struct Known {
        bool tablesOnly = false;
        Clock::time_point learned;
    };

    static Key keyOf(const std::string &database, std::string_view select);

    const std::size_t m_capacity;
    const std::chrono::seconds m_lifetime;
    mutable Mutex m_mutex;
    std::map<Key, Known> m_known GUARDED_BY(m_mutex);
    /// The keys in the order they were learned, for forgetting the oldest.
    std::deque<Key> m_order GUARDED_BY(m_mutex);
};

} // namespace zabros
