#include "http/audio.hpp"

namespace kelvo::service::http {

void add_audio_routes(Routes&, const AudioFiles&) { }

} // namespace kelvo::service::http
