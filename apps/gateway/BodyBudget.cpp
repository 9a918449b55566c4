#include "BodyBudget.h"

#include <algorithm>

namespace zabros {

bool BodyBudget::admits(const std::string &address) const
{
    if (m_total == 0)
        return true;
    if (m_held.load() >= m_total)
        return false;
    if (m_perAddress == 0 || m_addressesArriving.load() == 0)
        return true;
    const MutexLock lock(m_mutex);
    const auto it = m_arriving.find(address);
    return it == m_arriving.end() || it->second < m_perAddress;
}

bool BodyBudget::arriving(const std::string &address, std::size_t bytes)
{
    if (m_total == 0 || bytes == 0)
        return true;
    const MutexLock lock(m_mutex);
    if (m_held.load() + bytes > m_total)
        return false;
    const auto it = m_arriving.find(address);
    const std::size_t from = it == m_arriving.end() ? 0 : it->second;
    if (m_perAddress > 0 && from + bytes > m_perAddress)
        return false;
    if (it == m_arriving.end()) {
        m_arriving.emplace(address, bytes);
        ++m_addressesArriving;
    } else {
        it->second += bytes;
    }
    m_held += bytes;
    return true;
}

void BodyBudget::received(const std::string &address, std::size_t counted, std::size_t received)
{
    if (m_total == 0)
        return;
    if (counted > 0) {
        const MutexLock lock(m_mutex);
        const auto it = m_arriving.find(address);
        if (it != m_arriving.end()) {
            it->second -= std::min(it->second, counted);
            if (it->second == 0) {
                m_arriving.erase(it);
                --m_addressesArriving;
            }
        }
    }
    if (received >= counted)
        m_held += received - counted;
    else
        m_held -= counted - received;
}

void BodyBudget::abandoned(const std::string &address, std::size_t counted)
{
    received(address, counted, 0);
}

void BodyBudget::release(std::size_t bytes)
{
    if (m_total == 0 || bytes == 0)
        return;
    m_held -= bytes;
}

std::size_t BodyBudget::held() const
{
    return m_held.load();
}

std::size_t BodyBudget::arrivingFrom(const std::string &address) const
{
    const MutexLock lock(m_mutex);
    const auto it = m_arriving.find(address);
    return it == m_arriving.end() ? 0 : it->second;
}

} // namespace zabros
