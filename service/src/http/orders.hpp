#pragma once

// Test orders and the partner programme: GET and POST /orders, POST /orders/cancel, GET /partner. Payments
// are simulated: an order stays "pending" until the operator confirms or rejects it.

#include "http/routes.hpp"

namespace kelvo::service::http {

void add_orders_routes(Routes& routes);

} // namespace kelvo::service::http
