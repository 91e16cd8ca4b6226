#include "app/config.hpp"

#include <algorithm>

namespace kelvo::app {

AppContext create_app_context()
{
    return AppContext {
        .identity = identity(),
        .window = WindowRecord {
            .label = "main",
            .page = "index.html",
            .title = "KELVO PLAY — Tarvine",
            .width = 900,
            .height = 620,
            .min_width = 640,
            .min_height = 440,
            .centred = true,
            .decorations = false,
            .resizable = true,
            .shadow = true,
        },
        .asset_scope = { "$APPLOCALDATA/music/**", "$RESOURCE/music/**" },
        .permissions = {
            "plugin:dialog|open",
            "plugin:dialog|save",
            "plugin:app|name",
            "plugin:app|version",
            "plugin:app|identifier",
        },
    };
}

std::string content_security_policy(std::string_view asset_origin, const std::vector<std::string_view>& script_hashes)
{
    std::string service { service_base_url };
    std::string asset { asset_origin };
    std::string policy = "default-src 'self'; ";
    // The page fetches its own catalogue, so its origin is named beside the service.
    policy += "connect-src 'self' https: " + service + "; ";
    policy += "media-src 'self' " + service + " https: " + asset + " blob:; ";
    policy += "style-src 'self' 'unsafe-inline'; ";
    policy += "img-src 'self' data: " + asset + " blob:; ";
    policy += "script-src 'self'";
    for (auto hash : script_hashes)
        policy += " " + std::string(hash);
    return policy;
}

bool is_plugin_operation(std::string_view name) { return name.starts_with("plugin:"); }

bool is_permitted(const AppContext& context, std::string_view operation)
{
    return std::find(context.permissions.begin(), context.permissions.end(), operation) != context.permissions.end();
}

std::string not_allowed_text(std::string_view operation)
{
    return "Command " + std::string(operation) + " not allowed by ACL";
}

} // namespace kelvo::app
