#pragma once

// Cross-origin access: the player's page runs on its own origin, so every answer (errors included) names
// that origin when it is one of the allowed ones, and nothing otherwise.

#include "http/answer.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::service::http {

inline constexpr auto default_allowed_origin = "app://localhost";

class CorsPolicy {
public:
    explicit CorsPolicy(std::vector<std::string> allowed_origins);

    bool allows(std::string_view origin) const;
    // The headers that let an allowed origin read an answer to a request from `origin` (the value of its Origin
    // header). The server adds each one the answer does not have yet, so adding them twice changes nothing.
    HeaderList answer_headers(std::string_view origin) const;
    // A preflight request is answered 204 with these: the answer headers, and what the page may send and for how
    // long that holds.
    HeaderList preflight_headers(std::string_view origin) const;

private:
    std::vector<std::string> m_allowed_origins;
};

} // namespace kelvo::service::http
