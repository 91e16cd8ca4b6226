#pragma once

// Reading UTF-8 one code point at a time, with the Unicode rules for what is well formed: no overlong forms, no
// surrogates, nothing past U+10FFFF.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvo::utf8 {

inline bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed sequence at `text[at]`, or the number of bytes that make up its maximal
// ill-formed prefix negated (at least one), following the Unicode substitution of maximal subparts.
inline int sequence_at(std::string_view text, std::size_t at)
{
    auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return 1;
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong below U+0800
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong below U+10000
        if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return -1;
    }
    std::size_t got = 1;
    if (at + 1 >= text.size())
        return -1;
    auto second = static_cast<unsigned char>(text[at + 1]);
    if (second < low || second > high)
        return -1;
    got = 2;
    while (got < static_cast<std::size_t>(length)) {
        if (at + got >= text.size() || !is_continuation(static_cast<unsigned char>(text[at + got])))
            return -static_cast<int>(got);
        ++got;
    }
    return length;
}

// The code point of the well-formed sequence of `length` bytes at `text[at]`.
inline std::uint32_t code_point_at(std::string_view text, std::size_t at, int length)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + i])); };
    switch (length) {
    case 1:
        return byte(0);
    case 2:
        return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
        return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
        return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

// The Unicode White_Space property.
inline bool is_white_space(std::uint32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Calls `visit(code_point)` for each code point while it answers true; false when the text is not well formed or a
// visit answered false.
template <typename Visit> bool each_code_point(std::string_view text, Visit visit)
{
    for (std::size_t at = 0; at < text.size();) {
        const int length = sequence_at(text, at);
        if (length <= 0 || !visit(code_point_at(text, at, length)))
            return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

inline bool is_valid(std::string_view text)
{
    return each_code_point(text, [](std::uint32_t) { return true; });
}

} // namespace kelvo::utf8
