#pragma once

// The published audio for players and browsers: GET /audio/<id> (the bytes, with byte ranges) and
// GET /track/<id> (a small public page with the track's title and a player).

#include "audio/audio_files.hpp"
#include "http/catalogue.hpp"
#include "http/routes.hpp"

namespace kelvo::service::http {

void add_audio_routes(Routes& routes, const AudioFiles& audio, CatalogueCache& catalogue);

} // namespace kelvo::service::http
