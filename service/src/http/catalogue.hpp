#pragma once

// The public catalogue every player polls (GET /catalog).

#include "base/json.hpp"
#include "http/routes.hpp"

namespace kelvo::service::http {

Json catalogue_json(const Catalogue& catalogue);
void add_catalogue_routes(Routes& routes);

} // namespace kelvo::service::http
