#pragma once

// Accounts: registration, sign-in and the caller's own summary (POST /register, POST /login, GET /me).

#include "http/routes.hpp"
#include "http/throttle.hpp"

namespace kelvo::service::http {

void add_account_routes(Routes& routes, LoginThrottle& throttle);

} // namespace kelvo::service::http
