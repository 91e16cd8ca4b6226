#pragma once

// Runs the host commands that work on files, on the file worker.

#include "base/json.hpp"
#include "base/result.hpp"
#include "bridge/command_table.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace kelvo::bridge {

struct CommandContext {
    // The application identifier: whose private folders, and which side of the owner session.
    std::string identifier;
    // Sends a host event to the page; callable from the thread the command runs on.
    std::function<void(std::string_view name, Json payload)> emit;
};

// Runs one of the file commands (every command but `window_chrome`, which the window answers itself, and
// `report_player_state`, which goes to the application's desktop controls).
Result<Json> run_file_command(const CommandCall& call, CommandContext& context);

} // namespace kelvo::bridge
