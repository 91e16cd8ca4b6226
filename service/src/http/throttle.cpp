/*
 * Decides how long a sign-in or registration must wait, from counts kept in the store. Callers ask
 * sign_in_wait() before a try and report its outcome with record_failure() or record_success();
 * take_registration() checks and counts in one call. The methods that take a time first let
 * forget_old() sweep stale entries, at most once per interval for each throttle object.
 */
#include "http/throttle.hpp"

#include <algorithm>

namespace kelvo::service::http {

namespace {

// The store is swept of what no longer counts this often, however many logins and addresses have tried.
constexpr std::chrono::minutes sweep_interval { 1 };

PreciseTime precise(LoginThrottle::Clock::time_point time)
{
    return std::chrono::floor<std::chrono::milliseconds>(time);
}

} // namespace

LoginThrottle::LoginThrottle(Store& store, ThrottleLimits limits)
    : m_store(store)
    , m_limits(limits)
{
}

LoginThrottle::Clock::duration LoginThrottle::delay_after(std::int64_t failures) const
{
    const auto free_failures = static_cast<std::int64_t>(m_limits.free_failures);
    if (failures < free_failures)
        return Clock::duration::zero();
    // By default the 5th failure costs 1 s, the 6th 2 s, the 7th 4 s, and the 15th would cost 1024
    // s but is cut to 900. Stopping at the cap also keeps a huge count from overflowing the delay.
    Clock::duration delay = m_limits.first_delay;
    for (auto more = failures - free_failures; more > 0 && delay < m_limits.longest_delay; --more)
        delay *= 2;
    return std::min<Clock::duration>(delay, m_limits.longest_delay);
}

Result<LoginThrottle::Clock::duration> LoginThrottle::sign_in_wait(
    const std::string& login, const std::string& address, Clock::time_point now)
{
    const auto at = precise(now);
    KELVO_TRY(forget_old(at));
    const auto failures = KELVO_TRY(m_store.sign_in_failures(login, address));
    // The age is checked here too, as the sweep may not have reached this entry yet.
    if (!failures || at - failures->last >= m_limits.forget_after)
        return Clock::duration::zero();
    const auto free_at = failures->last + delay_after(failures->count);
    return std::max<Clock::duration>(Clock::duration::zero(), free_at - at);
}

Result<void> LoginThrottle::record_failure(const std::string& login, const std::string& address, Clock::time_point now)
{
    const auto at = precise(now);
    KELVO_TRY(forget_old(at));
    return m_store.record_sign_in_failure(login, address, at, at - m_limits.forget_after);
}

Result<void> LoginThrottle::record_success(const std::string& login, const std::string& address)
{
    return m_store.forget_sign_in_failures(login, address);
}

Result<LoginThrottle::Clock::duration> LoginThrottle::take_registration(
    const std::string& address, Clock::time_point now)
{
    const auto at = precise(now);
    KELVO_TRY(forget_old(at));
    const auto oldest = KELVO_TRY(m_store.take_registration(
        address, at, at - m_limits.registration_window, static_cast<std::int64_t>(m_limits.registrations_per_address)));
    if (!oldest)
        return Clock::duration::zero();
    // A time from the store means refusal until that registration leaves the window: one made 7
    // minutes ago in a window of 10 leaves 3 to wait.
    return std::max<Clock::duration>(Clock::duration::zero(), *oldest + m_limits.registration_window - at);
}

Result<void> LoginThrottle::forget_old(PreciseTime now)
{
    // One caller sweeps per interval; the others go on at once.
    auto last = m_last_sweep_ms.load();
    const auto now_ms = now.time_since_epoch().count();
    // INT64_MIN means no sweep yet; it is tested first because subtracting it would overflow.
    if (last != INT64_MIN && now_ms - last < std::chrono::milliseconds(sweep_interval).count())
        return {};
    // Of several callers that read the same old stamp, only one succeeds in replacing it and
    // sweeps.
    if (!m_last_sweep_ms.compare_exchange_strong(last, now_ms))
        return {};
    return m_store.forget_throttle_until(now - m_limits.forget_after, now - m_limits.registration_window);
}

} // namespace kelvo::service::http
