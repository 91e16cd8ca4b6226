#include "assets/asset_request.hpp"

#include <algorithm>
#include <limits>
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

static std::string_view trim_blanks(std::string_view text)
{
    auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

static bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [&](char a, char b) { return lower(a) == lower(b); });
}

static bool is_decimal(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of a run of decimal digits; values beyond 2^64 - 1 become 2^64 - 1, which lies beyond every file.
static std::uint64_t saturating_decimal(std::string_view digits)
{
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : digits) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10)
            return max;
        value = value * 10 + digit;
    }
    return value;
}

// Exact comparison of two runs of decimal digits of any length.
static bool decimal_less(std::string_view a, std::string_view b)
{
    auto strip_zeros
        = [](std::string_view digits) { return digits.substr(std::min(digits.find_first_not_of('0'), digits.size())); };
    a = strip_zeros(a);
    b = strip_zeros(b);
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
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

RangeAnswer parse_range_header(std::string_view header_value, std::uint64_t file_size)
{
    constexpr std::string_view unit = "bytes=";
    std::string_view value = trim_blanks(header_value);
    if (!starts_with_ignoring_case(value, unit))
        return WholeFile {};
    std::string_view ranges = trim_blanks(value.substr(unit.size()));
    std::size_t dash = ranges.find('-');
    if (dash == std::string_view::npos)
        return WholeFile {};
    std::string_view first_text = ranges.substr(0, dash);
    std::string_view last_text = ranges.substr(dash + 1);

    if (first_text.empty()) {
        // "bytes=-n": the last n bytes, or the whole file when it is shorter.
        if (!is_decimal(last_text))
            return WholeFile {};
        std::uint64_t suffix_length = saturating_decimal(last_text);
        if (suffix_length == 0)
            return UnsatisfiableRange {};
        if (file_size == 0)
            return WholeFile {};
        return ByteRange { file_size - std::min(suffix_length, file_size), file_size - 1 };
    }

    // "bytes=a-b" and "bytes=a-"; a range that ends before it starts makes the header invalid.
    if (!is_decimal(first_text) || (!last_text.empty() && !is_decimal(last_text)))
        return WholeFile {};
    if (!last_text.empty() && decimal_less(last_text, first_text))
        return WholeFile {};
    std::uint64_t first = saturating_decimal(first_text);
    if (first >= file_size)
        return UnsatisfiableRange {};
    std::uint64_t last = last_text.empty() ? file_size - 1 : std::min(saturating_decimal(last_text), file_size - 1);
    return ByteRange { first, last };
}

} // namespace kelvo::assets
