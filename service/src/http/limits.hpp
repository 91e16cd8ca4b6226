#pragma once

// What an account may do right now, from its plan and the dates its payments run to. A paid plan that has
// run out keeps its storage for a grace period in which nothing new can be published; after it the account
// is on the free plan again (its tracks stay, but nothing more fits until it is under the free quota).

#include "store/store.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvo::service::http {

inline constexpr std::chrono::days grace_period { 30 };

struct Limits {
    std::string role {}; // the plan in force, or "owner"
    std::optional<Time> until {}; // when the plan in force runs out, for paid plans
    std::optional<Time> grace {}; // set while in the grace period: when it ends
    std::int64_t quota_bytes {};
    std::optional<std::int64_t> most_tracks {}; // for plans that limit the count
    std::int64_t collections {}; // own collections allowed, the house collection not counted
    std::optional<std::chrono::days> keep_tracks_for {}; // uploads expire after this, for plans that limit it

    // Publishing stops in the grace period, except into the house collection.
    bool may_publish_into(std::string_view collection_id) const
    {
        return !grace || collection_id == house_collection_id;
    }
    Quota quota() const { return { .bytes = quota_bytes, .tracks = most_tracks.value_or(INT64_MAX) }; }
};

Limits limits_of(const Account& account, Time now);

} // namespace kelvo::service::http
