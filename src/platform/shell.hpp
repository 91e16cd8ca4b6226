#pragma once

// The desktop shell: one frameless window holding the web view, the page served from the embedded table,
// the bridge the page calls, the asset server for local audio and the native dialogs.

#include "app/config.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "window/region.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace kelvo::platform {

using Reply = std::function<void(Result<Json>)>;

// The window `main` as the window chrome and the setup step see it.
class Window {
public:
    virtual ~Window() = default;
    virtual bool is_maximized() const = 0;
    virtual void minimize() = 0;
    // Maximises or restores; `settled` runs once the window manager has done it, or after a short wait without one.
    virtual void set_maximized(bool maximized, std::function<void()> settled) = 0;
    // The rounded shape, or none while maximised; renewed by the setup step on every size or scale change.
    virtual void apply_shape() = 0;
    virtual void clear_shape() = 0;
    // Runs `handler` after every change of the window's size, scale or maximised state.
    virtual void on_geometry_changed(std::function<void()> handler) = 0;
    // The system's move and resize loops: the window follows the pointer until the primary button is released.
    virtual Result<void> begin_move() = 0;
    virtual Result<void> begin_resize(window::ResizeEdge edge) = 0;
    // Queues the close, so a reply sent before it still reaches the page.
    virtual void request_close() = 0;
};

struct ShellHooks {
    // A host command from the page, on the main thread. Plugin operations never get here. `reply` runs exactly once,
    // on the main thread.
    std::function<void(const std::string& name, const Json& args, Window& window, Reply reply)> handle_command;
    // Runs once, after the window exists.
    std::function<void(Window& window)> setup;
};

// Builds the window and runs the event loop until the window closes; answers the exit status.
// A failure is the shell's description of why the application could not be built.
Result<int> run_shell(const app::AppContext& context, const ShellHooks& hooks);

// Queues `task` on the main thread. Safe from any thread; dropped once the window has gone.
void post_to_main_thread(std::function<void()> task);

// Delivers an event to the page's listeners. Main thread only; dropped while the page is not on the app origin.
void emit_event(std::string_view name, const Json& payload);

} // namespace kelvo::platform
