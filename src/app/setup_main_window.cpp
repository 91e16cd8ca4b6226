#include "app/setup_main_window.hpp"

#include "platform/shell.hpp"

namespace kelvo::app {

void setup_main_window(platform::Window& window)
{
    // The rounded shape and its renewal on every size change come with the window chrome.
    (void)window;
}

} // namespace kelvo::app
