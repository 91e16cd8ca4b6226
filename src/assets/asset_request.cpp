#include "assets/asset_request.hpp"

#include <algorithm>
#include <openssl/crypto.h>
#include <optional>

namespace kelvo::assets {

static Error forbidden() { return make_error(std::string(forbidden_text)); }

// Compares the secret segment without an early exit, so the time taken says nothing about how many
// leading bytes were right. The length of the secret is not secret.
static bool secrets_match(std::string_view given, std::string_view expected)
{
    if (expected.empty() || given.size() != expected.size())
        return false;
    return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// Takes the next non-empty component off the front of `rest`.
static std::optional<std::string_view> next_component(std::string_view& rest)
{
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    if (rest.empty())
        return std::nullopt;
    std::size_t end = std::min(rest.find('/'), rest.size());
    std::string_view component = rest.substr(0, end);
    rest.remove_prefix(end);
    return component;
}

Result<std::string> asset_path_from_request(std::string_view request_path, std::string_view secret)
{
    if (request_path.empty() || request_path.front() != '/')
        return forbidden();
    std::string_view rest = request_path.substr(1);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return forbidden();
    if (!secrets_match(rest.substr(0, slash), secret))
        return forbidden();
    // What follows the secret's slash is the file's path itself, so it begins with its own slash.
    std::string_view path = rest.substr(slash + 1);
    if (!is_plain_absolute_path(path))
        return forbidden();
    return std::string(path);
}

bool is_plain_absolute_path(std::string_view path)
{
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos)
        return false;
    while (auto component = next_component(path)) {
        if (*component == "." || *component == "..")
            return false;
    }
    return true;
}

bool lies_under(std::string_view canonical_path, std::string_view canonical_root)
{
    if (!is_plain_absolute_path(canonical_path) || !is_plain_absolute_path(canonical_root))
        return false;
    while (auto root_component = next_component(canonical_root)) {
        auto path_component = next_component(canonical_path);
        if (!path_component || *path_component != *root_component)
            return false;
    }
    return next_component(canonical_path).has_value();
}

} // namespace kelvo::assets
