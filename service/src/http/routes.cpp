#include "http/routes.hpp"

#include "http/auth.hpp"

#include <iostream>
#include <utility>

namespace kelvo::service::http {

namespace {

void answer(const httplib::Request& request, httplib::Response& response, Result<Answer> result)
{
    if (result.ok()) {
        write_answer(response, result.value());
        return;
    }
    answer_fault(request, response, result.error());
}

} // namespace

void log_fault(const httplib::Request& request, std::string_view what)
{
    std::cerr << "kelvo-service: " << request.method << ' ' << request.path << ": " << what << std::endl;
}

void answer_fault(const httplib::Request& request, httplib::Response& response, std::string_view what)
{
    log_fault(request, what);
    write_answer(response, error_answer(500, status_text(500)));
}

Routes::Routes(httplib::Server& http, Store& store)
    : m_http(http)
    , m_store(store)
{
}

void Routes::get(const std::string& pattern, PublicRoute route) { m_http.Get(pattern, handler(std::move(route))); }

void Routes::get_raw(const std::string& pattern, httplib::Server::Handler handler)
{
    m_http.Get(pattern, std::move(handler));
}

void Routes::get_maybe_signed_in(const std::string& pattern, OptionalAccountRoute route)
{
    m_http.Get(pattern,
        [&store = m_store, route = std::move(route)](const httplib::Request& request, httplib::Response& response) {
            auto caller = account_for_request(store, request);
            if (!caller.ok()) {
                answer(request, response, std::move(caller).take_error());
                return;
            }
            answer(request, response, route(request, caller.value()));
        });
}

void Routes::post(const std::string& pattern, PublicRoute route) { m_http.Post(pattern, handler(std::move(route))); }

void Routes::get_signed_in(const std::string& pattern, AccountRoute route)
{
    m_http.Get(pattern, signed_in_handler(std::move(route)));
}

void Routes::post_signed_in(const std::string& pattern, AccountRoute route)
{
    m_http.Post(pattern, signed_in_handler(std::move(route)));
}

void Routes::delete_signed_in(const std::string& pattern, AccountRoute route)
{
    m_http.Delete(pattern, signed_in_handler(std::move(route)));
}

httplib::Server::Handler Routes::handler(PublicRoute route)
{
    return [route = std::move(route)](const httplib::Request& request, httplib::Response& response) {
        answer(request, response, route(request));
    };
}

httplib::Server::Handler Routes::signed_in_handler(AccountRoute route)
{
    // Routes only registers: the handler keeps the store, never this object.
    return [&store = m_store, route = std::move(route)](const httplib::Request& request, httplib::Response& response) {
        auto caller = account_for_request(store, request);
        if (!caller.ok()) {
            answer(request, response, std::move(caller).take_error());
            return;
        }
        if (!caller.value()) {
            write_answer(response, error_answer(401, sign_in_needed));
            return;
        }
        answer(request, response, route(request, *caller.value()));
    };
}

} // namespace kelvo::service::http
