#include "http/uploads.hpp"

namespace kelvo::service::http {

void add_upload_routes(Routes&, const AudioFiles&) { }

} // namespace kelvo::service::http
