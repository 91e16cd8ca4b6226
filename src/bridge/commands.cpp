#include "bridge/commands.hpp"

#include "platform/shell.hpp"

namespace kelvo::bridge {

namespace {

Error not_built(const CommandCall& call) { return make_error(call.name + " is not available in this build yet"); }

} // namespace

Result<Json> run_command(const CommandCall& call, CommandContext& context)
{
    switch (call.id) {
    case CommandId::WindowChrome: {
        const auto& args = std::get<WindowChromeArgs>(call.args);
        if (!context.window)
            return make_error("no window");
        if (args.action == "state")
            return Json(context.window->is_maximized());
        if (args.action == "close") {
            context.window->request_close();
            return Json(false);
        }
        return not_built(call);
    }
    case CommandId::ImportTracks:
    case CommandId::ShareTrack:
    case CommandId::ExportTrack:
    case CommandId::SaveOwnerSession:
    case CommandId::LoadOwnerSession:
    case CommandId::ClearOwnerSession:
        return not_built(call);
    }
    return not_built(call);
}

} // namespace kelvo::bridge
