/*
 * Works out the address a request counts under, falling back to the connection's peer whenever the
 * forwarded one cannot be used. The listed proxies and the peer both pass through normal_address,
 * so a plain string comparison is enough to match them. The forwarded hop goes through it too,
 * which turns away text that is no address.
 */
#include "http/client_address.hpp"

#include "http/request.hpp"
#include "http/text_rules.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

namespace kelvo::service::http {

std::string normal_address(std::string_view text)
{
    boost::system::error_code error;
    auto address = boost::asio::ip::make_address(std::string(text), error);
    if (error)
        return {};
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

Result<TrustedProxies> TrustedProxies::from(const std::vector<std::string>& addresses)
{
    TrustedProxies proxies;
    for (const auto& text : addresses) {
        auto address = normal_address(text);
        if (address.empty())
            return make_error("\"" + text + "\" is not an IP address");
        proxies.m_addresses.push_back(std::move(address));
    }
    return proxies;
}

std::string TrustedProxies::client_address(
    std::string_view peer, const std::vector<std::pair<std::string_view, std::string_view>>& headers) const
{
    if (m_addresses.empty())
        return std::string(peer);
    const auto proxy = normal_address(peer);
    if (proxy.empty() || std::find(m_addresses.begin(), m_addresses.end(), proxy) == m_addresses.end())
        return std::string(peer);
    // Several fields of the name read as one list joined by commas: the last hop is in the last field.
    std::string_view last_field;
    bool found = false;
    for (const auto& [name, value] : headers) {
        if (equals_ignoring_case(name, "X-Forwarded-For")) {
            last_field = value;
            found = true;
        }
    }
    if (!found)
        return std::string(peer);
    // Without a comma rfind gives npos, and npos + 1 wraps to 0, so the whole value is read.
    auto client = normal_address(trimmed_view(last_field.substr(last_field.rfind(',') + 1)));
    return client.empty() ? std::string(peer) : client;
}

} // namespace kelvo::service::http
