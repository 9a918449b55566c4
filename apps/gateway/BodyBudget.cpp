/*
 * Keeps one running total of request body bytes and, per client address, the part still arriving.
 * arriving() adds to both counts; received() clears the address's part but keeps the body in the
 * total until release(), and abandoned() drops it from both. One mutex guards both counts.
 */
#include "BodyBudget.h"

#include <algorithm>

namespace zabros {

// Reserves nothing, so arriving() may still refuse the bytes that follow.
bool BodyBudget::admits(const std::string &address) const
{
    if (m_total == 0)
        return true;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_held >= m_total)
        return false;
    const auto it = m_arriving.find(address);
    return m_perAddress == 0 || it == m_arriving.end() || it->second < m_perAddress;
}

bool BodyBudget::arriving(const std::string &address, std::size_t bytes)
{
    if (m_total == 0 || bytes == 0)
        return true;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_held + bytes > m_total)
        return false;
    std::size_t &from = m_arriving[address];
    if (m_perAddress > 0 && from + bytes > m_perAddress) {
        // The lookup created an entry for a new address; a refusal must not leave it behind.
        if (from == 0)
            m_arriving.erase(address);
        return false;
    }
    from += bytes;
    m_held += bytes;
    return true;
}

void BodyBudget::received(const std::string &address, std::size_t counted, std::size_t received)
{
    if (m_total == 0)
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (counted > 0) {
        const auto it = m_arriving.find(address);
        if (it != m_arriving.end()) {
            it->second -= std::min(it->second, counted);
            if (it->second == 0)
                m_arriving.erase(it);
        }
    }
    // Not checked against the total, so m_held may pass it: 60 held, 20 counted and 30 received
    // give 70.
    m_held = m_held - std::min(m_held, counted) + received;
}

void BodyBudget::abandoned(const std::string &address, std::size_t counted)
{
    received(address, counted, 0);
}

void BodyBudget::release(std::size_t bytes)
{
    if (m_total == 0 || bytes == 0)
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Clamped because an unsigned count would wrap below zero.
    m_held -= std::min(m_held, bytes);
}

std::size_t BodyBudget::held() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

std::size_t BodyBudget::arrivingFrom(const std::string &address) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_arriving.find(address);
    return it == m_arriving.end() ? 0 : it->second;
}

} // namespace zabros
