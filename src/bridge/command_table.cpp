/*
 * Translates a command name and its JSON arguments into a typed CommandCall, and ids back into
 * names. decode_command looks the name up in one constant table, then hands an ArgumentReader over
 * the raw JSON to decode_arguments, whose switch picks the struct that goes with the id. Later
 * code takes that struct out of the variant by id alone, so the pairing made here has to hold.
 * Failures come back as Error values that name the command, and nothing here keeps state between
 * calls.
 */
#include "bridge/command_table.hpp"

#include <array>
#include <utility>

namespace kelvo::bridge {

namespace {

// Both lookups scan this one table. A new command needs a row, a larger array size, an enumerator
// and a case in decode_arguments.
constexpr std::array<std::pair<std::string_view, CommandId>, 10> commands { {
    { "import_tracks", CommandId::ImportTracks },
    { "share_track", CommandId::ShareTrack },
    { "export_track", CommandId::ExportTrack },
    { "save_owner_session", CommandId::SaveOwnerSession },
    { "load_owner_session", CommandId::LoadOwnerSession },
    { "clear_owner_session", CommandId::ClearOwnerSession },
    { "save_account_token", CommandId::SaveAccountToken },
    { "load_account_token", CommandId::LoadAccountToken },
    { "window_chrome", CommandId::WindowChrome },
    { "report_player_state", CommandId::ReportPlayerState },
} };

// Holds the arguments by reference, so a reader must not outlive the JSON it was built on.
class ArgumentReader {
public:
    ArgumentReader(std::string_view command, const Json& args)
        : m_command(command)
        , m_args(args)
    {
    }

    // The pointer leads into the caller's JSON and is valid only as long as that is. Arguments
    // that are not an object are reported like a missing key.
    Result<const Json*> key(std::string_view key) const
    {
        if (m_args.is_object()) {
            auto it = m_args.find(key);
            if (it != m_args.end())
                return &*it;
        }
        return invalid(key, "command " + m_command + " missing required key " + std::string(key));
    }

    Result<std::string> string(std::string_view name) const
    {
        const Json* value = KELVO_TRY(key(name));
        return convert<std::string>(name, *value);
    }

    Result<std::vector<std::string>> strings(std::string_view name) const
    {
        const Json* value = KELVO_TRY(key(name));
        return convert<std::vector<std::string>>(name, *value);
    }

    Result<session::OwnerBridge> owner_bridge(std::string_view name) const
    {
        const Json* value = KELVO_TRY(key(name));
        // The parser gets only the JSON value, so its message is wrapped with the key and the
        // command name here.
        auto record = session::owner_bridge_from_json(*value);
        if (!record)
            return invalid(name, record.error());
        return record;
    }

    Result<desktop::PlayerReport> player_report(std::string_view name) const
    {
        const Json* value = KELVO_TRY(key(name));
        auto report = desktop::player_report_from_json(*value);
        if (!report)
            return invalid(name, report.error());
        return report;
    }

    // Treats a value of another type like an absent one, so this key cannot make a command fail.
    std::optional<std::string> optional_string(std::string_view name) const
    {
        if (!m_args.is_object())
            return std::nullopt;
        auto it = m_args.find(name);
        if (it == m_args.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    }

private:
    template <typename T> Result<T> convert(std::string_view name, const Json& value) const
    {
        // Json reports a type mismatch by throwing; catching it here turns it into an Error like
        // the other failures.
        try {
            return value.get<T>();
        } catch (const Json::exception& error) {
            return invalid(name, error.what());
        }
    }

    Error invalid(std::string_view key, const std::string& reason) const
    {
        // A share_track call without its id yields: invalid args `id` for command `share_track`:
        // command share_track missing required key id.
        return make_error("invalid args `" + std::string(key) + "` for command `" + m_command + "`: " + reason);
    }

    std::string m_command;
    const Json& m_args;
};

Result<CommandArgs> decode_arguments(CommandId id, const ArgumentReader& reader)
{
    switch (id) {
    case CommandId::ImportTracks: {
        auto paths = KELVO_TRY(reader.strings("paths"));
        return CommandArgs { ImportTracksArgs { std::move(paths), reader.optional_string("progressId") } };
    }
    case CommandId::ShareTrack:
        return CommandArgs { TrackIdArgs { KELVO_TRY(reader.string("id")) } };
    case CommandId::ExportTrack: {
        // Separate statements fix the order, so a call that lacks both keys is reported for `id`.
        auto track = KELVO_TRY(reader.string("id"));
        auto destination = KELVO_TRY(reader.string("destination"));
        return CommandArgs { ExportTrackArgs { std::move(track), std::move(destination) } };
    }
    case CommandId::SaveOwnerSession:
        return CommandArgs { SaveOwnerSessionArgs { KELVO_TRY(reader.owner_bridge("session")) } };
    case CommandId::SaveAccountToken:
        return CommandArgs { SaveAccountTokenArgs { KELVO_TRY(reader.string("token")) } };
    case CommandId::LoadOwnerSession:
    case CommandId::ClearOwnerSession:
    case CommandId::LoadAccountToken:
        return CommandArgs { NoArgs {} };
    case CommandId::WindowChrome:
        return CommandArgs { WindowChromeArgs { KELVO_TRY(reader.string("action")) } };
    case CommandId::ReportPlayerState:
        return CommandArgs { ReportPlayerStateArgs { KELVO_TRY(reader.player_report("state")) } };
    }
    // Each enumerator returns above; only a value outside the enum gets here.
    return make_error("unreachable");
}

} // namespace

std::optional<CommandId> find_command(std::string_view name)
{
    for (const auto& [command, id] : commands) {
        if (command == name)
            return id;
    }
    return std::nullopt;
}

std::string_view command_name(CommandId id)
{
    for (const auto& [command, candidate] : commands) {
        if (candidate == id)
            return command;
    }
    // Empty for an id without a row.
    return {};
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Result<CommandCall> decode_command(std::string_view name, const Json& args)
{
    auto id = find_command(name);
    if (!id)
        return make_error(command_not_found_text(name));
    auto decoded = KELVO_TRY(decode_arguments(*id, ArgumentReader(name, args)));
    return CommandCall { *id, std::string(name), std::move(decoded) };
}

bool runs_on_file_worker(CommandId id) { return id != CommandId::WindowChrome && id != CommandId::ReportPlayerState; }

} // namespace kelvo::bridge
