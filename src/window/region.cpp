/*
 * Computes the window's rounded outline and translates resize edges, without touching a real
 * window. The box from region_box gives the place and size of the outline, corner_ellipse_for_dpi
 * the size of its corners, and rounded_rect_bands turns a size and an ellipse into bands counted
 * from the box's own top left corner. Edge names become ResizeEdge values, which hit_test_code
 * maps to numbers. Nothing is remembered between calls.
 */
#include "window/region.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace kelvo::window {

// Multiplying before dividing loses no fraction early: 144 DPI gives 48, 100 DPI gives 33, and 72
// DPI is first raised to 96 and gives 32.
int corner_ellipse_for_dpi(unsigned dpi) { return static_cast<int>(std::max(dpi, 96u) * 32u / 96u); }

Rect region_box(Rect window_on_screen, std::optional<Size> client_size, std::optional<Point> client_origin_on_screen)
{
    if (client_size && client_origin_on_screen && client_size->width > 0 && client_size->height > 0) {
        // Both origins are in screen coordinates, so their difference is relative to the window: a
        // window at 100 with its client area at 108 gives left = 8.
        int left = client_origin_on_screen->x - window_on_screen.left;
        int top = client_origin_on_screen->y - window_on_screen.top;
        return { left, top, left + client_size->width, top + client_size->height };
    }
    return { 0, 0, window_on_screen.right - window_on_screen.left + 1,
        window_on_screen.bottom - window_on_screen.top + 1 };
}

std::vector<Rect> rounded_rect_bands(int width, int height, int corner_ellipse)
{
    if (width <= 0 || height <= 0)
        return {};
    // The radius can be no more than half of either side.
    double radius = std::min({ corner_ellipse / 2.0, width / 2.0, height / 2.0 });
    int corner_rows = static_cast<int>(std::ceil(radius));
    std::vector<Rect> bands;
    auto add = [&](int inset, int top, int bottom) {
        if (top >= bottom)
            return;
        // Neighbouring rows with equal insets grow one band. A 100 × 40 box with an ellipse of 8
        // has corner insets 2, 1, 0, 0, so rows 2 to 37 merge and five bands result.
        if (!bands.empty() && bands.back().left == inset && bands.back().bottom == top)
            bands.back().bottom = bottom;
        else
            bands.push_back({ inset, top, width - inset, bottom });
    };
    auto inset_of_row = [&](int row) {
        // The ellipse's horizontal extent at the middle of the row, measured from its centre line.
        double dy = radius - (row + 0.5);
        double half_width = std::sqrt(std::max(0.0, radius * radius - dy * dy));
        return static_cast<int>(std::lround(radius - half_width));
    };
    for (int row = 0; row < corner_rows; ++row)
        add(inset_of_row(row), row, row + 1);
    add(0, corner_rows, height - corner_rows);
    for (int row = corner_rows - 1; row >= 0; --row)
        add(inset_of_row(row), height - row - 1, height - row);
    return bands;
}

namespace {

constexpr std::array<std::pair<std::string_view, ResizeEdge>, 8> edges { {
    { "top", ResizeEdge::Top },
    { "bottom", ResizeEdge::Bottom },
    { "left", ResizeEdge::Left },
    { "right", ResizeEdge::Right },
    { "top-left", ResizeEdge::TopLeft },
    { "top-right", ResizeEdge::TopRight },
    { "bottom-left", ResizeEdge::BottomLeft },
    { "bottom-right", ResizeEdge::BottomRight },
} };

} // namespace

std::optional<ResizeEdge> resize_edge_from_name(std::string_view name)
{
    for (const auto& [text, edge] : edges) {
        if (text == name)
            return edge;
    }
    return std::nullopt;
}

int hit_test_code(ResizeEdge edge)
{
    switch (edge) {
    case ResizeEdge::Left:
        return 10;
    case ResizeEdge::Right:
        return 11;
    case ResizeEdge::Top:
        return 12;
    case ResizeEdge::TopLeft:
        return 13;
    case ResizeEdge::TopRight:
        return 14;
    case ResizeEdge::Bottom:
        return 15;
    case ResizeEdge::BottomLeft:
        return 16;
    case ResizeEdge::BottomRight:
        return 17;
    }
    return 0;
}

} // namespace kelvo::window
