#pragma once

// The service's one clock: whole seconds, the resolution the store keeps.

#include "store/store.hpp"

#include <chrono>

namespace kelvo::service {

inline Time now_seconds() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

} // namespace kelvo::service
