#include "http/throttle.hpp"

#include <gtest/gtest.h>

namespace {

using kelvo::service::http::LoginThrottle;
using namespace std::chrono_literals;

class Throttle : public ::testing::Test {
protected:
    LoginThrottle throttle { { .failures_per_login = 3, .failures_per_address = 5, .window = 10min } };
    LoginThrottle::Clock::time_point start {};

    void fail(const std::string& login, const std::string& address, std::chrono::seconds after)
    {
        throttle.record_failure(login, address, start + after);
    }
};

TEST_F(Throttle, ALoginIsHeldUntilItsOldestFailureLeavesTheWindow)
{
    for (int i = 0; i < 3; ++i)
        fail("Singer", "10.0.0." + std::to_string(i), std::chrono::seconds(i));
    EXPECT_FALSE(throttle.allows("singer", "10.0.0.9", start + 5min)) << "logins compare ignoring letter case";
    EXPECT_FALSE(throttle.allows("SINGER", "10.0.0.9", start + 10min - 1s));
    EXPECT_TRUE(throttle.allows("singer", "10.0.0.9", start + 10min));
    EXPECT_TRUE(throttle.allows("other", "10.0.0.9", start + 5min));
}

TEST_F(Throttle, AnAddressIsHeldWhateverLoginsItTries)
{
    for (int i = 0; i < 5; ++i)
        fail("login" + std::to_string(i), "10.0.0.1", 0s);
    EXPECT_FALSE(throttle.allows("fresh", "10.0.0.1", start + 1min));
    EXPECT_TRUE(throttle.allows("fresh", "10.0.0.2", start + 1min));
}

TEST_F(Throttle, ASuccessClearsTheLoginButNotTheAddress)
{
    for (int i = 0; i < 3; ++i)
        fail("singer", "10.0.0.1", 0s);
    throttle.record_success("SINGER");
    EXPECT_TRUE(throttle.allows("singer", "10.0.0.2", start + 1s));
    fail("singer", "10.0.0.1", 2s);
    fail("singer", "10.0.0.1", 3s);
    EXPECT_FALSE(throttle.allows("someone", "10.0.0.1", start + 4s)) << "five failures from one address";
}

} // namespace
