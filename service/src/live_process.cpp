#include "live_process.hpp"

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/types.h>
#include <unistd.h>

namespace kelvo::service {

namespace {

// The start time /proc gives for a process (field 22 of its stat file), or nothing when it has no entry there.
std::optional<std::uint64_t> start_time_of(pid_t process)
{
    std::ifstream file("/proc/" + std::to_string(process) + "/stat");
    const std::string stat { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    // The command name (field 2) is in parentheses and may hold anything, parentheses and blanks included.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        return std::nullopt;
    std::size_t at = name_end + 1;
    for (int field = 3; field <= 22; ++field) {
        at = stat.find_first_not_of(' ', at);
        if (at == std::string::npos)
            return std::nullopt;
        const auto end = std::min(stat.find(' ', at), stat.size());
        if (field == 22) {
            std::uint64_t ticks = 0;
            const auto [stop, error] = std::from_chars(stat.data() + at, stat.data() + end, ticks);
            if (error != std::errc() || stop != stat.data() + end)
                return std::nullopt;
            return ticks;
        }
        at = end;
    }
    return std::nullopt;
}

// The host name, kept to the letters a file name and a tag may hold.
const std::string& this_machine()
{
    static const std::string name = [] {
        std::array<char, 256> buffer {};
        std::string host = ::gethostname(buffer.data(), buffer.size() - 1) == 0 ? buffer.data() : "";
        for (char& c : host) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
                c = '_';
        }
        return host.empty() ? std::string("localhost") : host;
    }();
    return name;
}

template <typename T> std::optional<T> number(std::string_view text)
{
    T value {};
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || stop != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

const std::string& this_process_tag()
{
    static const std::string tag = [] {
        const pid_t self = ::getpid();
        return this_machine() + ":" + std::to_string(self) + "." + std::to_string(start_time_of(self).value_or(0));
    }();
    return tag;
}

bool process_is_running(std::string_view tag)
{
    if (const auto colon = tag.rfind(':'); colon != std::string_view::npos) {
        if (tag.substr(0, colon) != this_machine())
            return true;
        tag.remove_prefix(colon + 1);
    }
    const auto dot = tag.find('.');
    if (dot == std::string_view::npos)
        return false;
    const auto process = number<pid_t>(tag.substr(0, dot));
    const auto started = number<std::uint64_t>(tag.substr(dot + 1));
    if (!process || !started || *process <= 0)
        return false;
    // Without /proc, the id alone has to do.
    if (*started == 0)
        return ::kill(*process, 0) == 0 || errno == EPERM;
    return start_time_of(*process) == started;
}

} // namespace kelvo::service
