#pragma once

// A signed-in account's library work: votes (POST /vote), its PIN scope (GET /pin/state), its own
// collections and tracks (GET /mine, POST /collection). Withdrawing a track is publishing's (uploads.hpp).

#include "http/routes.hpp"

namespace kelvo::service::http {

void add_library_routes(Routes& routes);

} // namespace kelvo::service::http
