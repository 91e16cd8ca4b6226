/*
 * Wraps route functions into handlers and registers them with the server through the given
 * callback. A wrapper finds the caller's account where the route needs one, runs the route and
 * turns its Result into an Answer, so faults are logged and answered in one place. Handlers for
 * POST and DELETE get a further layer that counts writes. The store and the counter are held by
 * reference and must outlive the handlers.
 */
#include "http/routes.hpp"

#include "http/auth.hpp"

#include <iostream>
#include <utility>

namespace kelvo::service::http {

namespace {

Answer answer(const Request& request, Result<Answer> result)
{
    if (result.ok())
        return std::move(result).value();
    // A full disk is no fault of the service's: the caller is told what happened (the log says where).
    if (result.error_kind() == ErrorKind::no_space) {
        log_fault(request, result.error());
        return error_answer(507, status_text(507));
    }
    return fault_answer(request, result.error());
}

Handler public_handler(PublicRoute route)
{
    return [route = std::move(route)](const Request& request) { return answer(request, route(request)); };
}

} // namespace

void log_fault(const Request& request, std::string_view what)
{
    std::cerr << "kelvo-service: " << request.method << ' ' << request.path << ": " << what << std::endl;
}

// The detail goes to the log alone; the client sees just the general text for 500.
Answer fault_answer(const Request& request, std::string_view what)
{
    log_fault(request, what);
    return error_answer(500, status_text(500));
}

Routes::Routes(AddRoute add, Store& store, WriteCount& writes)
    : m_add(std::move(add))
    , m_store(store)
    , m_writes(writes)
{
}

// The quick handler is passed on as it is, without the fault handling that wraps the route; the
// other registrations pass an empty one.
void Routes::get(const std::string& pattern, PublicRoute route, QuickHandler quick)
{
    m_add("GET", pattern, public_handler(std::move(route)), std::move(quick));
}

void Routes::post(const std::string& pattern, PublicRoute route)
{
    add_write("POST", pattern, public_handler(std::move(route)));
}

void Routes::get_signed_in(const std::string& pattern, AccountRoute route)
{
    m_add("GET", pattern, signed_in_handler(std::move(route)), {});
}

void Routes::post_signed_in(const std::string& pattern, AccountRoute route)
{
    add_write("POST", pattern, signed_in_handler(std::move(route)));
}

void Routes::delete_signed_in(const std::string& pattern, AccountRoute route)
{
    add_write("DELETE", pattern, signed_in_handler(std::move(route)));
}

// This layer goes outside the sign-in check, so a write refused with 401 is counted as well.
void Routes::add_write(std::string_view method, const std::string& pattern, Handler handler)
{
    m_add(method, pattern,
        [&writes = m_writes, handler = std::move(handler)](const Request& request) {
            // Counted when the work is done, a thrown fault's included.
            struct Counted {
                // A destructor does the counting because it runs on a return and during unwinding
                // alike, and after the answer has been built.
                WriteCount& writes;
                ~Counted() { writes.add(); }
            } counted { writes };
            return handler(request);
        },
        {});
}

void Routes::get_maybe_signed_in(const std::string& pattern, OptionalAccountRoute route)
{
    m_add("GET", pattern,
        [&store = m_store, route = std::move(route)](const Request& request) {
            // Two outcomes are kept apart: a failed lookup is a fault and ends here, while a
            // caller without an account is passed to the route as an empty value.
            auto caller = account_for_request(store, request);
            if (!caller.ok())
                return answer(request, std::move(caller).take_error());
            return answer(request, route(request, caller.value()));
        },
        {});
}

Handler Routes::signed_in_handler(AccountRoute route)
{
    // Routes only registers: the handler keeps the store, never this object.
    return [&store = m_store, route = std::move(route)](const Request& request) {
        auto caller = account_for_request(store, request);
        if (!caller.ok())
            return answer(request, std::move(caller).take_error());
        // The lookup worked but found no account, so the route does not run. Past this point the
        // value is present and may be dereferenced.
        if (!caller.value())
            return error_answer(401, sign_in_needed);
        return answer(request, route(request, *caller.value()));
    };
}

} // namespace kelvo::service::http
