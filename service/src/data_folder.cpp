/*
 * Picks the data folder from the environment, and creates it before opening either kind of store.
 */
#include "data_folder.hpp"

#include "base/durable_file.hpp"

#include <cstdlib>

namespace kelvo::service {

namespace fs = std::filesystem;

Result<fs::path> default_data_folder()
{
    // An empty or relative XDG_DATA_HOME is passed over: "/srv/data" gives
    // /srv/data/kelvo-service, while "data" falls through to HOME.
    if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && fs::path(data_home).is_absolute())
        return fs::path(data_home) / "kelvo-service";
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset, since it would give a path relative to the working directory.
    if (!home || !*home)
        return make_error("neither XDG_DATA_HOME nor HOME is set: pass --data DIR");
    return fs::path(home) / ".local" / "share" / "kelvo-service";
}

Result<void> prepare_data_folder(const fs::path& folder)
{
    if (auto made = durable::make_private_folder(folder.string()); !made)
        return make_error("cannot create the data folder " + folder.string() + ": " + made.error());
    return {};
}

Result<std::unique_ptr<Store>> open_data_store(const fs::path& folder, const std::optional<std::string>& database)
{
    KELVO_TRY(prepare_data_folder(folder));
    if (database)
        return open_postgres_store(*database);
    return open_sqlite_store(folder / database_file_name);
}

} // namespace kelvo::service
