#pragma once

// Whose request it is, for the sign-in throttle: the connection's peer, or, when that peer is a proxy the operator
// named (nginx in front of several instances), the address that proxy put last in X-Forwarded-For. Only the last hop
// is read: the proxy appends the address it saw, whatever the client wrote in front of it; and only from a named
// proxy, so a client talking to the service directly cannot pick the address it is counted under.

#include "base/result.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::service::http {

class TrustedProxies {
public:
    TrustedProxies() = default;
    // IPv4 or IPv6 addresses, one each ("127.0.0.1", "::1"); an unreadable one is an error naming it.
    static Result<TrustedProxies> from(const std::vector<std::string>& addresses);

    // The client's address: `peer` itself unless `peer` is one of the proxies and sent an X-Forwarded-For whose last
    // hop is an address (written in its usual form).
    std::string client_address(
        std::string_view peer, const std::vector<std::pair<std::string_view, std::string_view>>& headers) const;

    bool empty() const { return m_addresses.empty(); }

private:
    std::vector<std::string> m_addresses; // in the usual form, IPv4 also for IPv4-mapped IPv6
};

// An address in its usual form ("::ffff:10.0.0.1" reads as "10.0.0.1"); empty when the text is no address.
std::string normal_address(std::string_view text);

} // namespace kelvo::service::http
