#pragma once

// A signed-in account's library work: votes (POST /vote), its PIN scope (GET /pin/state), its own
// collections and tracks (GET /mine, POST /collection) and withdrawing a track (DELETE /track).

#include "http/routes.hpp"

namespace kelvo::service::http {

void add_library_routes(Routes& routes);

} // namespace kelvo::service::http
