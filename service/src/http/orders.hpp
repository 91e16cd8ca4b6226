#pragma once

#include "http/routes.hpp"

namespace kelvo::service::http {

void add_orders_routes(Routes& routes);

} // namespace kelvo::service::http
