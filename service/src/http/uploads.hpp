#pragma once

// Publishing: POST /upload takes one MP3 into one of the caller's collections, DELETE /track withdraws one; audio
// that no track names any more leaves the disk at once.

#include "audio/audio_files.hpp"
#include "http/routes.hpp"

#include <cstddef>

namespace kelvo::service::http {

// The largest MP3 an upload may publish: the file's own size, whatever else the form holds.
inline constexpr std::size_t max_upload_file_bytes = std::size_t { 64 } * 1024 * 1024;

void add_upload_routes(Routes& routes, const AudioFiles& audio, std::size_t max_file_bytes = max_upload_file_bytes);

} // namespace kelvo::service::http
