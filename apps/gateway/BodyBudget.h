#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace zabros {

/// The bytes of request bodies the gateway holds: what has arrived of the
/// bodies being received, and the bodies of requests read and not yet
/// answered, within a total; of the bodies being received, those from one
/// client address within a share of it. A body counts what has arrived,
/// never what it announces, so that connections that announce a large body
/// and send it a byte at a time hold next to nothing, and a client that
/// sends many large bodies at once fills its share, not the whole.
/// Safe from any thread.
class BodyBudget
{
public:
    /// `total` 0: no limit at all.
    BodyBudget(std::size_t total, std::size_t perAddress) : m_total(total), m_perAddress(perAddress) {}

    /// Room for a body to start arriving from `address`.
    bool admits(const std::string &address) const;
    /// `bytes` more of a body arriving from `address`; false, and nothing
    /// taken, when the total or the address's share would be passed.
    bool arriving(const std::string &address, std::size_t bytes);
    /// The body of `received` bytes (of which `counted` were taken while it
    /// arrived) is whole: it no longer counts for its address, and is held
    /// until released.
    void received(const std::string &address, std::size_t counted, std::size_t received);
    /// A body that stopped arriving (the connection closed, the request refused).
    void abandoned(const std::string &address, std::size_t counted);
    /// A held body given back (its request answered).
    void release(std::size_t bytes);

    std::size_t held() const;
    /// What is arriving now from `address`.
    std::size_t arrivingFrom(const std::string &address) const;

private:
    const std::size_t m_total;
    const std::size_t m_perAddress;
    mutable std::mutex m_mutex;
    std::size_t m_held = 0;
    std::map<std::string, std::size_t> m_arriving;
};

} // namespace zabros
