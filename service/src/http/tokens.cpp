/*
 * Makes sign-in tokens, checks their form, hashes them for lookup and takes them out of an
 * Authorization header.
 */
#include "http/tokens.hpp"

#include "base/hex.hpp"

#include <array>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace kelvo::service::http {

namespace {

constexpr std::size_t token_bytes = 32;

} // namespace

Result<std::string> new_token()
{
    std::array<unsigned char, token_bytes> bytes {};
    // Anything but 1 means failure, and the array may still be all zeros, so no token is made from
    // it.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return make_error("the random number generator failed");
    return lower_hex(bytes);
}

bool is_token_text(std::string_view text) { return is_lower_hex(text, token_bytes * 2); }

std::string token_hash(std::string_view token)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest {};
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest.data());
    return lower_hex(digest);
}

std::string_view bearer_token(std::string_view authorization)
{
    constexpr std::string_view scheme = "Bearer ";
    // A header of just the scheme holds no token and gives an empty view.
    if (authorization.size() <= scheme.size() || authorization.substr(0, scheme.size()) != scheme)
        return {};
    auto token = authorization.substr(scheme.size());
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ')
        token.remove_suffix(1);
    // A view into the caller's header text, valid only as long as that text.
    return token;
}

} // namespace kelvo::service::http
