#pragma once

// Where the service keeps its data: the database and the audio files, in one folder only its owner may enter.

#include "base/result.hpp"
#include "store/store.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kelvo::service {

inline constexpr auto database_file_name = "kelvo-service.sqlite3";
inline constexpr auto audio_folder_name = "audio";

// $XDG_DATA_HOME/kelvo-service, or ~/.local/share/kelvo-service.
Result<std::filesystem::path> default_data_folder();
// Creates the folder (owner-only) when it is missing.
Result<void> prepare_data_folder(const std::filesystem::path& folder);
// The store: the PostgreSQL database `database` names (a connection URI), or else the SQLite file in `folder`.
// The folder is prepared either way: it holds the audio.
Result<std::unique_ptr<Store>> open_data_store(
    const std::filesystem::path& folder, const std::optional<std::string>& database);

} // namespace kelvo::service
