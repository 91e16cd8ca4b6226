#pragma once

// Where the service keeps its data: the database and the audio files, in one folder only its owner may enter.

#include "base/result.hpp"

#include <filesystem>

namespace kelvo::service {

inline constexpr auto database_file_name = "kelvo-service.sqlite3";
inline constexpr auto audio_folder_name = "audio";

// $XDG_DATA_HOME/kelvo-service, or ~/.local/share/kelvo-service.
Result<std::filesystem::path> default_data_folder();
// Creates the folder (owner-only) when it is missing.
Result<void> prepare_data_folder(const std::filesystem::path& folder);

} // namespace kelvo::service
