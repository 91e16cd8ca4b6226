#pragma once

// Route registration: each route is a function from the request (and, for signed-in routes, the caller's
// account) to an answer. A failed Result is a fault of the server: it is logged and answered with a 500, or with a
// 507 when it is a full disk (ErrorKind::no_space).

#include "clock.hpp"
#include "http/answer.hpp"
#include "http/json_answers.hpp"
#include "http/request.hpp"
#include "store/store.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::service::http {

using PublicRoute = std::function<Result<Answer>(const Request&)>;
using AccountRoute = std::function<Result<Answer>(const Request&, const Account&)>;
using OptionalAccountRoute = std::function<Result<Answer>(const Request&, const std::optional<Account>&)>;

// A route as the server serves it: every request it matches gets an answer, a fault's included.
using Handler = std::function<Answer(const Request&)>;
// How the server takes a route: the method ("GET", "POST" or "DELETE"), the path pattern (an ECMAScript regular
// expression matched against the whole path, whose groups become Request::captures) and the handler. A GET route
// answers HEAD as well, without the body.
using AddRoute = std::function<void(std::string_view method, const std::string& pattern, Handler handler)>;

// Writes a fault to the service's log (standard error).
void log_fault(const Request& request, std::string_view what);
// Logs a fault and answers it with a bare 500: the details stay in the log.
Answer fault_answer(const Request& request, std::string_view what);

class Routes {
public:
    Routes(AddRoute add, Store& store);

    Store& store() { return m_store; }

    void get(const std::string& pattern, PublicRoute route);
    void post(const std::string& pattern, PublicRoute route);
    // These answer 401 unless the request carries the token of an account.
    void get_signed_in(const std::string& pattern, AccountRoute route);
    void post_signed_in(const std::string& pattern, AccountRoute route);
    void delete_signed_in(const std::string& pattern, AccountRoute route);
    // The caller's account when the request carries a valid token, no account otherwise.
    void get_maybe_signed_in(const std::string& pattern, OptionalAccountRoute route);

private:
    Handler signed_in_handler(AccountRoute route);

    AddRoute m_add;
    Store& m_store;
};

} // namespace kelvo::service::http
