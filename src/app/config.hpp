#pragma once

// The application's fixed configuration: identity, window, security policy, asset scope and permissions.
// Nothing here is read from a file, the command line or the environment.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::app {

struct Identity {
    std::string_view identifier;
    std::string_view product_name;
    std::string_view version;
    std::string_view package_name;
    std::string_view description;
    std::string_view authors;
};

struct WindowRecord {
    std::string_view label;
    std::string_view page;
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool centred;
    bool decorations;
    bool resizable;
    bool shadow;
};

// Origins of the page and of the loopback server that streams local audio.
inline constexpr std::string_view app_scheme = "app";
inline constexpr std::string_view app_origin = "app://localhost";
inline constexpr std::string_view service_base_url = "http://127.0.0.1:8787";

struct AppContext {
    Identity identity;
    WindowRecord window;
    // Patterns of the folders the asset server may serve, before the shell resolves them.
    std::vector<std::string_view> asset_scope;
    // Plugin operations the window may call besides the host's own commands.
    std::vector<std::string_view> permissions;
};

const Identity& identity();
AppContext create_app_context();

// The page's Content-Security-Policy. `asset_origin` is the asset server's exact origin, known only once it listens;
// `script_hashes` are CSP source expressions ('sha256-…') the policy admits besides the page's own scripts.
std::string content_security_policy(std::string_view asset_origin, const std::vector<std::string_view>& script_hashes);

// Plugin operations are the shell's own ("plugin:…"); the window may call only those in its permission set.
bool is_plugin_operation(std::string_view name);
bool is_permitted(const AppContext& context, std::string_view operation);
std::string not_allowed_text(std::string_view operation);

} // namespace kelvo::app
