#pragma once

// Sealing small secrets for the current user, so that no other account can read them back.
// Both directions fail with one text, whatever went wrong: a missing or foreign key, a damaged blob, a failed call.

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace kelvo::platform {

// The one failure text of both directions.
inline constexpr std::string_view protect_failed_text = "Не удалось защитить сеанс Windows";
// Inputs are limited to what a 32-bit length can describe.
inline constexpr std::string_view protect_too_long_text = "Invalid session";

// Seals `bytes` for the current user. `purpose` is bound to the blob: it opens only with the same purpose.
Result<std::string> protect_bytes(std::string_view bytes, std::string_view purpose);

// Opens a blob made by `protect_bytes` for the current user with the same purpose.
Result<std::string> unprotect_bytes(std::string_view blob, std::string_view purpose);

} // namespace kelvo::platform
