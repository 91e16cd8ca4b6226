#pragma once

// The owner session vault: the administrator build saves the owner's sign-in in one protected file, the player reads
// it. Which of the commands may act is decided by the calling build's application identifier.

#include "base/build_info.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "session/owner_bridge.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelvo::session {

inline constexpr std::string_view player_app_identifier = build::player_identifier;
inline constexpr std::string_view admin_app_identifier = build::admin_identifier;
// What the session file's blob is bound to; a blob sealed for anything else does not open as a session.
inline constexpr std::string_view owner_session_purpose = "com.tarvine.kelvoplay.admin/owner-player-session";
// A larger file is no session and is never read.
inline constexpr std::uint64_t owner_session_size_limit = 16384;

// Milliseconds since 1970-01-01 UTC, or the clock's error text.
using MillisecondClock = std::function<Result<std::uint64_t>()>;
Result<std::uint64_t> system_clock_ms();

// <data folder>/com.tarvine.kelvoplay.admin/owner-player-session.bin for both builds; "unknown path" without one.
Result<std::string> owner_session_path();

// Administrator build only. Checks the token and the endpoint, then replaces the file whole. Answers null.
Result<Json> save_owner_session(std::string_view app_identifier, const OwnerBridge& session);

// Player only (null elsewhere). The stored record while it has not expired, else null. Never changes the file.
Result<Json> load_owner_session(std::string_view app_identifier);
Result<Json> load_owner_session(std::string_view app_identifier, const MillisecondClock& clock);

// Administrator build only. Removes the file; null also when there is none.
Result<Json> clear_owner_session(std::string_view app_identifier);

} // namespace kelvo::session
