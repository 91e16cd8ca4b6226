#include "bridge/dispatcher.hpp"

#include "bridge/command_table.hpp"
#include "bridge/commands.hpp"
#include "window/window_chrome.hpp"

#include <memory>

namespace kelvo::bridge {

Dispatcher::Dispatcher(const app::AppContext& app)
    : m_app(app)
{
}

void Dispatcher::handle(const std::string& name, const Json& args, platform::Window& window, platform::Reply reply)
{
    auto call = decode_command(name, args);
    if (!call) {
        reply(std::move(call).take_error());
        return;
    }
    if (!runs_on_file_worker(call->id)) {
        window::window_chrome(window, std::get<WindowChromeArgs>(call->args).action, std::move(reply));
        return;
    }
    auto shared_call = std::make_shared<CommandCall>(std::move(call).value());
    m_worker.post([this, shared_call, reply = std::move(reply)]() mutable {
        CommandContext context {
            m_app,
            [](std::string_view event, Json payload) {
                platform::post_to_main_thread([event = std::string(event), payload = std::move(payload)] {
                    platform::emit_event(event, payload);
                });
            },
        };
        auto result = std::make_shared<Result<Json>>(run_command(*shared_call, context));
        platform::post_to_main_thread([reply = std::move(reply), result] { reply(std::move(*result)); });
    });
}

} // namespace kelvo::bridge
