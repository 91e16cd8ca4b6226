// The connection limits that take too long or too many connections to reach with the program's own settings, on a
// server in the test with small ones: the connection cap, the memory all bodies may hold, a body's minimum rate and
// the idle time between requests.

#include "raw_client.hpp"
#include "service_fixture.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace kelvo;
using namespace kelvo::service;
using namespace kelvo::service::testing;

std::string post_head(const std::string& path, std::size_t length, const std::string& more_fields = "")
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nOrigin: " + page_origin
        + "\r\nContent-Length: " + std::to_string(length) + "\r\n" + more_fields + "\r\n";
}

TEST(ConnectionLimits, ConnectionsPastTheCapAreAnswered503AndTheCapFreesAsTheyClose)
{
    auto options = RunningService::default_options();
    options.max_connections = 4;
    RunningService service(options);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawConnection>(service.port));
        ASSERT_TRUE(held.back()->send(get_request("/plans")));
        ASSERT_TRUE(held.back()->answer()) << "connection " << i << " within the cap";
    }
    RawConnection over(service.port);
    const auto refused = over.answer();
    ASSERT_TRUE(refused) << "a connection past the cap got no answer";
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->header("retry-after"), "1");
    EXPECT_NE(refused->body.find("\"error\""), std::string::npos) << refused->body;
    EXPECT_TRUE(over.closes_within(5s));

    held.clear();
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        RawConnection again(service.port);
        again.send(get_request("/plans"));
        const auto answer = again.answer();
        served = answer && answer->status == 200;
        if (!served)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(served) << "the cap did not free when its connections closed";
}

TEST(ConnectionLimits, BodiesPastWhatAllMayHoldAreAnswered503)
{
    auto options = RunningService::default_options();
    options.max_body_bytes_in_flight = 4096;
    RunningService service(options);

    // The first asks to go on before it sends its body: once told to, its share of the budget is surely taken,
    // whichever connection the server happens to read first.
    RawConnection first(service.port);
    ASSERT_TRUE(first.send(post_head("/login", 3000, "Expect: 100-continue\r\n")));
    const auto go_on = first.answer();
    ASSERT_TRUE(go_on);
    ASSERT_EQ(go_on->status, 100);
    ASSERT_TRUE(first.send("{"));
    RawConnection second(service.port);
    ASSERT_TRUE(second.send(post_head("/login", 3000) + "{"));
    const auto refused = second.answer();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->header("access-control-allow-origin"), page_origin);

    // The first body is still taken whole once it comes.
    ASSERT_TRUE(first.send(std::string(2998, ' ') + "}"));
    const auto answered = first.answer();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 401) << answered->body;
}

TEST(ConnectionLimits, ASlowButSteadyBodyIsTakenAndAStalledOneCutOff)
{
    auto options = RunningService::default_options();
    options.header_timeout = 500ms;
    options.min_body_bytes_per_second = 4 * 1024;
    options.body_stall_timeout = 1s;
    RunningService service(options);

    // 16 KiB at 8 KiB/s: longer than the grace, faster than the rate.
    const std::string body
        = R"({"login":"nobody","password":"not the password","pad":")" + std::string(16 * 1024, 'p') + "\"}";
    RawConnection steady(service.port);
    ASSERT_TRUE(steady.send(post_head("/login", body.size())));
    for (std::size_t at = 0; at < body.size(); at += 1024) {
        ASSERT_TRUE(steady.send(body.substr(at, 1024))) << "cut off at " << at;
        std::this_thread::sleep_for(125ms);
    }
    const auto answer = steady.answer();
    ASSERT_TRUE(answer) << "a body that kept coming was cut off";
    EXPECT_EQ(answer->status, 401);

    RawConnection stalled(service.port);
    ASSERT_TRUE(stalled.send(post_head("/login", body.size()) + body.substr(0, 100)));
    EXPECT_TRUE(stalled.closes_within(10s)) << "a body that stopped coming held its connection";
    EXPECT_EQ(stalled.unread().find("HTTP/1.1 401"), std::string::npos) << "half a body reached its route";
}

TEST(ConnectionLimits, AnIdleKeptAliveConnectionIsClosed)
{
    auto options = RunningService::default_options();
    options.idle_timeout = 500ms;
    RunningService service(options);
    RawConnection connection(service.port);
    ASSERT_TRUE(connection.send(get_request("/plans")));
    const auto answer = connection.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header("connection"), "") << "the answer keeps the connection";
    EXPECT_TRUE(connection.closes_within(10s));
}

} // namespace
