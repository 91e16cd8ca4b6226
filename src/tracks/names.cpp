#include "tracks/names.hpp"

#include <array>
#include <cstdint>

namespace kelvo::tracks {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed sequence at `text[at]`, or the number of bytes that make up its maximal
// ill-formed prefix negated (at least one), following the Unicode substitution of maximal subparts.
int sequence_at(std::string_view text, std::size_t at)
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
std::uint32_t code_point_at(std::string_view text, std::size_t at, int length)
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
bool is_white_space(std::uint32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Valid UTF-8 without white space at either end.
std::string_view trim_white_space(std::string_view text)
{
    // Leading: decode forwards.
    std::size_t begin = 0;
    while (begin < text.size()) {
        int length = sequence_at(text, begin);
        if (length <= 0 || !is_white_space(code_point_at(text, begin, length)))
            break;
        begin += static_cast<std::size_t>(length);
    }
    // Trailing: step back to the start of the last sequence.
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        int length = sequence_at(text, start);
        if (length <= 0 || start + static_cast<std::size_t>(length) != end
            || !is_white_space(code_point_at(text, start, length)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view strip_repeated_suffix(std::string_view text, std::string_view suffix)
{
    while (text.ends_with(suffix))
        text.remove_suffix(suffix.size());
    return text;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lower_ascii(text[i]) != lower[i])
            return false;
    }
    return true;
}

} // namespace

std::string text_from_name(std::string_view bytes)
{
    // Most names are valid already: find where the first ill-formed sequence starts, if anywhere.
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        int length = sequence_at(bytes, at);
        if (length <= 0)
            break;
        at += static_cast<std::size_t>(length);
    }
    std::string text(bytes.substr(0, at));
    if (at == bytes.size())
        return text;
    text.reserve(bytes.size() + 2);
    while (at < bytes.size()) {
        int length = sequence_at(bytes, at);
        if (length > 0) {
            text.append(bytes.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
        } else {
            text.append(replacement_character);
            at += static_cast<std::size_t>(-length);
        }
    }
    return text;
}

std::optional<std::string_view> final_component(std::string_view path)
{
    for (;;) {
        while (!path.empty() && path.back() == '/')
            path.remove_suffix(1);
        if (path.empty())
            return std::nullopt;
        auto slash = path.rfind('/');
        std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (last == "." && slash != std::string_view::npos) {
            path = path.substr(0, slash);
            continue;
        }
        if (last == "." || last == "..")
            return std::nullopt;
        return last;
    }
}

std::optional<std::string_view> extension_of(std::string_view name)
{
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..")
        return std::nullopt;
    return name.substr(dot + 1);
}

std::string_view stem_of(std::string_view name)
{
    if (!extension_of(name))
        return name;
    return name.substr(0, name.rfind('.'));
}

std::string with_extension(std::string_view name, std::string_view extension)
{
    std::string changed(stem_of(name));
    changed += '.';
    changed += extension;
    return changed;
}

bool has_audio_extension(std::string_view path)
{
    static constexpr std::array<std::string_view, 7> audio_extensions
        = { "mp3", "wav", "flac", "ogg", "m4a", "aac", "opus" };
    auto name = final_component(path);
    if (!name)
        return false;
    auto extension = extension_of(*name);
    if (!extension)
        return false;
    for (auto known : audio_extensions) {
        if (equal_ignoring_ascii_case(*extension, known))
            return true;
    }
    return false;
}

std::string title_from_name(std::string_view name)
{
    std::string_view title = stem_of(name);
    title = strip_repeated_suffix(title, " (320)");
    title = strip_repeated_suffix(title, "-320");
    title = strip_repeated_suffix(title, " 320");
    return std::string(trim_white_space(title));
}

} // namespace kelvo::tracks
