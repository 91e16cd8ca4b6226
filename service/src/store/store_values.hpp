#pragma once

// What every Store backend makes and reads the same way: random ids, PIN scope names, order words and times
// as whole seconds.

#include "base/result.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::service::store_values {

inline std::int64_t seconds(Time time) { return time.time_since_epoch().count(); }
inline Time time_from(std::int64_t value) { return Time { std::chrono::seconds { value } }; }
inline std::optional<Time> optional_time(std::optional<std::int64_t> value)
{
    return value ? std::optional<Time> { time_from(*value) } : std::nullopt;
}
inline std::optional<std::int64_t> optional_seconds(std::optional<Time> time)
{
    return time ? std::optional<std::int64_t> { seconds(*time) } : std::nullopt;
}

// `length` letters of `alphabet` (16 or 32 letters) from the system's random source.
Result<std::string> random_text(std::string_view alphabet, std::size_t length);

// Referral codes are typed by people: no 0/O or 1/I.
inline constexpr std::string_view referral_letters = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr std::size_t referral_code_length = 8;
inline constexpr std::size_t collection_id_digits = 16;
inline constexpr std::size_t track_id_digits = 16;
inline constexpr std::size_t order_id_digits = 20;
// How many random ids are tried before a write gives up.
inline constexpr int id_attempts = 8;

inline std::string pin_scope_of(AccountId account) { return "acct:" + std::to_string(account); }

// What a PIN scope's name says: the anonymous scope (no account), an account's scope, or nothing (empty).
struct ScopeName {
    std::optional<AccountId> account;
};
std::optional<ScopeName> read_pin_scope(std::string_view scope);

Result<Period> period_from(std::string_view name);
Result<OrderStatus> order_status_from(std::string_view name);

// The end of a paid period that `length` extends from `now`, or from `until` while it still runs.
inline Time extended(std::optional<Time> until, Time now, std::chrono::seconds length)
{
    return std::max(until.value_or(now), now) + length;
}
inline std::chrono::seconds period_length(Period period)
{
    return period == Period::year ? std::chrono::seconds { year_length } : std::chrono::seconds { month_length };
}

} // namespace kelvo::service::store_values
