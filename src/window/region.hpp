#pragma once

// The window's rounded shape and its resize edges, as pure arithmetic shared by every backend.

#include "platform/window.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace kelvo::window {

struct Rect {
    int left { 0 };
    int top { 0 };
    int right { 0 }; // exclusive
    int bottom { 0 }; // exclusive
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
    int x { 0 };
    int y { 0 };
};

struct Size {
    int width { 0 };
    int height { 0 };
};

// The corner ellipse of the rounded region at a monitor's DPI: 32 at 96 DPI, scaled up (never down) and rounded down.
int corner_ellipse_for_dpi(unsigned dpi);

// The region's box in window coordinates: the client area when its size and its origin on screen are known and it
// has an area; otherwise the whole window and one pixel more. Right and bottom are exclusive.
Rect region_box(Rect window_on_screen, std::optional<Size> client_size, std::optional<Point> client_origin_on_screen);

// A rounded rectangle of `width` × `height` with a `corner_ellipse` × `corner_ellipse` ellipse at each corner, as
// horizontal bands that together cover it exactly (for backends whose shapes are unions of rectangles).
std::vector<Rect> rounded_rect_bands(int width, int height, int corner_ellipse);

using platform::ResizeEdge;

// "top", "bottom", "left", "right", "top-left", "top-right", "bottom-left", "bottom-right"; exact text only.
std::optional<ResizeEdge> resize_edge_from_name(std::string_view name);

// The Windows hit-test code a resize edge stands for (HTTOP = 12 … HTBOTTOMRIGHT = 17).
int hit_test_code(ResizeEdge edge);

} // namespace kelvo::window
