#include "http/server.hpp"

#include "http/accounts.hpp"
#include "http/audio.hpp"
#include "http/catalogue.hpp"
#include "http/cors.hpp"
#include "http/httplib_adapter.hpp"
#include "http/json_answers.hpp"
#include "http/library.hpp"
#include "http/orders.hpp"
#include "http/plans.hpp"
#include "http/routes.hpp"
#include "http/uploads.hpp"

#include <exception>
#include <httplib.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kelvo::service::http {

Server::Server(Store& store, const AudioFiles& audio, ServerOptions options)
    : m_store(store)
    , m_audio(audio)
    , m_cors(std::make_unique<CorsPolicy>(std::move(options.allowed_origins)))
    , m_catalogue(std::make_unique<CatalogueCache>())
    , m_throttle(std::make_unique<LoginThrottle>(options.throttle))
    , m_http(std::make_unique<httplib::Server>())
{
    m_http->set_payload_max_length(options.max_request_bytes);
    set_up();
}

Server::~Server() { stop(); }

void Server::set_up()
{
    auto& cors = *m_cors;
    const auto add_cors_headers = [&cors](const httplib::Request& request, httplib::Response& response) {
        add_missing_headers(response, cors.answer_headers(request.get_header_value("Origin")));
    };
    // Every answer the library writes itself (unknown path, bad request line, body too large) or a route
    // wrote with an error status passes here: give the bare ones a JSON body and every one its CORS headers.
    m_http->set_error_handler(httplib::Server::HandlerWithResponse(
        [add_cors_headers](const httplib::Request& request, httplib::Response& response) {
            if (response.body.empty())
                write_answer(response, error_answer(response.status, status_text(response.status)));
            add_cors_headers(request, response);
            return httplib::Server::HandlerResponse::Handled;
        }));
    m_http->set_exception_handler(
        [](const httplib::Request& request, httplib::Response& response, std::exception_ptr thrown) {
            try {
                std::rethrow_exception(std::move(thrown));
            } catch (const std::exception& error) {
                write_answer(response, fault_answer(request_view(request), error.what()));
            } catch (...) {
                write_answer(response, fault_answer(request_view(request), "an unknown exception"));
            }
        });
    // The library would apply a request's Range header to whatever a route answers, error bodies included, and
    // takes ranges past the end as they are. Only the audio routes honour ranges, reading the header themselves, so
    // the library's own reading goes from every request. (The request object is the library's own, not a
    // constant: it only hands it out as one.)
    m_http->set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
        const_cast<httplib::Request&>(request).ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_http->set_post_routing_handler(add_cors_headers);
    m_http->Options(".*", [&cors](const httplib::Request& request, httplib::Response& response) {
        response.status = 204;
        add_missing_headers(response, cors.preflight_headers(request.get_header_value("Origin")));
    });

    Routes routes(
        [&http = *m_http](std::string_view method, const std::string& pattern, Handler handler) {
            httplib::Server::Handler serve
                = [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
                      write_answer(response, handler(request_view(request)));
                  };
            if (method == "GET")
                http.Get(pattern, std::move(serve));
            else if (method == "POST")
                http.Post(pattern, std::move(serve));
            else if (method == "DELETE")
                http.Delete(pattern, std::move(serve));
            else
                throw std::invalid_argument("no route can answer the method " + std::string(method));
        },
        m_store);
    routes.get("/plans", [](const Request&) -> Result<Answer> { return ok_answer(plans_json()); });
    add_catalogue_routes(routes, *m_catalogue);
    add_account_routes(routes, *m_throttle);
    add_library_routes(routes);
    add_orders_routes(routes);
    add_audio_routes(routes, m_audio);
    add_upload_routes(routes, m_audio);
}

Result<int> Server::bind(const std::string& host, int port)
{
    if (port == 0) {
        const int bound = m_http->bind_to_any_port(host);
        if (bound <= 0)
            return make_error("cannot listen on " + host + ": no free port");
        return bound;
    }
    if (!m_http->bind_to_port(host, port))
        return make_error(
            "cannot listen on " + host + ":" + std::to_string(port) + " (in use, or not an address here)");
    return port;
}

Result<void> Server::run()
{
    if (!m_http->listen_after_bind())
        return make_error("the server stopped serving unexpectedly");
    return {};
}

bool Server::running() const { return m_http->is_running(); }

void Server::stop() { m_http->stop(); }

} // namespace kelvo::service::http
