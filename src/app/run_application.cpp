#include "app/run_application.hpp"

#include "app/config.hpp"
#include "app/setup_main_window.hpp"
#include "bridge/dispatcher.hpp"
#include "platform/shell.hpp"
#include "platform/thread.hpp"

#include <cstdio>
#include <exception>
#include <optional>

namespace kelvo::app {

namespace {

constexpr std::size_t context_thread_stack = std::size_t { 8 } * 1024 * 1024;
constexpr int startup_failure_status = 101;

} // namespace

int run_application()
{
    std::optional<AppContext> context;
    bool creation_failed = false;
    auto thread = platform::run_on_thread_with_stack(context_thread_stack, [&] {
        try {
            context = create_app_context();
        } catch (const std::exception&) {
            creation_failed = true;
        }
    });
    if (!thread) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", thread.error().c_str());
        return startup_failure_status;
    }
    if (creation_failed || !context) {
        std::fprintf(stderr, "failed to create the generated application context\n");
        return startup_failure_status;
    }

    bridge::Dispatcher dispatcher(*context);
    platform::ShellHooks hooks {
        .handle_command = [&dispatcher](const std::string& name, const Json& args, platform::Window& window,
                              platform::Reply reply) { dispatcher.handle(name, args, window, std::move(reply)); },
        .setup = setup_main_window,
    };
    auto status = platform::run_shell(*context, hooks);
    if (!status) {
        std::fprintf(stderr, "error while building KELVO PLAY: %s\n", status.error().c_str());
        return startup_failure_status;
    }
    // A file command still copying when the window closed is not waited for: its partial files keep the data safe.
    if (dispatcher.busy())
        platform::exit_now(*status);
    return *status;
}

} // namespace kelvo::app
