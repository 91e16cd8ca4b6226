#pragma once

#include <string_view>

namespace kelvo::bridge {

// The page's own origin: its files on a custom scheme, the only page the bridge answers.
inline constexpr std::string_view app_scheme = "app";
inline constexpr std::string_view app_origin = "app://localhost";

// Whether a URL lies on the page's own origin, exactly: scheme, host and no port or user part.
// The bridge answers only such a page, and the web view never leaves it.
bool is_app_origin_url(std::string_view url);

} // namespace kelvo::bridge
