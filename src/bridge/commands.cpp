#include "bridge/commands.hpp"

#include "session/owner_session.hpp"

namespace kelvo::bridge {

namespace {

Error not_built(const CommandCall& call) { return make_error(call.name + " is not available in this build yet"); }

} // namespace

Result<Json> run_command(const CommandCall& call, CommandContext& context)
{
    switch (call.id) {
    case CommandId::ImportTracks:
    case CommandId::ShareTrack:
    case CommandId::ExportTrack:
        return not_built(call);
    case CommandId::SaveOwnerSession:
        return session::save_owner_session(
            context.app.identity.identifier, std::get<SaveOwnerSessionArgs>(call.args).session);
    case CommandId::LoadOwnerSession:
        return session::load_owner_session(context.app.identity.identifier);
    case CommandId::ClearOwnerSession:
        return session::clear_owner_session(context.app.identity.identifier);
    case CommandId::WindowChrome:
        break;
    }
    return make_error(call.name + " is not a file command");
}

} // namespace kelvo::bridge
