#pragma once

// Runs one decoded host command.

#include "app/config.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "bridge/command_table.hpp"

#include <functional>
#include <string_view>

namespace kelvo::platform {
class Window;
}

namespace kelvo::bridge {

struct CommandContext {
    const app::AppContext& app;
    // Sends a host event to the page; callable from the thread the command runs on.
    std::function<void(std::string_view name, Json payload)> emit;
    // The calling window; only `window_chrome` uses it, on the main thread.
    platform::Window* window { nullptr };
};

Result<Json> run_command(const CommandCall& call, CommandContext& context);

} // namespace kelvo::bridge
