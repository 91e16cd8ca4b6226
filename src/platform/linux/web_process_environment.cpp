#include "platform/linux/web_process_environment.hpp"

#include <map>
#include <optional>

namespace kelvo::platform {

namespace {

// Each name set for the web processes, with the value it had before the first setting (none: it was unset).
std::map<std::string, std::optional<std::string>>& found_values()
{
    static std::map<std::string, std::optional<std::string>> values;
    return values;
}

} // namespace

void set_for_web_processes(const char* name, const std::string& value, UserSetting user_setting)
{
    const char* found = g_getenv(name);
    if (found != nullptr && user_setting == UserSetting::Keep)
        return;
    found_values().try_emplace(name, found == nullptr ? std::nullopt : std::optional<std::string>(found));
    g_setenv(name, value.c_str(), TRUE);
}

GStrvPtr environment_for_other_programs()
{
    char** environment = g_get_environ();
    for (const auto& [name, value] : found_values()) {
        environment = value ? g_environ_setenv(environment, name.c_str(), value->c_str(), TRUE)
                            : g_environ_unsetenv(environment, name.c_str());
    }
    return GStrvPtr(environment);
}

} // namespace kelvo::platform
