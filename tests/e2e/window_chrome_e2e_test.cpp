// End-to-end tests of the window chrome with real pointer input: the page's title bar, buttons and resize handles
// driven through the X server (XTEST, as a person's pointer), openbox as the window manager, and the window's shape
// and geometry read back from the X server.

#include "host_harness.hpp"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <thread>

using namespace kelvo;
using namespace kelvo::e2e;
using namespace std::chrono_literals;

namespace {

struct Geometry {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
};

Geometry geometry_of(const std::string& window)
{
    std::map<std::string, int> values;
    std::istringstream lines(xdotool({ "getwindowgeometry", "--shell", window }));
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        if (equals != std::string::npos && line.substr(0, equals) != "WINDOW")
            values[line.substr(0, equals)] = std::stoi(line.substr(equals + 1));
    }
    return { values["X"], values["Y"], values["WIDTH"], values["HEIGHT"] };
}

SuiteHost chrome_host;

class WindowChromeInput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (std::getenv("KELVO_E2E_WINDOW_MANAGER"))
            chrome_host.start();
    }
    static void TearDownTestSuite() { chrome_host.stop(); }

    void SetUp() override
    {
        if (!std::getenv("KELVO_E2E_WINDOW_MANAGER"))
            GTEST_SKIP() << "needs the window manager that run-host-tests.sh starts";
        ASSERT_TRUE(chrome_host.get()) << "the program did not start: " << chrome_host.failure();
        window = find_window();
        ASSERT_FALSE(window.empty()) << "no visible window of the program";
        // Every test starts from a restored window at its first place, clear of the screen's edges.
        if (page_state()["maximized"].get<bool>()) {
            click_element("[data-window=maximize]");
            ASSERT_TRUE(wait_for_state(false));
        }
        xdotool({ "windowmove", "--sync", window, "190", "90" });
    }

    static Host& host() { return *chrome_host.get(); }

    static std::string find_window()
    {
        std::istringstream found(xdotool({ "search", "--onlyvisible", "--name", "^KELVO PLAY — Tarvine$" }));
        std::string id;
        found >> id;
        return id;
    }

    Geometry geometry() const { return geometry_of(window); }

    // Whether the X server holds a bounding shape for the window (the rounded corners).
    bool has_shape() const
    {
        auto info = run_command({ "xwininfo", "-id", window, "-shape" }, 10s);
        return info && info->out.find("Window shape extents") != std::string::npos;
    }

    static Json page_state()
    {
        return host().page(R"js(
const button = document.querySelector('[data-window=maximize]');
const handle = document.querySelector('.resize-bottom-right');
return {
    maximized: document.documentElement.classList.contains('maximized'),
    frame: document.documentElement.classList.contains('desktop-frame'),
    handlesHidden: handle !== null && getComputedStyle(handle).display === 'none',
    label: button ? button.getAttribute('aria-label') : null,
    title: button ? button.title : null,
};
)js");
    }

    // Waits until the page shows the window as maximised (or not) and the X server agrees.
    bool wait_for_state(bool maximized) const
    {
        auto screen_width = 1280;
        for (auto deadline = std::chrono::steady_clock::now() + 8s; std::chrono::steady_clock::now() < deadline;) {
            auto state = page_state();
            bool wide = geometry().width == screen_width;
            if (state["maximized"].get<bool>() == maximized && wide == maximized)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The centre of an element of the page on the screen.
    std::pair<int, int> element_centre(const std::string& selector) const
    {
        auto box = host().page(R"js(
const box = document.querySelector(args[0]).getBoundingClientRect();
return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
)js",
            Json::array({ selector }));
        auto where = geometry();
        return { where.x + box[0].get<int>(), where.y + box[1].get<int>() };
    }

    // Moves the pointer to (x, y) and gives the page a moment to see it arrive.
    static void point_at(int x, int y)
    {
        xdotool({ "mousemove", std::to_string(x), std::to_string(y) });
        std::this_thread::sleep_for(100ms);
    }

    void click_element(const std::string& selector) const
    {
        auto [x, y] = element_centre(selector);
        point_at(x, y);
        xdotool({ "click", "1" });
    }

    // Presses the primary button at (x, y), moves by (dx, dy) in small steps as a hand would, and releases. A drag of
    // the bar first crosses the page's 4-pixel threshold; a resize handle starts at once.
    enum class Start { AfterThreshold, AtOnce };
    static void press_and_move(int x, int y, int dx, int dy, Start start)
    {
        point_at(x, y);
        xdotool({ "mousedown", "1" });
        int nudge = start == Start::AfterThreshold ? 6 : 0;
        if (nudge)
            xdotool({ "mousemove", std::to_string(x + nudge), std::to_string(y) });
        // The move or resize loop starts once the page has asked the host for it.
        std::this_thread::sleep_for(300ms);
        for (int step = 1; step <= 10; ++step) {
            xdotool({ "mousemove", std::to_string(x + nudge + dx * step / 10), std::to_string(y + dy * step / 10) });
            std::this_thread::sleep_for(30ms);
        }
        if (nudge)
            xdotool({ "mousemove", std::to_string(x + dx), std::to_string(y + dy) });
        std::this_thread::sleep_for(300ms);
        xdotool({ "mouseup", "1" });
        std::this_thread::sleep_for(300ms);
    }

    std::string window;
};

} // namespace

