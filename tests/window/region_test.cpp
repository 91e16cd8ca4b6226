#include "window/region.hpp"

#include <gtest/gtest.h>

using namespace kelvo::window;

TEST(WindowRegion, CornerEllipseFollowsTheDpi)
{
    struct Case {
        unsigned dpi;
        int ellipse;
    };
    for (auto c : { Case { 0, 32 }, Case { 72, 32 }, Case { 96, 32 }, Case { 120, 40 }, Case { 144, 48 },
             Case { 168, 56 }, Case { 192, 64 }, Case { 100, 33 }, Case { 288, 96 } }) {
        SCOPED_TRACE(c.dpi);
        EXPECT_EQ(corner_ellipse_for_dpi(c.dpi), c.ellipse);
    }
}

TEST(WindowRegion, BoxIsTheClientAreaOrTheWholeWindow)
{
    Rect window { 100, 50, 1000, 670 }; // 900 × 620 on screen
    EXPECT_EQ(region_box(window, Size { 900, 620 }, Point { 100, 50 }), (Rect { 0, 0, 900, 620 }));
    // A client area inset by an invisible frame.
    EXPECT_EQ(region_box(window, Size { 884, 612 }, Point { 108, 50 }), (Rect { 8, 0, 892, 612 }));
    // Either lookup failed, or the client area is empty: the whole window and one pixel more.
    EXPECT_EQ(region_box(window, std::nullopt, Point { 100, 50 }), (Rect { 0, 0, 901, 621 }));
    EXPECT_EQ(region_box(window, Size { 900, 620 }, std::nullopt), (Rect { 0, 0, 901, 621 }));
    EXPECT_EQ(region_box(window, Size { 0, 620 }, Point { 100, 50 }), (Rect { 0, 0, 901, 621 }));
    EXPECT_EQ(region_box(window, Size { 900, 0 }, Point { 100, 50 }), (Rect { 0, 0, 901, 621 }));
}

namespace {

bool covers(const std::vector<Rect>& bands, int x, int y)
{
    for (const auto& band : bands) {
        if (x >= band.left && x < band.right && y >= band.top && y < band.bottom)
            return true;
    }
    return false;
}

} // namespace

TEST(WindowRegion, RoundedBandsCoverTheRectangleButTheCorners)
{
    const int width = 900;
    const int height = 620;
    auto bands = rounded_rect_bands(width, height, 32);
    ASSERT_FALSE(bands.empty());
    // The bands tile the height without overlap.
    int next_row = 0;
    for (const auto& band : bands) {
        EXPECT_EQ(band.top, next_row);
        EXPECT_EQ(band.left, width - band.right) << "bands are symmetric";
        next_row = band.bottom;
    }
    EXPECT_EQ(next_row, height);

    // The middle and the middles of the edges are in; the very corners are cut away on all four sides.
    for (auto [x, y] : { std::pair { 450, 310 }, { 0, 310 }, { 899, 310 }, { 450, 0 }, { 450, 619 }, { 16, 16 } })
        EXPECT_TRUE(covers(bands, x, y)) << x << "," << y;
    for (auto [x, y] : { std::pair { 0, 0 }, { 899, 0 }, { 0, 619 }, { 899, 619 }, { 2, 2 }, { 897, 617 } })
        EXPECT_FALSE(covers(bands, x, y)) << x << "," << y;
    // Only the 16-pixel corner rows are inset.
    for (const auto& band : bands) {
        if (band.left > 0) {
            EXPECT_TRUE(band.bottom <= 16 || band.top >= height - 16);
        }
    }
}

TEST(WindowRegion, RoundedBandsOfTinyOrEmptyWindows)
{
    EXPECT_TRUE(rounded_rect_bands(0, 10, 32).empty());
    EXPECT_TRUE(rounded_rect_bands(10, 0, 32).empty());
    // The radius shrinks to half of the shorter side; the bands still tile the window.
    auto bands = rounded_rect_bands(10, 6, 32);
    int next_row = 0;
    for (const auto& band : bands) {
        EXPECT_EQ(band.top, next_row);
        EXPECT_LT(band.left, band.right);
        next_row = band.bottom;
    }
    EXPECT_EQ(next_row, 6);
    // No corner at all: one band.
    EXPECT_EQ(rounded_rect_bands(40, 30, 0), (std::vector<Rect> { { 0, 0, 40, 30 } }));
}

TEST(WindowRegion, EdgeNamesAndHitTestCodes)
{
    struct Case {
        const char* name;
        ResizeEdge edge;
        int code;
    };
    const Case cases[] = {
        { "top", ResizeEdge::Top, 12 },
        { "bottom", ResizeEdge::Bottom, 15 },
        { "left", ResizeEdge::Left, 10 },
        { "right", ResizeEdge::Right, 11 },
        { "top-left", ResizeEdge::TopLeft, 13 },
        { "top-right", ResizeEdge::TopRight, 14 },
        { "bottom-left", ResizeEdge::BottomLeft, 16 },
        { "bottom-right", ResizeEdge::BottomRight, 17 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(resize_edge_from_name(c.name), c.edge);
        EXPECT_EQ(hit_test_code(c.edge), c.code);
    }
    for (const char* name : { "", "Top", "TOP", "top ", "topleft", "top_left", "left-top", "north", "resize-top" }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(resize_edge_from_name(name).has_value());
    }
}
