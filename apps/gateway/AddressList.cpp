/*
 * Parses a comma-separated setting once, in the constructor, and afterwards answers membership by
 * comparing masked address bits. contains() and canonical() both read an address through
 * addressOf(), so they agree on mapped IPv4 addresses. The parsed networks and the flag set by "*"
 * are the only state; contains() scans the networks in order and stops at the first match.
 */
#include "AddressList.h"

#include "platform/Error.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include <algorithm>
#include <optional>
#include <sstream>

namespace zabros {

namespace ip = boost::asio::ip;

// The constructor sets exactly one of the two for each entry it stores, so an entry matches
// addresses of its own family only.
struct AddressList::Network {
    std::optional<ip::network_v4> v4;
    std::optional<ip::network_v6> v6;
};

namespace {

std::optional<ip::address> addressOf(const std::string &text)
{
    boost::system::error_code ec;
    ip::address address = ip::make_address(text, ec);
    if (ec)
        return std::nullopt;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

} // namespace

// Defaulted here, where Network is complete: the header only declares it, and destroying a
// unique_ptr to it needs the full type.
AddressList::AddressList() = default;
AddressList::~AddressList() = default;
AddressList::AddressList(AddressList &&) noexcept = default;
AddressList &AddressList::operator=(AddressList &&) noexcept = default;

AddressList::AddressList(const std::string &text, const std::string &setting)
{
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        // For an item of blanks only, npos makes this erase everything, and npos + 1 in the next
        // line wraps to 0.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (item.empty())
            continue;
        if (item == "*") {
            m_anyone = true;
            continue;
        }
        auto net = std::make_unique<Network>();
        boost::system::error_code ec;
        const std::string withPrefix = item.find('/') == std::string::npos
                                           ? item + (item.find(':') == std::string::npos ? "/32" : "/128")
                                           : item;
        if (item.find(':') == std::string::npos)
            net->v4 = ip::make_network_v4(withPrefix, ec);
        else
            net->v6 = ip::make_network_v6(withPrefix, ec);
        if (ec)
            throw Error(setting + ": not an address or network: " + item);
        m_networks.push_back(std::move(net));
    }
}

bool AddressList::contains(const std::string &text) const
{
    const std::optional<ip::address> address = addressOf(text);
    if (!address)
        return false;
    // Comes after the parse, so that even "*" does not admit text that is no address.
    if (m_anyone)
        return true;
    for (const auto &net : m_networks) {
        if (address->is_v4() && net->v4) {
            const std::uint32_t mask = net->v4->netmask().to_uint();
            if ((address->to_v4().to_uint() & mask) == (net->v4->address().to_uint() & mask))
                return true;
        }
        if (address->is_v6() && net->v6) {
            const auto a = address->to_v6().to_bytes();
            const auto n = net->v6->address().to_bytes();
            const unsigned bits = net->v6->prefix_length();
            bool same = true;
            for (unsigned i = 0; i < 16 && same; ++i) {
                // Prefix bits that fall in byte i. For /20 the bytes take 8, 8, 4, then 0, so the
                // third mask is 0xF0 and later bytes always agree.
                const unsigned take = bits > i * 8 ? std::min(8u, bits - i * 8) : 0;
                const auto mask = static_cast<unsigned char>(take == 0 ? 0 : 0xFF << (8 - take));
                same = (a[i] & mask) == (n[i] & mask);
            }
            if (same)
                return true;
        }
    }
    return false;
}

std::string AddressList::canonical(const std::string &text)
{
    const std::size_t from = text.find_first_not_of(" \t");
    if (from == std::string::npos)
        return {};
    const std::optional<ip::address> address = addressOf(text.substr(from, text.find_last_not_of(" \t") + 1 - from));
    return address ? address->to_string() : std::string();
}

} // namespace zabros
