#pragma once

// Compressed answers for the large JSON bodies every player polls.

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace kelvo::service::http {

// The bytes as one gzip member.
Result<std::string> gzip(std::string_view bytes);

// Whether an Accept-Encoding header admits gzip (named, or "*", and not with q=0).
bool accepts_gzip(std::string_view accept_encoding);

} // namespace kelvo::service::http
