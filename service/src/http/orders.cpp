#include "http/orders.hpp"

namespace kelvo::service::http {

void add_orders_routes(Routes&) { }

} // namespace kelvo::service::http
