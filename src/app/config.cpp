/*
 * Turns fixed values and build constants into what start-up hands on: the application context, the
 * files named on the command line, the session bus identity and the page's policy. The functions
 * share no state and do not touch the file system. `scope_root` reads patterns of the kind
 * `create_app_context` lists, so a new pattern there must keep the form it accepts, or it yields
 * no folder.
 */
#include "app/config.hpp"

#include "base/build_info.hpp"

namespace kelvo::app {

AppContext create_app_context()
{
    return AppContext {
        .identity = identity(),
        .window = WindowRecord {
            .title = "KELVO PLAY — Tarvine",
            .width = 900,
            .height = 620,
            .min_width = 640,
            .min_height = 440,
            .centred = true,
            .decorations = false,
            .resizable = true,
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

std::vector<std::string> file_arguments(const std::vector<std::string>& arguments)
{
    std::vector<std::string> files;
    bool options_end = false;
    for (const auto& text : arguments) {
        // Only the first "--" is swallowed; a later one counts as a file. "-v a -- -b --" gives
        // "a", "-b" and "--". An empty argument is dropped before the first "--" but kept after
        // it.
        if (!options_end && text == "--")
            options_end = true;
        else if (options_end || (!text.empty() && !text.starts_with('-')))
            files.emplace_back(text);
    }
    return files;
}

platform::MediaPlayerIdentity media_player_identity(const Identity& identity)
{
    return platform::MediaPlayerIdentity {
        .bus_suffix = std::string(identity.media_player_name),
        .identity = std::string(identity.product_name),
        .desktop_entry = std::string(identity.identifier),
        .uri_schemes = { "file" },
        // The audio formats import takes (mp3, wav, flac, ogg, m4a, aac, opus).
        .mime_types = { "audio/mpeg", "audio/wav", "audio/x-wav", "audio/flac", "audio/x-flac", "audio/ogg",
            "audio/mp4", "audio/x-m4a", "audio/aac", "audio/opus" },
    };
}

std::string content_security_policy(std::string_view asset_origin, const std::vector<std::string_view>& script_hashes)
{
    std::string service { build::service_base_url };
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

std::optional<std::string> scope_root(
    std::string_view pattern, const std::optional<std::string>& local_data, const std::optional<std::string>& resources)
{
    constexpr std::string_view every_file = "/**";
    if (!pattern.ends_with(every_file))
        return std::nullopt;
    pattern.remove_suffix(every_file.size());
    for (const auto& [variable, folder] :
        { std::pair { std::string_view("$APPLOCALDATA/"), &local_data }, { "$RESOURCE/", &resources } }) {
        if (!pattern.starts_with(variable) || !*folder)
            continue;
        auto rest = pattern.substr(variable.size());
        if (rest.empty())
            return std::nullopt;
        return **folder + "/" + std::string(rest);
    }
    return std::nullopt;
}

} // namespace kelvo::app
