/*
 * Drives the dispatcher from the raw text of a page message to the text of its answer, without a
 * window system. Bridge attaches a FakeShell to a Dispatcher; send hands a message over and then
 * turns the default GLib main context until the callback has run, because file commands finish on
 * a worker and come back as tasks there. Tests steer the shell through choice and main_loop, and
 * read what reached it from scripts and shown_filters.
 */
#include "bridge/dispatcher.hpp"
#include "session/data_home.hpp"

#include <chrono>
#include <filesystem>
#include <glib.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace kelvo;
using namespace std::chrono_literals;

namespace {

// A window with fixed answers that ignores requests to change. It is never maximized, which agrees
// with the false that RoutesEveryName expects for the window_chrome state.
class FakeWindow final : public platform::Window {
public:
    bool is_maximized() const override { return false; }
    platform::WindowSize size() const override { return { 900, 620 }; }
    void minimize() override { }
    // Reports the change as settled before returning, since no window manager will do so later.
    // The callback must hold a function: calling an empty std::function throws.
    void set_maximized(bool, std::function<void()> settled) override { settled(); }
    void set_shape(std::span<const platform::Rectangle>) override { }
    void clear_shape() override { }
    void on_geometry_changed(std::function<void()>) override { }
    Result<void> begin_move() override { return {}; }
    Result<void> begin_resize(platform::ResizeEdge) override { return {}; }
    void request_close() override { }
};

// A shell without a window system: dialogs answer with `choice`, scripts are kept, tasks run on this thread's
// default main context.
class FakeShell final : public platform::Shell {
public:
    // What the dialogs answer: a list of paths, or an empty optional for a dialog closed without a
    // choice. Set it before sending, because the dialog answers during the call.
    platform::DialogChoice choice;
    // Holds the filters of the latest dialog; the next one overwrites them.
    std::vector<platform::FileFilter> shown_filters;
    std::vector<std::string> scripts;
    // Optional so that a test can destroy the owner while the shell object itself lives on. That
    // is how the end of the shell is played.
    std::optional<platform::MainThreadOwner> main_loop { std::in_place };

    platform::Window& window() override { return m_window; }
    platform::MainThread main_thread() const override
    {
        // Without its owner, a handle whose tasks are dropped: the shell has gone.
        return main_loop ? main_loop->handle() : platform::MainThreadOwner().handle();
    }
    // Copies the text, because the view is good for no longer than this call.
    void run_script(std::string_view script) override { scripts.emplace_back(script); }
    void open_dialog(const platform::OpenDialogOptions& options, platform::DialogDone done) override
    {
        shown_filters = options.filters;
        // Runs the callback before open_dialog returns, so the dispatcher gets the answer while
        // still inside its own call.
        done(choice);
    }
    void save_dialog(const platform::SaveDialogOptions& options, platform::DialogDone done) override
    {
        shown_filters = options.filters;
        done(choice);
    }
    void present() override { }
    std::unique_ptr<platform::MediaPlayer> publish_media_player(
        const platform::MediaPlayerIdentity&, platform::MediaPlayerHooks) override
    {
        return nullptr;
    }

private:
    FakeWindow m_window;
};

constexpr std::string_view page = "app://localhost/";

// The base class supplies root(), the folder under which the token test looks for files.
class Bridge : public kelvo::testing::DataHomeTest {
protected:
    // The permission list applies to plugin names: plugin:app|version is listed and answered,
    // plugin:app|name is not and is refused. window_chrome is not listed either and still works,
    // so the application's own commands do not depend on it.
    Bridge()
        : dispatcher(bridge::BridgeSettings {
            .identifier = "com.tarvine.kelvoplay",
            .product_name = "KELVO PLAY",
            .version = "0.2.9",
            .permissions = { "plugin:dialog|open", "plugin:dialog|save", "plugin:app|version" },
        })
    {
        dispatcher.attach(shell);
    }

