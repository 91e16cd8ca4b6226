#pragma once

// The application's fixed configuration: identity, window, security policy, asset scope and permissions.
// Nothing here is read from a file, the command line or the environment.

#include "platform/media_player.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::app {

struct Identity {
    std::string_view identifier; // the player's or the administrator application's, by build
    std::string_view product_name;
    std::string_view version;
    std::string_view package_name; // the name both builds share: the package's and the icon's
    std::string_view program_name; // the build's name for the desktop: its window class
    std::string_view media_player_name; // the player's name on the session bus: org.mpris.MediaPlayer2.<name>
};

struct WindowRecord {
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool centred;
    bool decorations;
    bool resizable;
};

struct AppContext {
    Identity identity;
    WindowRecord window;
    // The folders the asset server may serve, as patterns: "$APPLOCALDATA/…/**" below the per-user data folder,
    // "$RESOURCE/…/**" below the program's own folder.
    std::vector<std::string_view> asset_scope;
    // Plugin operations the window may call besides the host's own commands.
    std::vector<std::string_view> permissions;
};

const Identity& identity();
AppContext create_app_context();

// The arguments (the program's name left out) that name files: every one that is not an option ("-…"), and every one
// after "--". Options are for the program's own machinery (WebDriver's "--automation"), never files.
std::vector<std::string> file_arguments(const std::vector<std::string>& arguments);

// How the player shows itself on the session bus: its name there and in people's eyes, its desktop file, and the
// files it opens (local audio files of the kinds it imports).
platform::MediaPlayerIdentity media_player_identity(const Identity& identity);

// The page's Content-Security-Policy. `asset_origin` is the asset server's exact origin, known only once it listens;
// `script_hashes` are CSP source expressions ('sha256-…') the policy admits besides the page's own scripts.
std::string content_security_policy(std::string_view asset_origin, const std::vector<std::string_view>& script_hashes);

// The folder an asset scope pattern admits, given the two folders its variables stand for; nullopt for a pattern
// that is not "$APPLOCALDATA/<path>/**" or "$RESOURCE/<path>/**", or whose folder could not be resolved.
std::optional<std::string> scope_root(std::string_view pattern, const std::optional<std::string>& local_data,
    const std::optional<std::string>& resources);

} // namespace kelvo::app
