#pragma once

// The signed-in account's bearer token, kept across restarts in each build's own data folder, sealed for the current
// user and bound to the build: a token saved by one build never opens in the other.

#include "base/json.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo::session {

// The longest token kept, in bytes.
inline constexpr std::size_t account_token_max_size = 1024;
// A larger file holds no token and is never read.
inline constexpr std::uint64_t account_token_file_size_limit = 16384;

// What a build's token blob is bound to: "<identifier>/account-token".
std::string account_token_purpose(std::string_view app_identifier);

// <the build's data folder>/account-token.bin; "unknown path" without a data folder.
Result<std::string> account_token_path(std::string_view app_identifier);

// 1 to 1024 bytes, each a visible ASCII character (0x21 to 0x7E).
bool is_valid_account_token(std::string_view token);

// Seals `token` and replaces the build's file with it whole; an empty token removes the file (none there is fine).
// Answers null. A token that is not valid is refused before anything is touched.
Result<Json> save_account_token(std::string_view app_identifier, std::string_view token);

// The build's token as a JSON string; "" when there is no file, when it is over the size limit, or when it does not
// open for this user and build. Never changes the file.
Result<Json> load_account_token(std::string_view app_identifier);

} // namespace kelvo::session
