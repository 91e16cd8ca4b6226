/*
 * Builds the application context, runs the window and turns the outcome into an exit status.
 * `run_application` makes the context on a thread of its own, then creates the dispatcher and
 * calls `run`. There the asset server starts first, since the page's policy and the shell's
 * configuration are built from its address. The hooks then tie the parts together: page messages
 * go to the dispatcher, player reports go on to `controls`, and its requests travel back to the
 * page as scripts. The parts refer to one another, so the order of set-up and take-down in `run`
 * matters.
 */
#include "app/run_application.hpp"

#include "app/config.hpp"
#include "app/setup_main_window.hpp"
#include "assets/app_pages.hpp"
#include "assets/asset_server.hpp"
#include "assets/embedded_assets.hpp"
#include "base/json.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/origin.hpp"
#include "desktop/desktop_controls.hpp"
#include "platform/app_paths.hpp"
#include "platform/shell.hpp"
#include "platform/thread.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <variant>

namespace kelvo::app {

namespace {

// 8,388,608 bytes. The failure message in `run_application` spells the size out as text, so the
// two must change together.
constexpr std::size_t context_thread_stack = std::size_t { 8 } * 1024 * 1024;
// Returned when the thread cannot be started, when the context cannot be made and when `run`
// answers with an error.
constexpr int startup_failure_status = 101;
// The channel the bridge script posts to (window.webkit.messageHandlers.kelvo).
constexpr std::string_view message_channel = "kelvo";
// The family the page's text is set in.
constexpr std::string_view page_font = "Segoe UI";

std::optional<std::string> optional_folder(Result<std::string> folder)
{
    // The error text is dropped: here a missing folder only narrows the asset scope, while
    // `shell_config` fails when the same data folder cannot be resolved.
    return folder ? std::optional(std::move(folder).value()) : std::nullopt;
}

// The asset scope's patterns made folders; those that cannot be resolved admit nothing.
std::vector<std::string> asset_scope_roots(const AppContext& context)
{
    const auto local_data = optional_folder(platform::local_data_directory(context.identity.identifier));
    const auto resources = optional_folder(platform::resource_directory());
    std::vector<std::string> roots;
    for (auto pattern : context.asset_scope) {
        if (auto root = scope_root(pattern, local_data, resources))
            roots.push_back(std::move(*root));
    }
    return roots;
}

// The bridge script, called with what it needs to know of this run.
std::string bridge_script(const assets::AssetServer& server)
{
    // The base URL holds the port and secret of this run, so the script can be put together only
    // after the server has started.
    Json config = Json::object();
    config["assetBase"] = server.base_url();
    return std::string(assets::bridge_script_text()) + "(" + dump_json(config) + ");\n";
}

// Under `script-src 'self'` alone a browser blocks inline scripts, so the page's inline scripts
// have to be listed by hash, after the hash of the bridge script.
std::string page_policy(const assets::AssetServer& server)
{
    std::vector<std::string_view> script_hashes { assets::bridge_script_hash() };
    for (auto hash : assets::page_inline_script_hashes())
        script_hashes.push_back(hash);
    return content_security_policy(server.origin(), script_hashes);
}

Result<platform::ShellConfig> shell_config(const AppContext& context, const assets::AssetServer& server)
{
    const auto& identity = context.identity;
    const auto& window = context.window;
    // Stays empty when the resource folder cannot be resolved, and start-up goes on without the
    // icon's path. A data or cache folder that cannot be resolved ends it with an error instead.
    std::string icon_file;
    if (auto resources = platform::resource_directory())
        icon_file = *resources + "/" + std::string(identity.package_name) + ".png";
    // The context holds string views, copied here into strings the configuration owns.
    // `file_arguments` is left empty for `run` to fill.
    return platform::ShellConfig {
        .application_id = std::string(identity.identifier),
        .file_arguments = {},
        .program_name = std::string(identity.program_name),
        .application_name = std::string(identity.product_name),
        .icon_name = std::string(identity.package_name),
        .icon_file = std::move(icon_file),
        .data_directory = KELVO_TRY(platform::local_data_directory(identity.identifier)),
        .cache_directory = KELVO_TRY(platform::local_cache_directory(identity.identifier)),
        .page_scheme = std::string(bridge::app_scheme),
        .start_url = std::string(bridge::app_origin) + "/",
        .bridge_script = bridge_script(server),
        .message_channel = std::string(message_channel),
        .page_fonts = { std::string(page_font) },
        .window = platform::WindowConfig {
            .title = std::string(window.title),
            .width = window.width,
            .height = window.height,
            .min_width = window.min_width,
            .min_height = window.min_height,
            .centred = window.centred,
            .decorations = window.decorations,
            .resizable = window.resizable,
        },
    };
}

bridge::BridgeSettings bridge_settings(const AppContext& context)
{
    return bridge::BridgeSettings {
        .identifier = std::string(context.identity.identifier),
        .product_name = std::string(context.identity.product_name),
        .version = std::string(context.identity.version),
        .permissions = { context.permissions.begin(), context.permissions.end() },
    };
}

// The media player on the session bus: the window answers Raise and Quit, the page the rest.
platform::MediaPlayerHooks media_player_hooks(platform::Shell& shell, desktop::DesktopControls& controls)
{
    // The hooks keep references to both objects, so they must not be called once either is gone.
    return platform::MediaPlayerHooks {
        .call = [&shell, &controls](const platform::MediaCall& call) -> Result<void> {
            // A call that holds another alternative of the variant gives a null pointer here and
            // falls through to `controls`, as do actions other than Raise and Quit.
            if (const auto* action = std::get_if<platform::MediaAction>(&call)) {
                if (*action == platform::MediaAction::Raise) {
                    shell.present();
                    return {};
                }
                if (*action == platform::MediaAction::Quit) {
                    shell.window().request_close();
                    return {};
                }
            }
            return controls.call(call);
        },
        .position_us = [&controls] { return controls.position_us(); },
    };
}

// Runs the window until it closes; `dispatcher` answers the page meanwhile. `files` are the files the command line
// names.
Result<int> run(const AppContext& context, bridge::Dispatcher& dispatcher, std::vector<std::string> files)
{
    // `server` owns the listener, so it has to stay in scope until `run_shell` has returned.
    auto server = KELVO_TRY(assets::AssetServer::start(asset_scope_roots(context), std::string(bridge::app_origin)));
    const auto policy = page_policy(*server);
    auto config = KELVO_TRY(shell_config(context, *server));
    config.file_arguments = std::move(files);

    // Requests of the desktop reach the page as host events, once it listens.
    platform::Shell* running = nullptr;
    // The lambda captures the pointer variable itself, not its present value, so it sees the shell
    // as soon as `setup` stores it. Requests made before that are dropped, not queued.
    desktop::DesktopControls controls([&running](const Json& request) {
        if (running)
            running->run_script(bridge::event_script(desktop::request_event, request));
    });
    dispatcher.on_player_report([&controls](desktop::PlayerReport report) { controls.report(std::move(report)); });

    // These hooks hold references to locals of this function, among them `policy`, `running` and
    // `controls`, so those must be declared outside the hooks and outlive `run_shell`.
    platform::ShellHooks hooks {
        .answer_page =
            [&policy](std::string_view path) {
                return assets::answer_app_request(path, assets::embedded_asset_rows(), policy);
            },
        .is_own_page = bridge::is_app_origin_url,
        .on_message = [&dispatcher](std::string_view page_url, const std::optional<std::string>& message,
                          platform::Reply reply) { dispatcher.handle_message(page_url, message, std::move(reply)); },
        .setup =
            [&](platform::Shell& shell) {
                running = &shell;
                dispatcher.attach(shell);
                setup_main_window(shell.window());
                controls.publish(shell.publish_media_player(
                    media_player_identity(context.identity), media_player_hooks(shell, controls)));
            },
        .open_files =
            [&controls](const std::vector<std::string>& paths, platform::FilesFrom from) {
                // Files named on a command line play; files dropped on the window join the library.
                controls.open_files(paths, from == platform::FilesFrom::CommandLine);
            },
    };
    // The result is kept rather than passed through KELVO_TRY, because an early return on failure
    // would skip the two calls below.
    auto status = platform::run_shell(config, hooks);
    // The published player and the dispatcher's report callback both refer to `controls`, which
    // ends with this function. The dispatcher belongs to the caller and lives on, so its callback
    // must be cleared here.
    controls.publish(nullptr);
    dispatcher.on_player_report({});
    return status;
}

} // namespace

int run_application(int argc, char** argv)
{
    const auto files = file_arguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 1)));
    std::optional<AppContext> context;
    bool creation_failed = false;
    // `context` and `creation_failed` are read without a lock right after this call, which relies
    // on the thread having finished when the call returns.
    auto thread = platform::run_on_thread_with_stack(context_thread_stack, [&] {
        try {
            context = create_app_context();
        } catch (const std::exception&) {
            // The exception becomes a flag, so that it does not leave the thread's function and
            // the caller can report it.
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

    // Lives here rather than inside `run`, because `busy` is asked after the window has closed.
    bridge::Dispatcher dispatcher(bridge_settings(*context));
    auto status = run(*context, dispatcher, files);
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
