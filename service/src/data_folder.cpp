#include "data_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace kelvo::service {

namespace fs = std::filesystem;

Result<fs::path> default_data_folder()
{
    if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && fs::path(data_home).is_absolute())
        return fs::path(data_home) / "kelvo-service";
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return make_error("neither XDG_DATA_HOME nor HOME is set: pass --data DIR");
    return fs::path(home) / ".local" / "share" / "kelvo-service";
}

Result<void> prepare_data_folder(const fs::path& folder)
{
    std::error_code error;
    if (folder.has_parent_path())
        fs::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return make_error("cannot create the data folder " + folder.string() + ": " + std::strerror(errno));
    if (!fs::is_directory(folder, error))
        return make_error("the data folder " + folder.string() + " is not a folder");
    return {};
}

} // namespace kelvo::service
