#include "bridge/commands.hpp"

namespace kelvo::bridge {

namespace {

Error not_built(const CommandCall& call) { return make_error(call.name + " is not available in this build yet"); }

} // namespace

Result<Json> run_command(const CommandCall& call, [[maybe_unused]] CommandContext& context)
{
    switch (call.id) {
    case CommandId::ImportTracks:
    case CommandId::ShareTrack:
    case CommandId::ExportTrack:
    case CommandId::SaveOwnerSession:
    case CommandId::LoadOwnerSession:
    case CommandId::ClearOwnerSession:
    case CommandId::WindowChrome:
        return not_built(call);
    }
    return not_built(call);
}

} // namespace kelvo::bridge
