#include "http/text_rules.hpp"

#include <algorithm>
#include <ctime>

namespace kelvo::service::http {

namespace {

constexpr std::size_t min_login_length = 3;
constexpr std::size_t max_login_length = 32;

bool is_login_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
        || c == '-';
}

} // namespace

bool is_valid_login(std::string_view login)
{
    return login.size() >= min_login_length && login.size() <= max_login_length
        && std::all_of(login.begin(), login.end(), is_login_character);
}

std::size_t character_count(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::string_view trimmed_view(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string trimmed(std::string_view text) { return std::string(trimmed_view(text)); }

std::string iso_time(Time time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts {};
    ::gmtime_r(&seconds, &parts);
    char text[32] {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace kelvo::service::http
