/*
 * Checks how sign-in tries and registrations are slowed down, on a real database but with invented
 * times. Failures are counted for a login and address together: the first few are free, then the
 * wait doubles up to a ceiling, and a success or a long quiet spell clears the count.
 * Registrations are counted by address alone in a sliding window. Moments are passed in as offsets
 * from a fixed start, so no test sleeps. The last test puts two throttles on one database to show
 * that they share their counts.
 */
#include "http/throttle.hpp"
#include "store/store_test_support.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using kelvo::service::Store;
using kelvo::service::http::LoginThrottle;
using kelvo::service::http::ThrottleLimits;
using kelvo::service::testing::checked;
using kelvo::service::testing::TempFolder;
using kelvo::service::testing::TestDatabase;
using namespace std::chrono_literals;
using Duration = LoginThrottle::Clock::duration;

// The throttle as the routes use it, on a real store; a fault of the store ends the test.
class CheckedThrottle {
public:
    CheckedThrottle(Store& store, ThrottleLimits limits)
        : m_throttle(store, limits)
    {
    }
    Duration sign_in_wait(const std::string& login, const std::string& address, LoginThrottle::Clock::time_point now)
    {
        return checked(m_throttle.sign_in_wait(login, address, now));
    }
    void record_failure(const std::string& login, const std::string& address, LoginThrottle::Clock::time_point now)
    {
        checked(m_throttle.record_failure(login, address, now));
    }
    void record_success(const std::string& login, const std::string& address)
    {
        checked(m_throttle.record_success(login, address));
    }
    Duration take_registration(const std::string& address, LoginThrottle::Clock::time_point now)
    {
        return checked(m_throttle.take_registration(address, now));
    }

private:
    LoginThrottle m_throttle;
};

// Members are built from the top down, each on the one before: folder, database, store, throttle.
// gtest makes a new fixture for each test, so no counts carry over.
class Throttle : public ::testing::Test {
protected:
    // From the third failure on, the wait is 1 s doubled for each further one and cut off at 8 s:
    // 3 failures give 1 s, 5 give 4 s, and 7 give 8 s rather than 16 s.
    static constexpr ThrottleLimits limits { .free_failures = 3,
        .first_delay = 1s,
        .longest_delay = 8s,
        .forget_after = 10min,
        .registrations_per_address = 2,
        .registration_window = 1min };
    TempFolder folder;
    TestDatabase storage { folder.path() / "service.sqlite" };
    std::unique_ptr<Store> store = storage.open();
    CheckedThrottle throttle { *store, limits };
    LoginThrottle::Clock::time_point start {};

    void fail(const std::string& login, const std::string& address, Duration after)
    {
        throttle.record_failure(login, address, start + after);
    }
    Duration wait(const std::string& login, const std::string& address, Duration after)
    {
        return throttle.sign_in_wait(login, address, start + after);
    }
};

TEST_F(Throttle, EachFailureBeyondAFewDoublesTheWaitOfThatLoginFromThatAddress)
{
    for (int i = 0; i < 3; ++i) {
        // The wait is asked for before the failure is recorded, so these three tries come after 0,
        // 1 and 2 failures.
        EXPECT_EQ(wait("singer", "10.0.0.1", 10s * i), Duration::zero()) << "free failure " << i;
        fail("Singer", "10.0.0.1", 10s * i);
    }
    // The failure count, the wait after the last failure.
    struct Case {
        int failures;
        Duration wait;
    };
    const Case cases[] = { { 3, 1s }, { 4, 2s }, { 5, 4s }, { 6, 8s }, { 7, 8s }, { 8, 8s } };
    // The third failure was recorded at 20 s, and a wait runs from the last failure.
    Duration at = 20s;
    for (const auto& [failures, expected] : cases) {
        SCOPED_TRACE(failures);
        EXPECT_EQ(wait("SINGER", "10.0.0.1", at), expected) << "logins compare ignoring letter case";
        EXPECT_EQ(wait("singer", "10.0.0.1", at + expected - 1ms), 1ms);
        EXPECT_EQ(wait("singer", "10.0.0.1", at + expected), Duration::zero());
        // The next failure comes just as the wait ends: the fourth falls at 20 + 1 = 21 s, and its
        // wait of 2 s ends at 23 s.
        at += expected;
        fail("singer", "10.0.0.1", at);
    }
}

