#include "http/server.hpp"

#include "http/accounts.hpp"
#include "http/audio.hpp"
#include "http/catalogue.hpp"
#include "http/cors.hpp"
#include "http/json_answers.hpp"
#include "http/library.hpp"
#include "http/orders.hpp"
#include "http/plans.hpp"
#include "http/routes.hpp"
#include "http/uploads.hpp"

#include <exception>
#include <httplib.h>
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
    // Every answer the library writes itself (unknown path, bad request line, body too large) or a route
    // wrote with an error status passes here: give the bare ones a JSON body and every one its CORS headers.
    m_http->set_error_handler(
        httplib::Server::HandlerWithResponse([&cors](const httplib::Request& request, httplib::Response& response) {
            if (response.body.empty())
                write_answer(response, error_answer(response.status, status_text(response.status)));
            cors.apply(request, response);
            return httplib::Server::HandlerResponse::Handled;
        }));
    m_http->set_exception_handler(
        [](const httplib::Request& request, httplib::Response& response, std::exception_ptr thrown) {
            try {
                std::rethrow_exception(std::move(thrown));
            } catch (const std::exception& error) {
                answer_fault(request, response, error.what());
            } catch (...) {
                answer_fault(request, response, "an unknown exception");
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
    m_http->set_post_routing_handler(
        [&cors](const httplib::Request& request, httplib::Response& response) { cors.apply(request, response); });
    m_http->Options(".*", [&cors](const httplib::Request& request, httplib::Response& response) {
        cors.answer_preflight(request, response);
    });

    Routes routes(*m_http, m_store);
    routes.get("/plans", [](const httplib::Request&) -> Result<Answer> { return ok_answer(plans_json()); });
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
