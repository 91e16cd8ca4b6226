/*
 * Recognises the application's own page by comparing the URL's text with the origin.
 */
#include "bridge/origin.hpp"

namespace kelvo::bridge {

bool is_app_origin_url(std::string_view url)
{
    if (!url.starts_with(app_origin))
        return false;
    // What follows must end the host: a rest of `/x` passes, `:80/` or `.com` does not.
    auto rest = url.substr(app_origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

} // namespace kelvo::bridge
