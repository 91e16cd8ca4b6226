#pragma once

// What every Store backend makes and reads the same way: random ids, PIN scope names, order words and times
// as whole seconds.

#include "base/result.hpp"
#include "store/store.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::service::store_values {

inline std::int64_t seconds(Time time) { return time.time_since_epoch().count(); }
inline Time time_from(std::int64_t value) { return Time { std::chrono::seconds { value } }; }
inline std::int64_t milliseconds(PreciseTime time) { return time.time_since_epoch().count(); }
inline PreciseTime precise_time_from(std::int64_t value) { return PreciseTime { std::chrono::milliseconds { value } }; }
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

// What confirming a paid order gives its account: the storage add-on runs longer, or the plan becomes its role until
// `until` (extended while the same plan still runs, else from now).
struct PaidPeriod {
    bool extra_storage {};
    std::string role;
    Time until {};
};
inline PaidPeriod paid_period(const Account& holder, std::string_view product, Period period, Time now)
{
    const auto length = period_length(period);
    if (product == extra_storage_plan)
        return { .extra_storage = true, .role = holder.role, .until = extended(holder.extra_until, now, length) };
    return { .extra_storage = false,
        .role = std::string(product),
        .until = holder.role == product ? extended(holder.paid_until, now, length) : now + length };
}

// What a store answers for a track or an order it has just added under `id`.
inline Track added_track(std::string id, const NewTrack& track, Time now)
{
    return Track {
        .id = std::move(id),
        .collection_id = track.collection_id,
        .filename = track.filename,
        .title = track.title,
        .artist = track.artist,
        .is_protected = track.is_protected,
        .allow_download = track.allow_download,
        .bytes = track.bytes,
        .sha256 = track.sha256,
        .votes = 0,
        .created = now,
        .expires = track.expires,
    };
}
inline Order added_order(std::string id, const NewOrder& order, Time now)
{
    return Order {
        .id = std::move(id),
        .account = order.account,
        .product = order.product,
        .period = order.period,
        .provider = order.provider,
        .amount = order.amount,
        .currency = order.currency,
        .status = OrderStatus::pending,
        .created = now,
    };
}

// Rows as both backends select them (flags as 0 or 1), whatever their row type: integer(), optional_integer() and
// text() by column.
inline constexpr auto account_from = [](const auto& row) {
    return Account {
        .id = row.integer(0),
        .login = row.text(1),
        .name = row.text(2),
        .password_hash = row.text(3),
        .role = row.text(4),
        .paid_until = optional_time(row.optional_integer(5)),
        .extra_until = optional_time(row.optional_integer(6)),
        .house_owner = row.integer(7) != 0,
        .referral_code = row.text(8),
        .referrer = row.optional_integer(9),
        .created = time_from(row.integer(10)),
    };
};

inline constexpr auto collection_from
    = [](const auto& row) { return Collection { .id = row.text(0), .owner = row.integer(1), .name = row.text(2) }; };

inline constexpr auto track_from = [](const auto& row) {
    return Track {
        .id = row.text(0),
        .collection_id = row.text(1),
        .filename = row.text(2),
        .title = row.text(3),
        .artist = row.text(4),
        .is_protected = row.integer(5) != 0,
        .allow_download = row.integer(6) != 0,
        .bytes = row.integer(7),
        .sha256 = row.text(8),
        .votes = row.integer(9),
        .created = time_from(row.integer(10)),
        .expires = optional_time(row.optional_integer(11)),
    };
};

inline constexpr auto hidden_track_from = [](const auto& row) {
    return HiddenTrack { .id = row.text(0), .filename = row.text(1), .is_protected = row.integer(2) != 0 };
};

inline constexpr auto audio_claim_from = [](const auto& row) {
    return AudioClaim {
        .id = row.integer(0), .sha256 = row.text(1), .holder = row.text(2), .taken = time_from(row.integer(3))
    };
};

inline constexpr auto sign_in_failures_from = [](const auto& row) {
    return SignInFailures { .count = row.integer(0), .last = precise_time_from(row.integer(1)) };
};

inline constexpr auto order_from = [](const auto& row) -> Result<Order> {
    return Order {
        .id = row.text(0),
        .account = row.integer(1),
        .product = row.text(2),
        .period = KELVO_TRY(period_from(row.text(3))),
        .provider = row.text(4),
        .amount = row.integer(5),
        .currency = row.text(6),
        .status = KELVO_TRY(order_status_from(row.text(7))),
        .created = time_from(row.integer(8)),
    };
};

} // namespace kelvo::service::store_values
