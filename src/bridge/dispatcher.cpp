/*
 * Takes each bridge message through a fixed series of checks and on to whoever answers it.
 * handle_message verifies the page and the JSON, then splits by name: shell operations go through
 * the permission list to a dialog or a setting, other names are decoded as commands. File commands
 * move to the worker thread and post their events and answer back to the main thread; the rest
 * start on the calling thread. The shell must be attached before a message arrives that needs it.
 */
#include "bridge/dispatcher.hpp"

#include "bridge/command_table.hpp"
#include "bridge/commands.hpp"
#include "bridge/dialog_options.hpp"
#include "bridge/origin.hpp"
#include "bridge/permissions.hpp"
#include "window/window_chrome.hpp"

#include <memory>

namespace kelvo::bridge {

namespace {

constexpr std::string_view malformed_text = "malformed bridge message";

} // namespace

Dispatcher::Dispatcher(BridgeSettings settings)
    : m_settings(std::move(settings))
{
}

void Dispatcher::handle_message(
    std::string_view page_url, const std::optional<std::string>& message, platform::Reply reply)
{
    // The message names no frame or origin: the page must be ours, and it never navigates away.
    if (!is_app_origin_url(page_url))
        return reply(make_error("the bridge answers only the application's own page"));
    if (!message)
        return reply(make_error(std::string(malformed_text)));
    auto parsed = parse_json(*message);
    // The order matters: the object test comes before the lookups, which expect an object, and the
    // string test before the name is read.
    if (!parsed || !parsed->is_object() || !parsed->contains("name") || !(*parsed)["name"].is_string())
        return reply(make_error(std::string(malformed_text)));
    auto name = (*parsed)["name"].get<std::string>();
    // A message without `args` behaves as if it had sent an empty object, so commands that take
    // none can leave it out.
    Json args = parsed->contains("args") ? (*parsed)["args"] : Json::object();

    // Answers travel as JSON text; the bridge script parses them, never runs them.
    JsonReply answer = [reply = std::move(reply)](Result<Json> result) {
        if (!result)
            return reply(std::move(result).take_error());
        reply(dump_json(*result));
    };
    if (is_plugin_operation(name))
        run_operation(name, args, std::move(answer));
    else
        run_command(name, args, std::move(answer));
}

void Dispatcher::run_operation(const std::string& name, const Json& args, JsonReply reply)
{
    // Checked before the name is recognised, so an unknown operation outside the list is refused,
    // not reported as not found.
    if (!is_permitted(m_settings.permissions, name))
        return reply(make_error(not_allowed_text(name)));
    if (name == open_dialog_operation) {
        auto options = decode_open_dialog_options(args);
        if (!options)
            return reply(std::move(options).take_error());
        // The callback keeps its own copy of the options because the local ones are gone once this
        // function returns.
        return m_shell->open_dialog(
            *options, [options = *options, reply = std::move(reply)](platform::DialogChoice choice) {
                reply(choice ? open_dialog_answer(options, *choice) : Json(nullptr));
            });
    }
    if (name == save_dialog_operation) {
        auto options = decode_save_dialog_options(args);
        if (!options)
            return reply(std::move(options).take_error());
        return m_shell->save_dialog(*options, [reply = std::move(reply)](platform::DialogChoice choice) {
            reply(choice && !choice->empty() ? Json(choice->front()) : Json(nullptr));
        });
    }
    if (name == "plugin:app|name")
        return reply(Json(m_settings.product_name));
    if (name == "plugin:app|version")
        return reply(Json(m_settings.version));
    if (name == "plugin:app|identifier")
        return reply(Json(m_settings.identifier));
    // Reached by an operation that is permitted but has no branch above.
    reply(make_error("Command " + name + " not found"));
}

void Dispatcher::run_command(const std::string& name, const Json& args, JsonReply reply)
{
    auto call = decode_command(name, args);
    if (!call)
        return reply(std::move(call).take_error());
    if (call->id == CommandId::ReportPlayerState) {
        if (m_player_report)
            m_player_report(std::move(std::get<ReportPlayerStateArgs>(call->args).state));
        return reply(Json(nullptr));
    }
    // With the player report answered above, window_chrome is the one command left that stays off
    // the worker, which is what makes this std::get valid.
    if (!runs_on_file_worker(call->id))
        return window::window_chrome(
            m_shell->window(), std::get<WindowChromeArgs>(call->args).action, std::move(reply));

    // std::function needs copyable callables; the shared pointer lets copies of the job share one
    // call.
    auto shared_call = std::make_shared<CommandCall>(std::move(call).value());
    auto main_thread = m_shell->main_thread();
    auto* shell = m_shell;
    m_worker.post([shared_call, main_thread, shell, identifier = m_settings.identifier, reply = std::move(reply)] {
        CommandContext context {
            identifier,
            // Tasks on the main thread run only while the shell lives, so `shell` is still there when they do.
            [main_thread, shell](std::string_view event, const Json& payload) {
                main_thread.post([shell, script = event_script(event, payload)] { shell->run_script(script); });
            },
        };
        auto result = std::make_shared<Result<Json>>(run_file_command(*shared_call, context));
        main_thread.post([reply, result] { reply(std::move(*result)); });
    });
}

std::string event_script(std::string_view name, const Json& payload)
{
    // The payload is encoded twice so that it arrives as a string literal: {"done":1} becomes
    // "{\"done\":1}", which the page's function receives as text.
    return "window.__KELVO_DELIVER__(" + dump_json(std::string(name)) + "," + dump_json(dump_json(payload)) + ")";
}

} // namespace kelvo::bridge
