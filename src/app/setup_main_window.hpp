#pragma once

namespace kelvo::platform {
class Window;
}

namespace kelvo::app {

// Runs once when the window exists; never fails visibly.
void setup_main_window(platform::Window& window);

} // namespace kelvo::app
