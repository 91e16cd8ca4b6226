#include "http/library.hpp"

namespace kelvo::service::http {

void add_library_routes(Routes&) { }

} // namespace kelvo::service::http
