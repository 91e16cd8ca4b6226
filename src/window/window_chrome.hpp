#pragma once

// The `window_chrome` command: every window operation the page's own title bar and frame ask for.

#include "base/json.hpp"
#include "base/result.hpp"

#include <functional>
#include <string_view>

namespace kelvo::platform {
class Window;
}

namespace kelvo::window {

inline constexpr std::string_view unknown_action_text = "Неизвестная команда окна";
inline constexpr std::string_view unknown_edge_text = "Unknown resize edge";
inline constexpr std::string_view resize_failed_text = "Не удалось начать изменение размера";

// Carries out `action` and answers whether the window is maximised afterwards (false after "close"), or one error
// text. `reply` runs exactly once, possibly after the window manager has applied a maximise or restore.
void window_chrome(platform::Window& window, std::string_view action, std::function<void(Result<Json>)> reply);

} // namespace kelvo::window
