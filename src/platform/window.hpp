#pragma once

// The one main window as the rest of the host sees it: its state, the window manager's move and resize loops, its
// shape and closing. Every backend implements it; the window chrome and the start-up step use only this.

#include "base/result.hpp"

#include <functional>
#include <span>

namespace kelvo::platform {

// The edge or corner a resize starts from.
enum class ResizeEdge {
    Top,
    Bottom,
    Left,
    Right,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
};

// A rectangle in the window's own logical pixels.
struct Rectangle {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
};

struct WindowSize {
    int width { 0 };
    int height { 0 };
};

class Window {
public:
    virtual ~Window() = default;
    virtual bool is_maximized() const = 0;
    // The size the window has been given, in logical pixels.
    virtual WindowSize size() const = 0;
    virtual void minimize() = 0;
    // Maximises or restores; `settled` runs once the window manager has done it, or after a short wait without one.
    virtual void set_maximized(bool maximized, std::function<void()> settled) = 0;
    // The window's shape: the union of these rectangles; whatever lies outside neither shows nor takes clicks.
    virtual void set_shape(std::span<const Rectangle> shape) = 0;
    // Back to the whole rectangle.
    virtual void clear_shape() = 0;
    // Runs `handler` after every change of the window's size, scale or maximised state.
    virtual void on_geometry_changed(std::function<void()> handler) = 0;
    // The system's move and resize loops: the window follows the pointer until the primary button is released.
    virtual Result<void> begin_move() = 0;
    virtual Result<void> begin_resize(ResizeEdge edge) = 0;
    // Queues the close, so a reply sent before it still reaches the page.
    virtual void request_close() = 0;
};

} // namespace kelvo::platform