    // The answer as the page's promise sees it: the JSON text, or "error: " and the text. Waits for answers that
    // come back through the main loop.
    std::string send(std::optional<std::string> message, std::string_view url = page)
    {
        // Stays empty until the callback has run, which keeps a missing answer apart from an empty
        // one.
        std::optional<std::string> answer;
        // The callback writes to a local of this function through a reference, so if it runs at
        // all it has to do so before send returns.
        dispatcher.handle_message(url, message,
            [&answer](Result<std::string> result) { answer = result ? *result : "error: " + result.error(); });
        // An answer given at once skips the loop. FALSE makes each turn return without blocking,
        // so the deadline is looked at again and again; a blocking turn with nothing to do could
        // sleep past the ten seconds.
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             !answer && std::chrono::steady_clock::now() < deadline;)
            g_main_context_iteration(nullptr, FALSE);
        return answer.value_or("no answer");
    }

    // Declared before the dispatcher, so it is built first and destroyed last. The dispatcher is
    // attached to it and must not outlive it.
    FakeShell shell;
    bridge::Dispatcher dispatcher;
};

TEST_F(Bridge, RoutesEveryName)
{
    struct Case {
        // Empty stands for a page message that is not text at all.
        std::optional<std::string> message;
        std::string_view url;
        std::string answer;
    };
    const Case cases[] = {
        { R"({"name":"plugin:app|version"})", page, R"("0.2.9")" },
        { R"({"name":"plugin:app|version"})", "https://example.com/",
            "error: the bridge answers only the application's own page" },
        { R"({"name":"plugin:app|version"})", "app://localhost.evil/",
            "error: the bridge answers only the application's own page" },
        { std::nullopt, page, "error: malformed bridge message" },
        { "not json", page, "error: malformed bridge message" },
        { R"({"name":3})", page, "error: malformed bridge message" },
        { R"({"name":"plugin:app|name"})", page, "error: Command plugin:app|name not allowed by ACL" },
        { R"({"name":"plugin:shell|open"})", page, "error: Command plugin:shell|open not allowed by ACL" },
        { R"({"name":"nope"})", page, "error: Command nope not found" },
        { R"({"name":"window_chrome","args":{"action":"state"}})", page, "false" },
        { R"({"name":"window_chrome","args":{"action":"fly"}})", page, "error: Неизвестная команда окна" },
        // A file command, answered from the worker through the main loop.
        { R"({"name":"load_owner_session"})", page, "null" },
        { R"({"name":"report_player_state","args":{"state":{}}})", page,
            "error: invalid args `state` for command `report_player_state`: missing field `status`" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.value_or("(not text)"));
        EXPECT_EQ(send(c.message, c.url), c.answer);
    }
}

// The account token goes through the whole path: decoding, the file worker, this build's own file, the answer.
TEST_F(Bridge, TheAccountTokenIsKeptForThisBuild)
{
    // The JSON quotes are part of this text, so it can be spliced into the save message and also
    // compared directly with the answer of a load.
    const std::string token = R"("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")";
    // The order matters, as each load shows what the steps before it left behind. After the token
    // with a tab and the call without a token are refused, the earlier token still loads, so a
    // failed save leaves the stored one alone. The last save succeeds, and the load after it
    // answers the same as the very first one.
    const std::string sequence[][2] = {
        { R"({"name":"load_account_token"})", R"("")" },
        { R"({"name":"save_account_token","args":{"token":)" + token + "}}", "null" },
        { R"({"name":"load_account_token","args":{}})", token },
        { R"({"name":"save_account_token","args":{"token":"a\tb"}})", "error: Некорректный токен" },
        { R"({"name":"save_account_token","args":{}})",
            "error: invalid args `token` for command `save_account_token`: command save_account_token missing "
            "required key token" },
        { R"({"name":"load_account_token"})", token },
        { R"({"name":"save_account_token","args":{"token":""}})", "null" },
        { R"({"name":"load_account_token"})", R"("")" },
    };
    for (const auto& [message, answer] : sequence) {
        SCOPED_TRACE(message);
        EXPECT_EQ(send(message), answer);
    }
    EXPECT_FALSE(std::filesystem::exists(root() + "/com.tarvine.kelvoplay/account-token.bin"));
}

