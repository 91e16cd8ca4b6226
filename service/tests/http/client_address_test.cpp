/*
 * Checks which address counts as the client's when requests may come through a proxy.
 * TrustedProxies::from turns a list of addresses into a set or an error, and client_address then
 * chooses between the peer and the last hop in X-Forwarded-For. One table runs many peers and
 * headers against a single set of two proxies; a second test gives from entries it must refuse.
 */
#include "http/client_address.hpp"

#include <gtest/gtest.h>

namespace {

using kelvo::service::http::TrustedProxies;
using Fields = std::vector<std::pair<std::string_view, std::string_view>>;

TEST(ClientAddress, OnlyANamedProxySaysWhoTheClientIs)
{
    auto proxies = TrustedProxies::from({ "127.0.0.1", "::1" });
    ASSERT_TRUE(proxies.ok()) << proxies.error();
    struct Case {
        const char* what;
        const char* peer;
        Fields headers;
        const char* client;
    };
    const Case cases[] = {
        { "the proxy's last hop", "127.0.0.1", { { "X-Forwarded-For", "203.0.113.7" } }, "203.0.113.7" },
        { "what the client wrote in front is not read", "127.0.0.1",
            { { "X-Forwarded-For", "10.0.0.1, 198.51.100.2 ,  203.0.113.7 " } }, "203.0.113.7" },
        { "of several fields, the last", "127.0.0.1",
            { { "x-forwarded-for", "10.0.0.1" }, { "Accept", "*/*" }, { "X-FORWARDED-FOR", "203.0.113.8" } },
            "203.0.113.8" },
        { "an IPv6 client", "::1", { { "X-Forwarded-For", "2001:db8::7" } }, "2001:db8::7" },
        { "the proxy as an IPv4-mapped peer", "::ffff:127.0.0.1", { { "X-Forwarded-For", "203.0.113.7" } },
            "203.0.113.7" },
        { "an IPv4-mapped hop reads as IPv4", "127.0.0.1", { { "X-Forwarded-For", "::ffff:203.0.113.9" } },
            "203.0.113.9" },
        { "no field: the proxy itself", "127.0.0.1", {}, "127.0.0.1" },
        { "a hop that is no address", "127.0.0.1", { { "X-Forwarded-For", "203.0.113.7, unknown" } }, "127.0.0.1" },
        { "a port is no address", "127.0.0.1", { { "X-Forwarded-For", "203.0.113.7:4711" } }, "127.0.0.1" },
        { "an empty last hop", "127.0.0.1", { { "X-Forwarded-For", "203.0.113.7," } }, "127.0.0.1" },
        { "any other peer is itself", "192.0.2.1", { { "X-Forwarded-For", "203.0.113.7" } }, "192.0.2.1" },
        { "another loopback address is another peer", "127.0.0.2", { { "X-Forwarded-For", "203.0.113.7" } },
            "127.0.0.2" },
    };
    for (const auto& [what, peer, headers, client] : cases)
        EXPECT_EQ(proxies->client_address(peer, headers), client) << what;

    // Without a named proxy nobody is believed.
    EXPECT_EQ(TrustedProxies().client_address("127.0.0.1", { { "X-Forwarded-For", "203.0.113.7" } }), "127.0.0.1");
}

TEST(ClientAddress, AProxyMustBeNamedByItsAddress)
{
    // Neither host names, ranges, ports nor shortened addresses are taken.
    for (const char* wrong : { "localhost", "127.0.0.0/8", "", "127.0.0.1:8080", "1.2.3" }) {
        auto proxies = TrustedProxies::from({ wrong });
        ASSERT_FALSE(proxies.ok()) << wrong;
        // The error has to quote the entry, so that whoever wrote the list can find it.
        EXPECT_NE(proxies.error().find(wrong), std::string::npos) << proxies.error();
    }
}

} // namespace
