#pragma once

// Who is asking: the account whose token the request's "Authorization: Bearer …" header carries.

#include "http/request.hpp"
#include "store/store.hpp"

#include <optional>
#include <string_view>

namespace kelvo::service::http {

inline constexpr std::string_view sign_in_needed = "Войдите в аккаунт";

// No account for a missing, malformed or unknown token; a failed Result only when the store faults.
Result<std::optional<Account>> account_for_request(Store& store, const Request& request);

} // namespace kelvo::service::http
