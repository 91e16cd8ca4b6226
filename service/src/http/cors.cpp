#include "http/cors.hpp"

#include <algorithm>

namespace kelvo::service::http {

namespace {

void set_once(httplib::Response& response, const char* name, const std::string& value)
{
    if (!response.has_header(name))
        response.set_header(name, value);
}

} // namespace

CorsPolicy::CorsPolicy(std::vector<std::string> allowed_origins)
    : m_allowed_origins(std::move(allowed_origins))
{
}

bool CorsPolicy::allows(const std::string& origin) const
{
    // "null" and "*" would hand token-carrying answers to any page, so they never match.
    if (origin.empty() || origin == "null" || origin == "*")
        return false;
    return std::find(m_allowed_origins.begin(), m_allowed_origins.end(), origin) != m_allowed_origins.end();
}

void CorsPolicy::apply(const httplib::Request& request, httplib::Response& response) const
{
    // The answer differs by origin, so caches must keep them apart even when this one names none.
    set_once(response, "Vary", "Origin");
    const auto origin = request.get_header_value("Origin");
    if (!allows(origin))
        return;
    set_once(response, "Access-Control-Allow-Origin", origin);
    set_once(response, "Access-Control-Expose-Headers", "Content-Length, Content-Range, Accept-Ranges");
}

void CorsPolicy::answer_preflight(const httplib::Request& request, httplib::Response& response) const
{
    response.status = 204;
    apply(request, response);
    if (!allows(request.get_header_value("Origin")))
        return;
    set_once(response, "Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
    set_once(response, "Access-Control-Allow-Headers", "Authorization, Content-Type, Range, Cache-Control, Pragma");
    set_once(response, "Access-Control-Max-Age", "600");
}

} // namespace kelvo::service::http
