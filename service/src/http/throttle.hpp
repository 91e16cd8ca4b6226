#pragma once

// What the account routes hold back. Failed sign-ins count per login and address together: after a few, each further
// try of that login from that address waits a while that doubles with every failure, up to a cap. Guessing a password
// gets slow, yet nobody can lock anyone out: the same login from another address, and other logins from the same
// address, are never held. Registrations count per address within a window, since each one costs a password hash.
//
// The counts live in the store, so every instance on one database holds back the same tries: behind a balancer an
// attacker gets no more guesses than against one instance. Times are the wall clock's, which instances share.

#include "store/store.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvo::service::http {

struct ThrottleLimits {
    // Failures of one login from one address before further tries must wait.
    std::size_t free_failures { 5 };
    // The wait after the last free failure; it doubles with each further failure, up to the longest.
    std::chrono::seconds first_delay { 1 };
    std::chrono::seconds longest_delay { std::chrono::minutes(15) };
    // Failures are forgotten this long after the last one.
    std::chrono::seconds forget_after { std::chrono::hours(1) };
    // Registrations from one address within the window.
    std::size_t registrations_per_address { 10 };
    std::chrono::seconds registration_window { std::chrono::minutes(10) };
};

class LoginThrottle {
public:
    using Clock = std::chrono::system_clock;

    explicit LoginThrottle(Store& store, ThrottleLimits limits = {});

    // How long a sign-in of `login` from `address` must still wait; zero when it may be tried now. The login is
    // compared ignoring ASCII letter case, like the store's logins.
    Result<Clock::duration> sign_in_wait(const std::string& login, const std::string& address, Clock::time_point now);
    Result<void> record_failure(const std::string& login, const std::string& address, Clock::time_point now);
    // The login's failures from this address are forgotten.
    Result<void> record_success(const std::string& login, const std::string& address);

    // Counts a registration from `address` and answers zero, or answers how long the next one must wait.
    Result<Clock::duration> take_registration(const std::string& address, Clock::time_point now);

private:
    Clock::duration delay_after(std::int64_t failures) const;
    // Drops what no longer counts from the store, once a sweep interval has passed.
    Result<void> forget_old(PreciseTime now);

    Store& m_store;
    ThrottleLimits m_limits;
    std::atomic<std::int64_t> m_last_sweep_ms { INT64_MIN };
};

} // namespace kelvo::service::http
