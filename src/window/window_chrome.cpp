/*
 * Maps one action text to one window operation and reports the outcome through `reply`. Each
 * branch returns once it has answered or handed the answer on, so an action that matches none
 * falls through to the error at the end.
 */
#include "window/window_chrome.hpp"

#include "platform/window.hpp"
#include "window/region.hpp"

#include <string>

namespace kelvo::window {

void window_chrome(platform::Window& window, std::string_view action, std::function<void(Result<Json>)> reply)
{
    // Holds `reply` by reference, so it may only be called before this function returns.
    auto answer_state = [&window, &reply] { reply(Json(window.is_maximized())); };

    if (action == "state")
        return answer_state();
    if (action == "minimize") {
        window.minimize();
        return answer_state();
    }
    if (action == "maximize") {
        bool maximize = !window.is_maximized();
        // The square frame first, so the maximised window never shows the rounded cut.
        if (maximize)
            window.clear_shape();
        // The callback can run after this function has returned, so it takes `reply` over; the
        // window is only referenced and must still exist then.
        window.set_maximized(maximize, [&window, reply = std::move(reply)] { reply(Json(window.is_maximized())); });
        return;
    }
    if (action == "close") {
        window.request_close();
        return reply(Json(false));
    }
    if (action == "drag") {
        if (auto moved = window.begin_move(); !moved)
            return reply(std::move(moved).take_error());
        return answer_state();
    }
    constexpr std::string_view resize_prefix = "resize-";
    if (action.starts_with(resize_prefix)) {
        auto edge = resize_edge_from_name(action.substr(resize_prefix.size()));
        if (!edge)
            return reply(make_error(std::string(unknown_edge_text)));
        // A maximised window has no edges to drag.
        if (window.is_maximized())
            return reply(Json(true));
        if (!window.begin_resize(*edge))
            return reply(make_error(std::string(resize_failed_text)));
        return answer_state();
    }
    reply(make_error(std::string(unknown_action_text)));
}

} // namespace kelvo::window
