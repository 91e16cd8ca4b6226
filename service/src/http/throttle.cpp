#include "http/throttle.hpp"

#include <algorithm>
#include <cctype>

namespace kelvo::service::http {

namespace {

std::string login_key(const std::string& login)
{
    std::string key = login;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key;
}

} // namespace

LoginThrottle::LoginThrottle(ThrottleLimits limits)
    : m_limits(limits)
{
}

bool LoginThrottle::allows(const std::string& login, const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    const auto key = login_key(login);
    forget_old(m_by_login, key, now);
    forget_old(m_by_address, address, now);
    const auto count = [](const Failures& failures, const std::string& k) {
        auto found = failures.find(k);
        return found == failures.end() ? std::size_t { 0 } : found->second.size();
    };
    return count(m_by_login, key) < m_limits.failures_per_login
        && count(m_by_address, address) < m_limits.failures_per_address;
}

void LoginThrottle::record_failure(const std::string& login, const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    forget_all_old(now);
    m_by_login[login_key(login)].push_back(now);
    m_by_address[address].push_back(now);
}

void LoginThrottle::record_success(const std::string& login)
{
    std::lock_guard lock(m_mutex);
    m_by_login.erase(login_key(login));
}

void LoginThrottle::forget_old(Failures& failures, const std::string& key, Clock::time_point now)
{
    auto found = failures.find(key);
    if (found == failures.end())
        return;
    auto& times = found->second;
    while (!times.empty() && now - times.front() >= m_limits.window)
        times.pop_front();
    if (times.empty())
        failures.erase(found);
}

// Keeps memory bounded by the failures of one window, however many logins and addresses have tried.
void LoginThrottle::forget_all_old(Clock::time_point now)
{
    if (now - m_last_sweep < m_limits.window)
        return;
    m_last_sweep = now;
    for (auto* failures : { &m_by_login, &m_by_address }) {
        std::erase_if(*failures, [&](const auto& entry) { return now - entry.second.back() >= m_limits.window; });
    }
}

} // namespace kelvo::service::http
