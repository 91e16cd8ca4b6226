#pragma once

// Failed sign-ins, counted in memory per login and per remote address: past a few failures within a window,
// further attempts are refused without checking the password.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kelvo::service::http {

struct ThrottleLimits {
    std::size_t failures_per_login { 5 };
    std::size_t failures_per_address { 20 };
    std::chrono::seconds window { std::chrono::minutes(10) };
};

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit LoginThrottle(ThrottleLimits limits = {});

    // The login is the key as typed, compared ignoring ASCII letter case like the store's logins.
    bool allows(const std::string& login, const std::string& address, Clock::time_point now);
    void record_failure(const std::string& login, const std::string& address, Clock::time_point now);
    void record_success(const std::string& login);

private:
    using Failures = std::unordered_map<std::string, std::deque<Clock::time_point>>;

    void forget_old(Failures& failures, const std::string& key, Clock::time_point now);
    void forget_all_old(Clock::time_point now);

    ThrottleLimits m_limits;
    std::mutex m_mutex;
    Failures m_by_login;
    Failures m_by_address;
    Clock::time_point m_last_sweep {};
};

} // namespace kelvo::service::http
