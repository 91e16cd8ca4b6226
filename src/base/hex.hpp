#pragma once

// Bytes as lower-case hexadecimal text, the form digests, tokens and secrets take here.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelvo {

inline constexpr std::string_view lower_hex_digits = "0123456789abcdef";

inline std::string lower_hex(std::span<const unsigned char> bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text += lower_hex_digits[byte >> 4];
        text += lower_hex_digits[byte & 0x0f];
    }
    return text;
}

// A 64-bit number as 16 lower-case hexadecimal digits, zero-padded.
inline std::string lower_hex(std::uint64_t value)
{
    std::string text(16, '0');
    for (auto digit = text.rbegin(); digit != text.rend(); ++digit, value >>= 4)
        *digit = lower_hex_digits[value & 0x0f];
    return text;
}

// A hexadecimal digit in either letter case.
inline bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Exactly `length` characters, each a lower-case hexadecimal digit.
inline bool is_lower_hex(std::string_view text, std::size_t length)
{
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

} // namespace kelvo