TEST_F(Throttle, NobodyElseIsHeld)
{
    for (int i = 0; i < 8; ++i)
        fail("singer", "10.0.0.1", 0s);
    // Eight failures give the full 8 s, so 7 s are left after one second.
    EXPECT_GT(wait("singer", "10.0.0.1", 1s), Duration::zero());
    EXPECT_EQ(wait("singer", "10.0.0.2", 1s), Duration::zero()) << "the owner from elsewhere";
    EXPECT_EQ(wait("listener", "10.0.0.1", 1s), Duration::zero()) << "everyone else behind that address";

    // Failures on many logins from one address hold none of them back.
    for (int i = 0; i < 50; ++i)
        fail("login" + std::to_string(i), "10.0.0.3", 0s);
    // This login has one failure of its own, which is still free; the other 49 belong to other
    // logins.
    EXPECT_EQ(wait("login7", "10.0.0.3", 1s), Duration::zero());
    EXPECT_EQ(wait("fresh", "10.0.0.3", 1s), Duration::zero());
}

TEST_F(Throttle, ASuccessOrTimeForgetsTheFailures)
{
    for (int i = 0; i < 5; ++i) {
        fail("singer", "10.0.0.1", 0s);
        fail("singer", "10.0.0.2", 0s);
    }
    throttle.record_success("SINGER", "10.0.0.1");
    EXPECT_EQ(wait("singer", "10.0.0.1", 1s), Duration::zero());
    // Five failures gave this address 4 s, so 3 s remain.
    EXPECT_GT(wait("singer", "10.0.0.2", 1s), Duration::zero()) << "a success elsewhere forgets only its own";

    // Long after, the count starts again: one failure does not bring the long wait back.
    fail("singer", "10.0.0.2", 10min);
    // Ten minutes is forget_after, so this failure counts as the first. Counted as the sixth, it
    // would still hold the login for 7 s.
    EXPECT_EQ(wait("singer", "10.0.0.2", 10min + 1s), Duration::zero());
}

TEST_F(Throttle, RegistrationsAreCountedPerAddressWithinAWindow)
{
    EXPECT_EQ(throttle.take_registration("10.0.0.1", start), Duration::zero());
    EXPECT_EQ(throttle.take_registration("10.0.0.1", start + 10s), Duration::zero());
    // Places were taken at 0 s and 10 s. The first comes free when it is 60 s old, hence 60 - 20 =
    // 40 s.
    EXPECT_EQ(throttle.take_registration("10.0.0.1", start + 20s), 40s) << "the oldest leaves the window then";
    EXPECT_EQ(throttle.take_registration("10.0.0.2", start + 20s), Duration::zero()) << "another address";
    // The refused try at 20 s used up no place: had it counted, it and the one at 10 s would fill
    // the window now.
    EXPECT_EQ(throttle.take_registration("10.0.0.1", start + 60s), Duration::zero());
    // The places taken at 10 s and 60 s fill the window, and the older leaves it at 70 s.
    EXPECT_EQ(throttle.take_registration("10.0.0.1", start + 65s), 5s);
}

// Several instances on one database, as behind a balancer: a try through one counts for all of them.
TEST_F(Throttle, InstancesOnOneDatabaseHoldBackTheSameTries)
{
    auto second_store = storage.open();
    CheckedThrottle second { *second_store, limits };
    // Failures fall at 0, 1, 2 and 3 s, alternating between the two throttles. Either one alone
    // would have seen two, which is within the free ones and would give no wait.
    for (int i = 0; i < 4; ++i)
        (i % 2 == 0 ? throttle : second).record_failure("singer", "10.0.0.1", start + 1s * i);
    EXPECT_EQ(throttle.sign_in_wait("singer", "10.0.0.1", start + 3s), 2s) << "four failures, two through each";
    EXPECT_EQ(second.sign_in_wait("Singer", "10.0.0.1", start + 3s), 2s);
    EXPECT_EQ(second.sign_in_wait("singer", "10.0.0.2", start + 3s), Duration::zero());
    second.record_success("SINGER", "10.0.0.1");
    EXPECT_EQ(throttle.sign_in_wait("singer", "10.0.0.1", start + 3s), Duration::zero()) << "a success anywhere";

    // Registrations from one address through both at once: the window's count holds across them.
    std::atomic<int> taken { 0 };
    std::vector<std::thread> threads;
    // Eight threads, four on each throttle, compete for two places at the same moment, so checking
    // for a place and taking it must hold as one step across both instances.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            if ((i % 2 == 0 ? throttle : second).take_registration("10.0.0.3", start + 1s) == Duration::zero())
                ++taken;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(taken, 2);
    // Both places were taken at 1 s and come free at 61 s.
    EXPECT_EQ(second.take_registration("10.0.0.3", start + 2s), 59s);
}

} // namespace
