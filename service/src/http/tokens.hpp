#pragma once

// Sign-in tokens: 32 random bytes written as 64 lower-case hex digits. Only their SHA-256 is kept.

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace kelvo::service::http {

Result<std::string> new_token();
bool is_token_text(std::string_view text);
// SHA-256 of the token's text, as 64 lower-case hex digits: what the store keeps and looks up.
std::string token_hash(std::string_view token);

// The token of an "Authorization: Bearer <token>" header; empty when the header holds none.
std::string_view bearer_token(std::string_view authorization);

} // namespace kelvo::service::http
