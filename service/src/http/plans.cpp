/*
 * Holds the plans in one constant table and offers it as a span, by id and as JSON. Lookup and
 * JSON both read that table, so a plan added there appears in both.
 */
#include "http/plans.hpp"

#include "base/json.hpp"

#include <algorithm>
#include <array>

namespace kelvo::service::http {

namespace {

// Fields left out keep their defaults: prices and collections are 0, and the optional limits are
// empty, meaning no limit. A yearly price is ten monthly ones, as 199 * 10 = 1990.
constexpr std::array<Plan, 4> plan_table { {
    { .id = "free", .bytes = 100'000'000, .collections = 1, .tracks = 10, .keep_tracks_for = std::chrono::days(7) },
    { .id = "artist",
        .bytes = 2'000'000'000,
        .month_rub = 199,
        .year_rub = 1990,
        .month_xtr = 100,
        .year_xtr = 1000,
        .collections = 10 },
    { .id = "artist_pro",
        .bytes = 10'000'000'000,
        .month_rub = 499,
        .year_rub = 4990,
        .month_xtr = 250,
        .year_xtr = 2500,
        .collections = 50 },
    { .id = "extra", .bytes = 500'000'000, .month_rub = 99, .year_rub = 990, .month_xtr = 50, .year_xtr = 500 },
} };

} // namespace

std::span<const Plan> plans() { return plan_table; }

// The id must match exactly, letter case included. The pointer stays valid for the whole run,
// since the table is static.
const Plan* find_plan(std::string_view id)
{
    auto found = std::find_if(plan_table.begin(), plan_table.end(), [&](const Plan& plan) { return plan.id == id; });
    return found == plan_table.end() ? nullptr : &*found;
}

Json plans_json()
{
    Json list = Json::array();
    for (const auto& plan : plans()) {
        list.push_back({
            { "id", plan.id },
            { "bytes", plan.bytes },
            { "month", plan.month_rub },
            { "year", plan.year_rub },
            { "monthXTR", plan.month_xtr },
            { "yearXTR", plan.year_xtr },
        });
    }
    return Json { { "plans", std::move(list) }, { "testMode", payments_simulated } };
}

} // namespace kelvo::service::http
