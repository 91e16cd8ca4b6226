#include "http/throttle.hpp"

#include <algorithm>
#include <cctype>

namespace kelvo::service::http {

namespace {

// Memory is swept of what no longer counts this often, however many logins and addresses have tried.
constexpr std::chrono::minutes sweep_interval { 1 };

std::string failure_key(const std::string& login, const std::string& address)
{
    std::string key = login;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    // A login holds no line break, so the pair reads back one way only.
    return key + '\n' + address;
}

} // namespace

LoginThrottle::LoginThrottle(ThrottleLimits limits)
    : m_limits(limits)
{
}

LoginThrottle::Clock::duration LoginThrottle::delay_after(std::size_t failures) const
{
    if (failures < m_limits.free_failures)
        return Clock::duration::zero();
    Clock::duration delay = m_limits.first_delay;
    for (std::size_t more = failures - m_limits.free_failures; more > 0 && delay < m_limits.longest_delay; --more)
        delay *= 2;
    return std::min<Clock::duration>(delay, m_limits.longest_delay);
}

LoginThrottle::Clock::duration LoginThrottle::sign_in_wait(
    const std::string& login, const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    forget_old(now);
    const auto found = m_failures.find(failure_key(login, address));
    if (found == m_failures.end() || now - found->second.last >= m_limits.forget_after)
        return Clock::duration::zero();
    const auto free_at = found->second.last + delay_after(found->second.count);
    return std::max(Clock::duration::zero(), free_at - now);
}

void LoginThrottle::record_failure(const std::string& login, const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    forget_old(now);
    auto& failures = m_failures[failure_key(login, address)];
    if (now - failures.last >= m_limits.forget_after)
        failures.count = 0;
    ++failures.count;
    failures.last = now;
}

void LoginThrottle::record_success(const std::string& login, const std::string& address)
{
    std::lock_guard lock(m_mutex);
    m_failures.erase(failure_key(login, address));
}

LoginThrottle::Clock::duration LoginThrottle::take_registration(const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    forget_old(now);
    auto& times = m_registrations[address];
    while (!times.empty() && now - times.front() >= m_limits.registration_window)
        times.pop_front();
    if (times.size() >= m_limits.registrations_per_address)
        return times.front() + m_limits.registration_window - now;
    times.push_back(now);
    return Clock::duration::zero();
}

void LoginThrottle::forget_old(Clock::time_point now)
{
    if (now - m_last_sweep < sweep_interval)
        return;
    m_last_sweep = now;
    std::erase_if(m_failures, [&](const auto& entry) { return now - entry.second.last >= m_limits.forget_after; });
    std::erase_if(m_registrations, [&](const auto& entry) {
        return entry.second.empty() || now - entry.second.back() >= m_limits.registration_window;
    });
}

} // namespace kelvo::service::http
