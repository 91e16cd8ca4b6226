#pragma once

// Route registration: each route is a function from the request (and, for signed-in routes, the caller's
// account) to an answer. A failed Result is a fault of the server: it is logged and answered with a 500, or with a
// 507 when it is a full disk (ErrorKind::no_space).

#include "clock.hpp"
#include "http/answer.hpp"
#include "http/json_answers.hpp"
#include "http/request.hpp"
#include "store/store.hpp"

#include <atomic>
#include <cstdint>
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
// A route may answer some requests at once on the connection's own thread, where handing them to a worker would cost
// more than the answer itself: from memory and local files only, never the store, never waiting. Nothing means the
// route's handler answers, on a worker as always.
using QuickHandler = std::function<std::optional<Answer>(const Request&)>;
// How the server takes a route: the method ("GET", "POST" or "DELETE"), the path pattern (an ECMAScript regular
// expression matched against the whole path, whose groups become Request::captures), the handler and, for a GET
// route, maybe a quick one. A GET route answers HEAD as well, without the body.
using AddRoute
    = std::function<void(std::string_view method, const std::string& pattern, Handler handler, QuickHandler quick)>;

// The write routes (every POST and DELETE) this process has answered: what is kept from an earlier read of the store
// can tell by it whether this process may have changed the store since. A route is counted once its work is done
// and before its answer goes, so a client that has its answer finds the count past it.
class WriteCount {
public:
    void add() { m_count.fetch_add(1, std::memory_order_acq_rel); }
    std::uint64_t value() const { return m_count.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> m_count { 0 };
};

// Writes a fault to the service's log (standard error).
void log_fault(const Request& request, std::string_view what);
// Logs a fault and answers it with a bare 500: the details stay in the log.
Answer fault_answer(const Request& request, std::string_view what);

class Routes {
public:
    Routes(AddRoute add, Store& store, WriteCount& writes);

    Store& store() { return m_store; }

    void get(const std::string& pattern, PublicRoute route, QuickHandler quick = {});
    void post(const std::string& pattern, PublicRoute route);
    // These answer 401 unless the request carries the token of an account.
    void get_signed_in(const std::string& pattern, AccountRoute route);
    void post_signed_in(const std::string& pattern, AccountRoute route);
    void delete_signed_in(const std::string& pattern, AccountRoute route);
    // The caller's account when the request carries a valid token, no account otherwise.
    void get_maybe_signed_in(const std::string& pattern, OptionalAccountRoute route);

private:
    Handler signed_in_handler(AccountRoute route);
    void add_write(std::string_view method, const std::string& pattern, Handler handler);

    AddRoute m_add;
    Store& m_store;
    WriteCount& m_writes;
};

} // namespace kelvo::service::http
