#pragma once

// The folders the host resolves for itself and for the asset scope.

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace kelvo::platform {

// The folder that holds the program file. "unknown path" when it cannot be determined.
Result<std::string> resource_directory();

// The per-user data folder of an application identifier ($XDG_DATA_HOME/<identifier>). "unknown path" without a home.
Result<std::string> local_data_directory(std::string_view identifier);

// The per-user cache folder of an application identifier ($XDG_CACHE_HOME/<identifier>).
Result<std::string> local_cache_directory(std::string_view identifier);

} // namespace kelvo::platform