TEST_F(WindowChromeInput, MaximiseAndRestoreByTheButton)
{
    ASSERT_TRUE(page_state()["frame"].get<bool>());
    EXPECT_TRUE(has_shape()) << "a restored window has rounded corners";

    click_element("[data-window=maximize]");
    ASSERT_TRUE(wait_for_state(true));
    auto state = page_state();
    EXPECT_TRUE(state["handlesHidden"].get<bool>());
    EXPECT_EQ(state["label"], "Восстановить размер");
    EXPECT_EQ(state["title"], "Восстановить размер");
    EXPECT_FALSE(has_shape()) << "a maximised window has square corners";

    click_element("[data-window=maximize]");
    ASSERT_TRUE(wait_for_state(false));
    state = page_state();
    EXPECT_FALSE(state["handlesHidden"].get<bool>());
    EXPECT_EQ(state["label"], "Развернуть");
    auto restored = geometry();
    EXPECT_EQ(restored.width, 900);
    EXPECT_EQ(restored.height, 620);
    EXPECT_TRUE(has_shape()) << "restoring gives the rounded corners back";
}

TEST_F(WindowChromeInput, DoubleClickOnTheBarMaximisesAndRestores)
{
    auto [x, y] = element_centre(".chrome-tag");
    point_at(x, y);
    xdotool({ "click", "--repeat", "2", "--delay", "90", "1" });
    ASSERT_TRUE(wait_for_state(true));
    EXPECT_FALSE(has_shape());

    // Clicks that follow within the double-click time would count as the third and fourth of one series.
    std::this_thread::sleep_for(700ms);
    std::tie(x, y) = element_centre(".chrome-tag");
    point_at(x, y);
    xdotool({ "click", "--repeat", "2", "--delay", "90", "1" });
    ASSERT_TRUE(wait_for_state(false));
    EXPECT_TRUE(has_shape());
}

TEST_F(WindowChromeInput, MinimiseHidesTheWindow)
{
    click_element("[data-window=minimize]");
    bool hidden = false;
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         !hidden && std::chrono::steady_clock::now() < deadline;) {
        auto state = run_command({ "xprop", "-id", window, "WM_STATE" }, 10s);
        hidden = state && state->out.find("Iconic") != std::string::npos;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(hidden) << "the window manager did not minimise the window";
    xdotool({ "windowactivate", "--sync", window });
}

TEST_F(WindowChromeInput, DraggingTheBarMovesTheWindow)
{
    auto before = geometry();
    auto [x, y] = element_centre(".chrome-tag");
    press_and_move(x, y, -120, 70, Start::AfterThreshold);
    auto after = geometry();
    EXPECT_NEAR(after.x - before.x, -120, 12);
    EXPECT_NEAR(after.y - before.y, 70, 12);
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);

    // A press that stays within 4 pixels never moves the window.
    point_at(x - 120, y + 70);
    xdotool({ "mousedown", "1" });
    xdotool({ "mousemove_relative", "3", "0" });
    std::this_thread::sleep_for(300ms);
    xdotool({ "mouseup", "1" });
    std::this_thread::sleep_for(200ms);
    auto still = geometry();
    EXPECT_EQ(still.x, after.x);
    EXPECT_EQ(still.y, after.y);
}

TEST_F(WindowChromeInput, ResizeHandleResizesButNeverBelowTheMinimum)
{
    auto start = geometry();
    // The bottom-right handle is an 11-pixel square in the window's corner, whose outer part the rounded shape cuts
    // away: press where both overlap.
    int x = start.x + start.width - 8;
    int y = start.y + start.height - 8;
    press_and_move(x, y, 80, 50, Start::AtOnce);
    auto grown = geometry();
    EXPECT_NEAR(grown.width, start.width + 80, 12);
    EXPECT_NEAR(grown.height, start.height + 50, 12);
    EXPECT_TRUE(has_shape()) << "the shape follows the new size";

    x = grown.x + grown.width - 8;
    y = grown.y + grown.height - 8;
    press_and_move(x, y, -700, -600, Start::AtOnce);
    auto smallest = geometry();
    EXPECT_EQ(smallest.width, 640);
    EXPECT_EQ(smallest.height, 440);

    // Back to the size the other tests expect.
    x = smallest.x + smallest.width - 8;
    y = smallest.y + smallest.height - 8;
    press_and_move(x, y, 900 - 640, 620 - 440, Start::AtOnce);
}

// The close button ends the program; its exit status is read where the program is started directly.
TEST_F(WindowChromeInput, CloseButtonEndsTheProgramWithStatus0)
{
    auto log = sandbox().root + "/chrome-close";
    // A program of its own beside the running one: without the session bus it does not hand over to it.
    auto program = ChildProcess::start(Launch {
        .argv = { sandbox().program },
        .unset_environment = {},
        .set_environment = { { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + sandbox().root + "/no-session-bus" } },
        .stdout_path = log + ".out",
        .stderr_path = log + ".err",
    });
    std::string own;
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         own.empty() && std::chrono::steady_clock::now() < deadline;) {
        std::istringstream found(
            xdotool({ "search", "--onlyvisible", "--pid", std::to_string(program.pid()), "--name", "^KELVO PLAY" }));
        found >> own;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(own.empty()) << "the second program showed no window";
    // The close button: 12 px from the right edge, 36 px wide, in the middle of the 44-pixel bar.
    xdotool({ "windowactivate", "--sync", own });
    auto where = geometry_of(own);
    int x = where.x + where.width - 12 - 18;
    int y = where.y + 22;
    // The page may still be drawing its bar: press again until the program ends.
    std::optional<ExitStatus> status;
    for (int attempt = 0; attempt < 8 && !status; ++attempt) {
        point_at(x, y);
        xdotool({ "click", "1" });
        status = program.wait(2s);
    }
    ASSERT_TRUE(status) << "the program kept running after its close button was pressed";
    EXPECT_TRUE(status->exited) << status->describe();
    EXPECT_EQ(status->code, 0);
}
