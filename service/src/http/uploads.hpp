#pragma once

// Publishing: POST /upload takes one MP3 into one of the caller's collections.

#include "audio/audio_files.hpp"
#include "http/routes.hpp"

namespace kelvo::service::http {

void add_upload_routes(Routes& routes, const AudioFiles& audio);

} // namespace kelvo::service::http
