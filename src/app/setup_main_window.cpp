#include "app/setup_main_window.hpp"

#include "platform/shell.hpp"

namespace kelvo::app {

void setup_main_window(platform::Window& window)
{
    // Rounded corners that match the page's border, square while maximised, renewed on every change of size or scale.
    window.apply_shape();
    window.on_geometry_changed([&window] { window.apply_shape(); });
}

} // namespace kelvo::app
