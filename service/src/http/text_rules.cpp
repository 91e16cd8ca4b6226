/*
 * Checks and cleans the texts people type, and formats times. The rules about characters decode
 * whole code points through the utf8 helpers, while trimming and counting work on bytes. Cleaning
 * is layered: label_text() replaces or drops hidden characters first and trims the result.
 */
#include "http/text_rules.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <ctime>

namespace kelvo::service::http {

namespace {

constexpr std::size_t min_login_length = 3;
constexpr std::size_t max_login_length = 32;

bool is_login_character(char c)
{
    // The ranges are spelled out so that the locale has no say and bytes of non-ASCII letters
    // fail.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
        || c == '-';
}

} // namespace

bool is_valid_login(std::string_view login)
{
    return login.size() >= min_login_length && login.size() <= max_login_length
        && std::all_of(login.begin(), login.end(), is_login_character);
}

bool is_valid_text(std::string_view text) { return utf8::is_valid(text); }

bool is_control_character(std::uint32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

bool is_reordering_mark(std::uint32_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

bool is_displayable_name(std::string_view text)
{
    return utf8::each_code_point(
        text, [](std::uint32_t c) { return !is_control_character(c) && !is_reordering_mark(c); });
}

std::string without_hidden_characters(std::string_view text, std::string_view control_stand_in)
{
    std::string cleaned;
    cleaned.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // A positive length is a character to judge; otherwise its magnitude is the number of
        // bytes to step over.
        const int length = utf8::sequence_at(text, at);
        // Text here is valid already; a stray byte is dropped rather than kept.
        const auto step = static_cast<std::size_t>(length > 0 ? length : -length);
        if (length > 0) {
            const auto c = utf8::code_point_at(text, at, length);
            if (is_control_character(c))
                cleaned += control_stand_in;
            else if (!is_reordering_mark(c))
                cleaned.append(text.substr(at, step));
        }
        at += step;
    }
    return cleaned;
}

// Trimming comes last because control characters turn into blanks: a tab, "Song" and a NUL become
// " Song " and then "Song".
std::string label_text(std::string_view text) { return trimmed(without_hidden_characters(text, " ")); }

bool is_blank(std::string_view text)
{
    return utf8::each_code_point(text, [](std::uint32_t c) { return utf8::is_white_space(c); });
}

std::size_t character_count(std::string_view text)
{
    // Bytes of the form 10xxxxxx continue a character and are not counted: "Жук" is 6 bytes but 3
    // characters.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::string_view trimmed_view(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of blanks alone ends here; substr() would throw on npos.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string trimmed(std::string_view text) { return std::string(trimmed_view(text)); }

std::string iso_time(Time time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    // gmtime_r fills this local struct, whereas gmtime shares one between threads.
    std::tm parts {};
    ::gmtime_r(&seconds, &parts);
    char text[32] {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace kelvo::service::http
