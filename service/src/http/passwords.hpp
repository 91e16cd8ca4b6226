#pragma once

// Passwords are kept only as Argon2id hashes in the encoded form ("$argon2id$v=19$m=…"), which carries its own
// salt and cost, so the cost can rise later without breaking older accounts. Each hash takes 46 MiB while it runs, so
// only a few run at once, whatever the number of requests: the others wait their turn.

#include "base/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::service::http {

inline constexpr std::size_t min_password_length = 10;
// Longer passwords only make hashing slower; nobody types more than this.
inline constexpr std::size_t max_password_length = 256;

// What keeps a new password from being taken: fewer than min_password_length characters, more than
// max_password_length bytes, nothing but white space, or text that is not UTF-8.
enum class PasswordProblem { too_short, too_long, blank, not_text };
std::optional<PasswordProblem> new_password_problem(std::string_view password);

// At most this many hashes or checks run at once.
inline constexpr std::ptrdiff_t most_password_hashes_at_once = 2;

// One of those turns, held while it lives: every hash and check takes one, waiting while none is free.
class PasswordHashingTurn {
public:
    PasswordHashingTurn();
    ~PasswordHashingTurn();
    PasswordHashingTurn(const PasswordHashingTurn&) = delete;
    PasswordHashingTurn& operator=(const PasswordHashingTurn&) = delete;
};

Result<std::string> hash_password(std::string_view password);
bool password_matches(std::string_view password, const std::string& encoded_hash);
// Spends the time of one check without an account, so an unknown login answers as slowly as a known one.
void spend_password_check(std::string_view password);

} // namespace kelvo::service::http
