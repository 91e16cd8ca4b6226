#pragma once

// The plans an account can be on, their storage and their prices. Payments are simulated: orders are test
// orders an operator confirms.

#include "base/json.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kelvo::service::http {

inline constexpr bool payments_simulated = true;

struct Plan {
    std::string_view id;
    std::int64_t bytes {}; // storage the plan gives; for "extra", storage it adds
    std::int64_t month_rub {};
    std::int64_t year_rub {}; // ten months: two months free
    std::int64_t month_xtr {};
    std::int64_t year_xtr {};
    std::int64_t collections {}; // own collections allowed, the house collection not counted
    std::optional<std::int64_t> tracks {}; // most tracks kept at once, when limited
    std::optional<std::chrono::days> keep_tracks_for {}; // how long an upload stays, when limited
};

// Every plan that can be ordered or held, in the order they are offered.
std::span<const Plan> plans();
const Plan* find_plan(std::string_view id);

// The house owner publishes within the server's shared storage and needs no plan.
inline constexpr std::int64_t owner_storage_bytes = 20'000'000'000;
inline constexpr std::int64_t owner_collections = 100;

Json plans_json();

} // namespace kelvo::service::http
