/*
 * Checks how window_chrome turns an action string into calls on a platform window and one reply to
 * its callback. A fake window logs the calls as strings and keeps a maximized flag, which the
 * expected answers follow except for "close". The table test compares both the log and the reply
 * for each action. Two further tests set switches on the fake before acting: one makes a resize
 * fail to start, the other holds back the callback that reports a finished maximize.
 */
#include "platform/window.hpp"
#include "window/region.hpp"
#include "window/window_chrome.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kelvo;
using namespace kelvo::window;

namespace {

// Records what the chrome asked of the window.
class FakeWindow final : public platform::Window {
public:
    bool maximized { false };
    bool resize_fails { false };
    bool settles_later { false };
    std::vector<std::string> calls;
    // Holds the completion callback while settles_later is set; the test calls it by hand to play
    // the window manager's part.
    std::function<void()> pending_settle;

    bool is_maximized() const override { return maximized; }
    void minimize() override { calls.push_back("minimize"); }
    void set_maximized(bool value, std::function<void()> settled) override
    {
        calls.push_back(value ? "maximize" : "restore");
        // The flag changes at once even when the callback is held back, so a late reply can only
        // come from waiting for the callback, not from the state.
        maximized = value;
        if (settles_later)
            pending_settle = std::move(settled);
        else
            settled();
    }
    platform::WindowSize size() const override { return { 900, 620 }; }
    void set_shape(std::span<const platform::Rectangle>) override { calls.push_back("set-shape"); }
    void clear_shape() override { calls.push_back("clear-shape"); }
    // The callback is dropped, so nothing here reacts to a size change, and "restore" stands alone
    // in the log.
    void on_geometry_changed(std::function<void()>) override { }
    Result<void> begin_move() override
    {
        calls.push_back("move");
        return {};
    }
    Result<void> begin_resize(ResizeEdge edge) override
    {
        // The edge is logged as its hit-test code: "resize-top" gives ResizeEdge::Top, code 12,
        // and so "resize-12". The entry is made before the failure check, so a refused resize is
        // logged too.
        calls.push_back("resize-" + std::to_string(hit_test_code(edge)));
        if (resize_fails)
            return make_error("no pointer");
        return {};
    }
    void request_close() override { calls.push_back("close"); }
};

struct Answer {
    int replies { 0 };
    std::optional<Json> value;
    std::string error;
};

// The callback writes to a local by reference, so the reply must arrive before this returns. A
// test with a delayed reply has to call window_chrome itself and keep its own Answer alive.
Answer run(FakeWindow& window, std::string_view action)
{
    Answer answer;
    window_chrome(window, action, [&answer](Result<Json> result) {
        ++answer.replies;
        if (result)
            answer.value = *result;
        else
            answer.error = result.error();
    });
    return answer;
}

} // namespace

TEST(WindowChrome, ActionsAndTheirAnswers)
{
    struct Case {
        const char* action;
        bool maximized_before;
        std::vector<std::string> calls;
        // Empty means the action must fail, and then error is compared instead. The "resize-TOP"
        // row starts maximized yet expects an error, so the edge name is checked before the
        // maximized state.
        std::optional<bool> answer;
        const char* error;
    };
    const std::vector<Case> cases = {
        { "state", false, {}, false, "" },
        { "state", true, {}, true, "" },
        { "minimize", false, { "minimize" }, false, "" },
        { "minimize", true, { "minimize" }, true, "" },
        // Maximising drops the rounded shape first; restoring leaves it to the next size change.
        { "maximize", false, { "clear-shape", "maximize" }, true, "" },
        { "maximize", true, { "restore" }, false, "" },
        { "close", false, { "close" }, false, "" },
        { "close", true, { "close" }, false, "" },
        { "drag", false, { "move" }, false, "" },
        { "resize-top", false, { "resize-12" }, false, "" },
        { "resize-bottom-right", false, { "resize-17" }, false, "" },
        // A maximised window is not resized, and says so.
        { "resize-left", true, {}, true, "" },
        { "resize-", false, {}, std::nullopt, "Unknown resize edge" },
        { "resize-north", false, {}, std::nullopt, "Unknown resize edge" },
        { "resize-TOP", true, {}, std::nullopt, "Unknown resize edge" },
        { "State", false, {}, std::nullopt, "Неизвестная команда окна" },
        { "MAXIMIZE", false, {}, std::nullopt, "Неизвестная команда окна" },
        { "close ", false, {}, std::nullopt, "Неизвестная команда окна" },
        { "", false, {}, std::nullopt, "Неизвестная команда окна" },
        { "resize", false, {}, std::nullopt, "Неизвестная команда окна" },
        { "Resize-top", false, {}, std::nullopt, "Неизвестная команда окна" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        FakeWindow window;
        window.maximized = c.maximized_before;
        auto answer = run(window, c.action);
        EXPECT_EQ(answer.replies, 1);
        EXPECT_EQ(window.calls, c.calls);
        if (c.answer) {
            ASSERT_TRUE(answer.value.has_value()) << answer.error;
            EXPECT_EQ(*answer.value, Json(*c.answer));
        } else {
            EXPECT_EQ(answer.error, c.error);
        }
    }
}

TEST(WindowChrome, ResizeThatCannotStartIsReported)
{
    FakeWindow window;
    window.resize_fails = true;
    auto answer = run(window, "resize-right");
    // The reply carries this fixed text, not the "no pointer" that the window returned.
    EXPECT_EQ(answer.error, "Не удалось начать изменение размера");
}

TEST(WindowChrome, MaximizeAnswersOnceTheWindowManagerHasActed)
{
    FakeWindow window;
    window.settles_later = true;
    auto answer = Answer {};
    window_chrome(window, "maximize", [&answer](Result<Json> result) {
        ++answer.replies;
        answer.value = *result;
    });
    EXPECT_EQ(answer.replies, 0);
    ASSERT_TRUE(window.pending_settle);
    window.pending_settle();
    EXPECT_EQ(answer.replies, 1);
    EXPECT_EQ(answer.value, Json(true));
}
