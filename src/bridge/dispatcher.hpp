#pragma once

// Routes every message of the page's bridge: checks that it comes from the page's own origin, reads the command's
// name and arguments, runs the shell's own operations within the permission set, decodes the host commands, runs
// the file commands on the serial worker and the window's own on the main thread, and hands every answer back on
// the main thread.

#include "base/json.hpp"
#include "bridge/serial_worker.hpp"
#include "desktop/media_controls.hpp"
#include "platform/shell.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::bridge {

// What the bridge needs to know of the application.
struct BridgeSettings {
    std::string identifier; // the application identifier: whose folders and which owner session commands
    std::string product_name;
    std::string version;
    std::vector<std::string> permissions; // the shell's operations the page may call
};

class Dispatcher {
public:
    explicit Dispatcher(BridgeSettings settings);

    // The running shell, once it exists; messages come only after.
    void attach(platform::Shell& shell) { m_shell = &shell; }

    // Where the page's reports of its player go (report_player_state), on the main thread; without it they are
    // answered and dropped.
    void on_player_report(std::function<void(desktop::PlayerReport)> handler) { m_player_report = std::move(handler); }

    // One message of the bridge script, on the main thread.
    void handle_message(std::string_view page_url, const std::optional<std::string>& message, platform::Reply reply);

    // Whether a file command is still running or queued.
    bool busy() const { return m_worker.busy(); }

private:
    using JsonReply = std::function<void(Result<Json>)>;
    void run_operation(const std::string& name, const Json& args, JsonReply reply);
    void run_command(const std::string& name, const Json& args, JsonReply reply);

    BridgeSettings m_settings;
    platform::Shell* m_shell { nullptr };
    std::function<void(desktop::PlayerReport)> m_player_report;
    SerialWorker m_worker;
};

// The script that hands a host event to the page's listeners.
std::string event_script(std::string_view name, const Json& payload);

} // namespace kelvo::bridge
