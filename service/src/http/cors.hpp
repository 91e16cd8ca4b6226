#pragma once

// Cross-origin access: the player's page runs on its own origin, so every answer (errors included) names
// that origin when it is one of the allowed ones, and nothing otherwise.

#include <httplib.h>
#include <string>
#include <vector>

namespace kelvo::service::http {

inline constexpr auto default_allowed_origin = "app://localhost";

class CorsPolicy {
public:
    explicit CorsPolicy(std::vector<std::string> allowed_origins);

    bool allows(const std::string& origin) const;
    // Adds the headers that let an allowed origin read this answer; safe to call more than once.
    void apply(const httplib::Request& request, httplib::Response& response) const;
    // The answer to a preflight request: what the page may send, and for how long that holds.
    void answer_preflight(const httplib::Request& request, httplib::Response& response) const;

private:
    std::vector<std::string> m_allowed_origins;
};

} // namespace kelvo::service::http
