#pragma once

// The owner session record shared by the administrator build and the player.

#include "base/json.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <string>

namespace kelvo::session {

struct OwnerBridge {
    std::string token;
    std::string endpoint;
    std::uint64_t expires { 0 }; // ms since 1970-01-01 UTC
};

// Reads the three required members; others are ignored. `expires` must be a non-negative JSON integer.
// A failure is the JSON reader's message.
Result<OwnerBridge> owner_bridge_from_json(const Json& value);

// Members in the order token, endpoint, expires.
Json owner_bridge_to_json(const OwnerBridge& record);

} // namespace kelvo::session
