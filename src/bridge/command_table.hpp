#pragma once

// The host's named commands: which names exist, which argument keys each takes and how they are decoded.

#include "base/json.hpp"
#include "base/result.hpp"
#include "desktop/media_controls.hpp"
#include "session/owner_bridge.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo::bridge {

enum class CommandId {
    ImportTracks,
    ShareTrack,
    ExportTrack,
    SaveOwnerSession,
    LoadOwnerSession,
    ClearOwnerSession,
    SaveAccountToken,
    LoadAccountToken,
    WindowChrome,
    ReportPlayerState,
};

struct ImportTracksArgs {
    std::vector<std::string> paths;
    // Not a listed key: when the page sends it, progress events carry it so the page can tell imports apart.
    std::optional<std::string> progress_id;
};
struct TrackIdArgs {
    std::string id;
};
struct ExportTrackArgs {
    std::string id;
    std::string destination;
};
struct SaveOwnerSessionArgs {
    session::OwnerBridge session;
};
struct SaveAccountTokenArgs {
    // Empty when the account signed out.
    std::string token;
};
struct NoArgs { };
struct WindowChromeArgs {
    std::string action;
};
struct ReportPlayerStateArgs {
    desktop::PlayerReport state;
};

using CommandArgs = std::variant<ImportTracksArgs, TrackIdArgs, ExportTrackArgs, SaveOwnerSessionArgs,
    SaveAccountTokenArgs, NoArgs, WindowChromeArgs, ReportPlayerStateArgs>;

struct CommandCall {
    CommandId id;
    std::string name;
    CommandArgs args;
};

// Exact, case-sensitive match on the command name.
std::optional<CommandId> find_command(std::string_view name);
std::string_view command_name(CommandId id);

// The text a call of an unknown name is rejected with.
std::string command_not_found_text(std::string_view name);

// Decodes the argument object key by key in table order; the first key that fails names itself and the command.
// Keys the command does not list are ignored.
Result<CommandCall> decode_command(std::string_view name, const Json& args);

// Commands that touch files run on the file worker, in arrival order; the rest (the window's and the player's
// report) on the window's thread.
bool runs_on_file_worker(CommandId id);

} // namespace kelvo::bridge
