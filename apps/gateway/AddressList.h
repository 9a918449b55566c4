#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zabros {

/// A list of IP addresses and networks from a setting ("127.0.0.0/8, ::1,
/// 10.1.2.3"; "*" for any address), and whether an address is in it. An
/// IPv4 address mapped into IPv6 counts as the IPv4 address.
class AddressList
{
public:
    AddressList();
    /// Raises Error naming `setting` for an item that is neither an address
    /// nor a network.
    AddressList(const std::string &text, const std::string &setting);
    ~AddressList();
    AddressList(AddressList &&) noexcept;
    AddressList &operator=(AddressList &&) noexcept;

    /// False for anything that is not an address.
    bool contains(const std::string &address) const;
    bool empty() const { return m_networks.empty() && !m_anyone; }

    /// The address in canonical form ("::ffff:10.0.0.1" as "10.0.0.1"),
    /// blanks around it ignored, or empty when `text` is not an IP address.
    static std::string canonical(const std::string &text);

private:
    struct Network;
    std::vector<std::unique_ptr<Network>> m_networks;
    bool m_anyone = false;
};

} // namespace zabros
