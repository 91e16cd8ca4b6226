#include "http/tokens.hpp"

#include <algorithm>
#include <array>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace kelvo::service::http {

namespace {

constexpr std::size_t token_bytes = 32;

std::string lower_hex(const unsigned char* bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

} // namespace

Result<std::string> new_token()
{
    std::array<unsigned char, token_bytes> bytes {};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return make_error("the random number generator failed");
    return lower_hex(bytes.data(), bytes.size());
}

bool is_token_text(std::string_view text)
{
    return text.size() == token_bytes * 2 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

std::string token_hash(std::string_view token)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest {};
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest.data());
    return lower_hex(digest.data(), digest.size());
}

std::string_view bearer_token(std::string_view authorization)
{
    constexpr std::string_view scheme = "Bearer ";
    if (authorization.size() <= scheme.size() || authorization.substr(0, scheme.size()) != scheme)
        return {};
    auto token = authorization.substr(scheme.size());
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ')
        token.remove_suffix(1);
    return token;
}

} // namespace kelvo::service::http
