/*
 * Finds the folders of the running program and of a given application identifier on Linux. The
 * program's folder comes from the kernel's link to its own executable; the data and cache folders
 * come from one shared lookup of environment variables, to which the identifier is appended.
 * Nothing is created or checked on disk.
 */
#include "platform/app_paths.hpp"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace kelvo::platform {

namespace {

constexpr std::string_view unknown_path = "unknown path";

// An XDG base folder: the variable when it holds an absolute path, else the fallback under the home folder.
Result<std::string> xdg_base(const char* variable, std::string_view fallback_under_home)
{
    // A relative or empty value counts as unset, so the fallback under the home folder applies.
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return std::string(value);
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return make_error(std::string(unknown_path));
    return std::string(home) + "/" + std::string(fallback_under_home);
}

} // namespace

Result<std::string> resource_directory()
{
    char buffer[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return make_error(std::string(unknown_path));
    // readlink writes no terminating NUL, so the returned length bounds the string.
    std::string program(buffer, static_cast<size_t>(length));
    auto slash = program.rfind('/');
    if (slash == std::string::npos)
        return make_error(std::string(unknown_path));
    // "/opt/app/player" gives "/opt/app"; for "/player" the cut would be empty, hence the explicit
    // root.
    return slash == 0 ? std::string("/") : program.substr(0, slash);
}

Result<std::string> local_data_directory(std::string_view identifier)
{
    auto base = KELVO_TRY(xdg_base("XDG_DATA_HOME", ".local/share"));
    return base + "/" + std::string(identifier);
}

Result<std::string> local_cache_directory(std::string_view identifier)
{
    auto base = KELVO_TRY(xdg_base("XDG_CACHE_HOME", ".cache"));
    return base + "/" + std::string(identifier);
}

} // namespace kelvo::platform
