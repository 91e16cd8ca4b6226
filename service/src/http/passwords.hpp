#pragma once

// Passwords are kept only as Argon2id hashes in the encoded form ("$argon2id$v=19$m=…"), which carries its own
// salt and cost, so the cost can rise later without breaking older accounts.

#include "base/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::service::http {

inline constexpr std::size_t min_password_length = 10;
// Longer passwords only make hashing slower; nobody types more than this.
inline constexpr std::size_t max_password_length = 256;

Result<std::string> hash_password(std::string_view password);
bool password_matches(std::string_view password, const std::string& encoded_hash);
// Spends the time of one check without an account, so an unknown login answers as slowly as a known one.
void spend_password_check(std::string_view password);

} // namespace kelvo::service::http
