/*
 * Carries out a decoded file command by switching on its id and passing the matching argument
 * struct to the tracks, session or platform function that does the work. The call's id and its
 * variant must agree, as decode_command makes them, because std::get throws on a mismatch. Results
 * and errors go back to the caller as a Result; import progress alone leaves earlier, through the
 * context's emit.
 */
#include "bridge/commands.hpp"

#include "assets/embedded_assets.hpp"
#include "platform/file_manager.hpp"
#include "session/account_token.hpp"
#include "session/owner_session.hpp"
#include "tracks/export.hpp"
#include "tracks/import.hpp"
#include "tracks/track_store.hpp"

namespace kelvo::bridge {

namespace {

tracks::Folders folders(const CommandContext& context) { return tracks::resolve_folders(context.identifier); }

} // namespace

Result<Json> run_file_command(const CommandCall& call, CommandContext& context)
{
    switch (call.id) {
    case CommandId::ImportTracks: {
        const auto& args = std::get<ImportTracksArgs>(call.args);
        // Captures the call's arguments and the context by reference, so it may be used only while
        // this function runs.
        auto progress = [&](std::size_t done, std::size_t total) {
            // An import sent without the id emits no progress at all.
            if (!args.progress_id)
                return;
            Json payload = Json::object();
            payload["progressId"] = *args.progress_id;
            payload["done"] = done;
            payload["total"] = total;
            context.emit("import-progress", std::move(payload));
        };
        return tracks::import_tracks(folders(context), args.paths, progress);
    }
    case CommandId::ShareTrack: {
        auto path = KELVO_TRY(tracks::resolve_track_path(
            folders(context), std::get<TrackIdArgs>(call.args).id, assets::embedded_catalogue_text()));
        // Only a failure matters here; success is answered with null.
        KELVO_TRY(platform::show_in_file_manager(path));
        return Json(nullptr);
    }
    case CommandId::ExportTrack: {
        const auto& args = std::get<ExportTrackArgs>(call.args);
        return tracks::export_track(folders(context), args.id, args.destination, assets::embedded_catalogue_text());
    }
    case CommandId::SaveOwnerSession:
        return session::save_owner_session(context.identifier, std::get<SaveOwnerSessionArgs>(call.args).session);
    case CommandId::LoadOwnerSession:
        return session::load_owner_session(context.identifier);
    case CommandId::ClearOwnerSession:
        return session::clear_owner_session(context.identifier);
    case CommandId::SaveAccountToken:
        return session::save_account_token(context.identifier, std::get<SaveAccountTokenArgs>(call.args).token);
    case CommandId::LoadAccountToken:
        return session::load_account_token(context.identifier);
    // Both end in the error below; the dispatcher answers them before it queues anything.
    case CommandId::WindowChrome:
    case CommandId::ReportPlayerState:
        break;
    }
    return make_error(call.name + " is not a file command");
}

} // namespace kelvo::bridge
