#include "live_process.hpp"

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
        return std::to_string(self) + "." + std::to_string(start_time_of(self).value_or(0));
    }();
    return tag;
}

bool process_is_running(std::string_view tag)
{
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
