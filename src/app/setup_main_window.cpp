#include "app/setup_main_window.hpp"

#include "platform/window.hpp"
#include "window/region.hpp"

#include <vector>

namespace kelvo::app {

namespace {

// The corner ellipse in logical pixels: the window system scales the shape by the window's scale itself, so the
// 16 px radius always matches the page's border.
constexpr int corner_ellipse = 32;

// Rounded corners while the window is free, the whole rectangle while it is maximised.
void shape(platform::Window& window)
{
    if (window.is_maximized())
        return window.clear_shape();
    const auto size = window.size();
    const auto bands = window::rounded_rect_bands(size.width, size.height, corner_ellipse);
    if (bands.empty())
        return;
    std::vector<platform::Rectangle> rectangles;
    rectangles.reserve(bands.size());
    for (const auto& band : bands)
        rectangles.push_back({ band.left, band.top, band.right - band.left, band.bottom - band.top });
    window.set_shape(rectangles);
}

} // namespace

void setup_main_window(platform::Window& window)
{
    // Renewed on every change of size, scale or maximised state.
    shape(window);
    window.on_geometry_changed([&window] { shape(window); });
}

} // namespace kelvo::app