TEST_F(Bridge, DialogsAnswerInTheShapeThePageAsked)
{
    // Two paths are returned whatever the dialog allows, so the open without multiple and the save
    // below both show that the first path alone is taken.
    shell.choice = std::vector<std::string> { "/m/a.mp3", "/m/b.mp3" };
    EXPECT_EQ(send(R"({"name":"plugin:dialog|open","args":{"options":{"multiple":true,
        "filters":[{"name":"Аудио","extensions":["mp3"]}]}}})"),
        R"(["/m/a.mp3","/m/b.mp3"])");
    ASSERT_EQ(shell.shown_filters.size(), 1u);
    EXPECT_EQ(shell.shown_filters[0].extensions, std::vector<std::string> { "mp3" });
    EXPECT_EQ(send(R"({"name":"plugin:dialog|open","args":{"options":{}}})"), R"("/m/a.mp3")");
    EXPECT_EQ(send(R"({"name":"plugin:dialog|save","args":{"options":{"defaultPath":"x.mp3"}}})"), R"("/m/a.mp3")");
    // From here on the dialogs end without a choice.
    shell.choice = std::nullopt;
    EXPECT_EQ(send(R"({"name":"plugin:dialog|open","args":{"options":{}}})"), "null");
    EXPECT_EQ(send(R"({"name":"plugin:dialog|save","args":{"options":{}}})"), "null");
    // Searching backwards from position 0 can match just at the start, so a result of 0 means the
    // answer begins with this text.
    EXPECT_EQ(send(R"({"name":"plugin:dialog|open","args":{}})").rfind("error: invalid args `options`", 0), 0u);
}

// The page's reports of its player go to the one handler, on the window's thread, and are answered at once.
TEST_F(Bridge, PlayerReportsReachTheirHandler)
{
    const std::string report = R"({"name":"report_player_state","args":{"state":{"status":"Stopped","track":null,)"
                               R"("position":0,"seeked":false,"repeat":1,"shuffle":false,"volume":1,"canPlay":false,)"
                               R"("canGoNext":false,"canGoPrevious":false}}})";
    EXPECT_EQ(send(report), "null") << "answered even when nothing listens";
    // The handler keeps a reference to this local list, while the dispatcher belongs to the
    // fixture and lives longer. No report may be sent after the test body ends.
    std::vector<desktop::PlayerReport> reports;
    dispatcher.on_player_report([&reports](desktop::PlayerReport state) { reports.push_back(std::move(state)); });
    EXPECT_EQ(send(report), "null");
    // One, not two: the report sent before the handler was set is dropped and not delivered later.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].repeat, 1);
}

TEST_F(Bridge, ProgressReachesThePageAndNothingOutlivesTheShell)
{
    // Even an empty import tells the page about its progress, as 0 of 0, so the script can be
    // checked without any files.
    EXPECT_EQ(send(R"({"name":"import_tracks","args":{"paths":[],"progressId":"p1"}})"), "[]");
    ASSERT_FALSE(shell.scripts.empty());
    // The payload is JSON text encoded once more as a string literal, which is why its quotes
    // arrive with backslashes.
    EXPECT_EQ(shell.scripts.front(),
        R"(window.__KELVO_DELIVER__("import-progress","{\"progressId\":\"p1\",\"done\":0,\"total\":0}"))");

    // Once the shell has gone, a late answer is dropped rather than delivered to nothing.
    shell.main_loop.reset();
    // This call waits out the full ten seconds, since just the deadline can show that no answer
    // comes.
    EXPECT_EQ(send(R"({"name":"load_owner_session"})"), "no answer");
}

} // namespace
