#include "http/cors.hpp"

#include <algorithm>

namespace kelvo::service::http {

CorsPolicy::CorsPolicy(std::vector<std::string> allowed_origins)
    : m_allowed_origins(std::move(allowed_origins))
{
}

bool CorsPolicy::allows(std::string_view origin) const
{
    // "null" and "*" would hand token-carrying answers to any page, so they never match.
    if (origin.empty() || origin == "null" || origin == "*")
        return false;
    return std::find(m_allowed_origins.begin(), m_allowed_origins.end(), origin) != m_allowed_origins.end();
}

HeaderList CorsPolicy::answer_headers(std::string_view origin) const
{
    // The answer differs by origin, so caches must keep them apart even when this one names none.
    HeaderList headers { { "Vary", "Origin" } };
    if (!allows(origin))
        return headers;
    headers.emplace_back("Access-Control-Allow-Origin", origin);
    headers.emplace_back("Access-Control-Expose-Headers", "Content-Length, Content-Range, Accept-Ranges");
    return headers;
}

HeaderList CorsPolicy::preflight_headers(std::string_view origin) const
{
    auto headers = answer_headers(origin);
    if (!allows(origin))
        return headers;
    headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
    headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type, Range, Cache-Control, Pragma");
    headers.emplace_back("Access-Control-Max-Age", "600");
    return headers;
}

} // namespace kelvo::service::http
