#pragma once

// Route registration: each route is a function from the request (and, for signed-in routes, the caller's
// account) to an answer. A failed Result is a fault of the server: it is logged and answered with a 500.

#include "clock.hpp"
#include "http/json_answers.hpp"
#include "store/store.hpp"

#include <functional>
#include <httplib.h>
#include <optional>
#include <string>

namespace kelvo::service::http {

using PublicRoute = std::function<Result<Answer>(const httplib::Request&)>;
using AccountRoute = std::function<Result<Answer>(const httplib::Request&, const Account&)>;
using OptionalAccountRoute = std::function<Result<Answer>(const httplib::Request&, const std::optional<Account>&)>;

// Writes a fault to the service's log (standard error).
void log_fault(const httplib::Request& request, std::string_view what);
// Logs a fault and answers the request with a bare 500: the details stay in the log.
void answer_fault(const httplib::Request& request, httplib::Response& response, std::string_view what);

class Routes {
public:
    Routes(httplib::Server& http, Store& store);

    Store& store() { return m_store; }

    void get(const std::string& pattern, PublicRoute route);
    // A route that writes its own response (a cached body, a file): faults are its own to answer.
    void get_raw(const std::string& pattern, httplib::Server::Handler handler);
    void post(const std::string& pattern, PublicRoute route);
    // These answer 401 unless the request carries the token of an account.
    void get_signed_in(const std::string& pattern, AccountRoute route);
    void post_signed_in(const std::string& pattern, AccountRoute route);
    void delete_signed_in(const std::string& pattern, AccountRoute route);
    // The caller's account when the request carries a valid token, no account otherwise.
    void get_maybe_signed_in(const std::string& pattern, OptionalAccountRoute route);

private:
    httplib::Server::Handler handler(PublicRoute route);
    httplib::Server::Handler signed_in_handler(AccountRoute route);

    httplib::Server& m_http;
    Store& m_store;
};

} // namespace kelvo::service::http
