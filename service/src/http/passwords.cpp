/*
 * Checks new passwords, hashes them with Argon2id and compares a given password with a stored
 * hash. Hashing and comparing both draw on one process-wide semaphore, taken through a scoped
 * turn, which bounds the memory they use together. A check for an unknown login runs the same
 * comparison against a made-up hash.
 */
#include "http/passwords.hpp"

#include "http/text_rules.hpp"

#include <argon2.h>
#include <array>
#include <openssl/rand.h>
#include <semaphore>

namespace kelvo::service::http {

namespace {

// OWASP's first Argon2id choice: 46 MiB of memory, one pass, one lane.
constexpr std::uint32_t time_cost = 1;
constexpr std::uint32_t memory_kib = 46 * 1024;
constexpr std::uint32_t lanes = 1;
constexpr std::size_t salt_bytes = 16;
constexpr std::size_t hash_bytes = 32;

// The turns of the hashes and checks.
std::counting_semaphore<most_password_hashes_at_once>& hashing_turns()
{
    // Built on first use, which C++ makes safe between threads. Two turns of 46 MiB put the peak
    // at about 92 MiB.
    static std::counting_semaphore<most_password_hashes_at_once> turns { most_password_hashes_at_once };
    return turns;
}

} // namespace

PasswordHashingTurn::PasswordHashingTurn() { hashing_turns().acquire(); }

PasswordHashingTurn::~PasswordHashingTurn() { hashing_turns().release(); }

std::optional<PasswordProblem> new_password_problem(std::string_view password)
{
    // Encoding comes first, so characters are counted on valid text. The minimum counts characters
    // but the maximum counts bytes: 200 two-byte letters are 400 bytes, too long.
    if (!is_valid_text(password))
        return PasswordProblem::not_text;
    if (character_count(password) < min_password_length)
        return PasswordProblem::too_short;
    if (password.size() > max_password_length)
        return PasswordProblem::too_long;
    if (is_blank(password))
        return PasswordProblem::blank;
    return std::nullopt;
}

Result<std::string> hash_password(std::string_view password)
{
    std::array<unsigned char, salt_bytes> salt {};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        return make_error("the random number generator failed");
    // The length includes the terminating NUL that the C library writes, which is cut off below.
    std::string encoded(argon2_encodedlen(time_cost, memory_kib, lanes, salt_bytes, hash_bytes, Argon2_id), '\0');
    const PasswordHashingTurn turn;
    const int status = argon2id_hash_encoded(time_cost, memory_kib, lanes, password.data(), password.size(),
        salt.data(), salt.size(), hash_bytes, encoded.data(), encoded.size());
    if (status != ARGON2_OK)
        return make_error(std::string("password hashing failed: ") + argon2_error_message(status));
    encoded.resize(encoded.find('\0'));
    return encoded;
}

bool password_matches(std::string_view password, const std::string& encoded_hash)
{
    const PasswordHashingTurn turn;
    // The salt and cost are read from the encoded hash, not from the constants above. An error,
    // such as a hash that cannot be decoded, counts as no match.
    return argon2id_verify(encoded_hash.c_str(), password.data(), password.size()) == ARGON2_OK;
}

void spend_password_check(std::string_view password)
{
    // Made once, on the first call. Its turn is released before the comparison takes another, so
    // no thread waits for a second turn while holding one.
    static const std::string stand_in = [] {
        auto hash = hash_password("a password nobody has");
        return hash.ok() ? std::move(hash).value() : std::string();
    }();
    (void)password_matches(password, stand_in);
}

} // namespace kelvo::service::http
