// The player at home on the desktop, through the real program: files named on its command line are imported and the
// first plays; the desktop's media controls (MPRIS on the run's private session bus, driven with playerctl) show
// the track and drive the player, and see the page's own changes; a second start raises the running window, hands
// it its files and ends with status 0.

#include "child_process.hpp"
#include "host_harness.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace kelvo;
using namespace kelvo::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// How long the desktop may take to see a change, polled; generous, so a slow machine does not fail the test.
constexpr auto desktop_sees_change = 5s;

// What playerctl prints for the player, without the line end; a failure reads "failed: …".
std::string playerctl(std::vector<std::string> args)
{
    args.insert(args.begin(), { "playerctl", "--player=kelvoplay" });
    auto output = run_command(args, 10s);
    if (!output)
        return "failed: playerctl did not finish";
    if (!output->status.exited || output->status.code != 0)
        return "failed: " + output->status.describe() + " " + output->out;
    auto text = output->out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Polls `probe` until it answers `expected` or the deadline passes; answers what it last said.
std::string eventually(const std::function<std::string()>& probe, const std::string& expected)
{
    std::string last;
    for (auto deadline = std::chrono::steady_clock::now() + desktop_sees_change;;) {
        last = probe();
        if (last == expected || std::chrono::steady_clock::now() >= deadline)
            return last;
        std::this_thread::sleep_for(50ms);
    }
}

// The player as the page shows it: the footer's title, whether the audio plays, where, and the stored modes.
constexpr const char* page_player = R"js(
const audio = document.querySelector('audio');
const stored = JSON.parse(localStorage.getItem('tarvine-player-v2') ?? '{}');
return {
    title: document.querySelector('.now strong')?.textContent ?? '',
    playing: audio !== null && !audio.paused,
    time: audio?.currentTime ?? 0,
    repeat: stored.repeat ?? null,
    shuffle: stored.shuffle ?? null,
    volume: stored.volume ?? null,
};
)js";

// Waits until the page's player satisfies `condition` (a JavaScript expression over `player`).
Json page_player_once(Host& host, const std::string& condition)
{
    return host.page(std::string("const read = async () => { ") + page_player + " };\n"
        + "const met = await waitFor(async () => { const player = await read(); return (" + condition
        + ") ? player : null; }, 10000);\nreturn met ?? { unmet: await read() };");
}

std::string find_window(pid_t program, bool visible_only)
{
    std::vector<std::string> args { "search", "--pid", std::to_string(program), "--name", "^KELVO PLAY" };
    if (visible_only)
        args.insert(args.begin() + 1, "--onlyvisible");
    std::istringstream found(xdotool(args));
    std::string window;
    found >> window;
    return window;
}

// The player's storage (its library, settings and private music folder) as it was, put back when this goes: the
// tests after this one expect a library without this test's tracks. Lives longer than the program it is made for.
class KeptStorage {
public:
    KeptStorage()
        : m_folder(sandbox().data_home + "/com.tarvine.kelvoplay")
        , m_kept(sandbox().root + "/kept-player-storage")
    {
        fs::remove_all(m_kept);
        if (fs::exists(m_folder))
            fs::copy(m_folder, m_kept, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    KeptStorage(const KeptStorage&) = delete;
    KeptStorage& operator=(const KeptStorage&) = delete;
    ~KeptStorage()
    {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
        if (fs::exists(m_kept, ignored))
            fs::rename(m_kept, m_folder, ignored);
    }

private:
    std::string m_folder;
    std::string m_kept;
};

} // namespace

TEST(DesktopPlayer, MediaControlsCommandLineAndOneInstance)
{
    auto house = house_audio_files();
    ASSERT_GE(house.size(), 3u) << "the demo house set is missing";
    const std::string folder = sandbox().root + "/desktop";
    fs::create_directories(folder);
    const std::string first = folder + "/Первый трек.mp3";
    const std::string second = folder + "/Второй трек.mp3";
    const std::string third = folder + "/Третий трек.mp3";
    fs::copy_file(house[0], first, fs::copy_options::overwrite_existing);
    fs::copy_file(house[1], second, fs::copy_options::overwrite_existing);
    fs::copy_file(house[2], third, fs::copy_options::overwrite_existing);

    // The files on the command line are imported, and the first plays.
    KeptStorage kept;
    Host host(sandbox().program, driver(), { first, second });
    host.wait_until_mounted();
    auto started = page_player_once(host, "player.playing && player.title === 'Первый трек' && player.time > 0.3");
    ASSERT_FALSE(started.contains("unmet")) << started.dump();

    // The desktop shows the track.
    auto metadata = eventually(
        [] {
            return playerctl({ "metadata", "--format", "{{title}}|{{status}}" });
        },
        "Первый трек|Playing");
    EXPECT_EQ(metadata, "Первый трек|Playing");
    auto all = playerctl({ "metadata" });
    EXPECT_NE(all.find("mpris:trackid"), std::string::npos) << all;
    EXPECT_NE(all.find("/com/tarvine/kelvoplay/track/local_2d"), std::string::npos) << all;
    EXPECT_NE(all.find("xesam:url"), std::string::npos) << all;
    EXPECT_NE(all.find("file:///"), std::string::npos) << all;
    EXPECT_NE(all.find("mpris:length"), std::string::npos) << all;
    auto identity = run_command(
        { "gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.kelvoplay", "--object-path",
            "/org/mpris/MediaPlayer2", "--method", "org.freedesktop.DBus.Properties.GetAll", "org.mpris.MediaPlayer2" },
        10s);
    ASSERT_TRUE(identity);
    EXPECT_NE(identity->out.find("'Identity': <'KELVO PLAY'>"), std::string::npos) << identity->out;
    EXPECT_NE(identity->out.find("'DesktopEntry': <'com.tarvine.kelvoplay'>"), std::string::npos) << identity->out;

    // The desktop drives the player.
    EXPECT_EQ(playerctl({ "play-pause" }), "");
    auto paused = page_player_once(host, "!player.playing");
    EXPECT_FALSE(paused.contains("unmet")) << paused.dump();
    EXPECT_EQ(eventually([] { return playerctl({ "status" }); }, "Paused"), "Paused");
    EXPECT_EQ(playerctl({ "play-pause" }), "");
    auto resumed = page_player_once(host, "player.playing");
    EXPECT_FALSE(resumed.contains("unmet")) << resumed.dump();

    EXPECT_EQ(playerctl({ "position", "2" }), "");
    auto moved = page_player_once(host, "player.time >= 1.9 && player.time < 4");
    EXPECT_FALSE(moved.contains("unmet")) << moved.dump();
    auto position = playerctl({ "position" });
    EXPECT_NEAR(std::strtod(position.c_str(), nullptr), 2.5, 1.5) << position;

    EXPECT_EQ(playerctl({ "loop", "Track" }), "");
    EXPECT_EQ(playerctl({ "shuffle", "On" }), "");
    EXPECT_EQ(playerctl({ "volume", "0.3" }), "");
    auto modes = page_player_once(host, "player.repeat === 1 && player.shuffle === true && player.volume === 0.3");
    EXPECT_FALSE(modes.contains("unmet")) << modes.dump();
    // A volume past the top is the top; an unknown loop status is refused and changes nothing.
    EXPECT_EQ(playerctl({ "volume", "1.5" }), "");
    auto loud = page_player_once(host, "player.volume === 1");
    EXPECT_FALSE(loud.contains("unmet")) << loud.dump();
    auto refused
        = run_command({ "gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.kelvoplay", "--object-path",
                          "/org/mpris/MediaPlayer2", "--method", "org.freedesktop.DBus.Properties.Set",
                          "org.mpris.MediaPlayer2.Player", "LoopStatus", "<'Forever'>" },
            10s);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->status.exited && refused->status.code == 0) << "an unknown loop status was taken";
    auto missing = run_command({ "gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.kelvoplay",
                                   "--object-path", "/org/mpris/MediaPlayer2", "--method",
                                   "org.mpris.MediaPlayer2.Player.OpenUri", "file://" + folder + "/absent.mp3" },
        10s);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->status.exited && missing->status.code == 0) << "a missing file was taken";

    // The page's own changes reach the desktop.
    host.page(R"js(
const buttons = document.querySelectorAll('.transport .buttons button');
buttons[0].click();
buttons[buttons.length - 1].click();
)js");
    EXPECT_EQ(eventually([] { return playerctl({ "shuffle" }); }, "Off"), "Off");
    EXPECT_EQ(eventually([] { return playerctl({ "loop" }); }, "Playlist"), "Playlist");
    EXPECT_EQ(eventually([] { return playerctl({ "volume" }); }, "1.000000"), "1.000000");

    // Next and previous move through the list the track was started from: the whole library, here.
    auto restarted = host.page(R"js(
[...document.querySelectorAll('.side .nav')].find((element) => element.textContent.includes('Вся музыка')).click();
const row = await waitFor(() => [...document.querySelectorAll('.tracks .track .track-title')].find(
    (title) => title.firstChild.textContent === 'Первый трек'), 10000);
if (!row) return false;
row.click();
return true;
)js");
    ASSERT_EQ(restarted, true);
    ASSERT_FALSE(page_player_once(host, "player.playing && player.title === 'Первый трек'").contains("unmet"));
    EXPECT_EQ(playerctl({ "next" }), "");
    auto after_next = page_player_once(host, "player.playing && player.title !== 'Первый трек'");
    ASSERT_FALSE(after_next.contains("unmet")) << after_next.dump();
    const auto next_title = after_next["title"].get<std::string>();
    EXPECT_EQ(eventually([] { return playerctl({ "metadata", "xesam:title" }); }, next_title), next_title);
    EXPECT_EQ(playerctl({ "previous" }), "");
    auto after_previous = page_player_once(host, "player.playing && player.title !== " + Json(next_title).dump());
    EXPECT_FALSE(after_previous.contains("unmet")) << after_previous.dump();

    // A second start raises the running window, hands it its file, and ends with status 0.
    if (!std::getenv("KELVO_E2E_WINDOW_MANAGER"))
        GTEST_SKIP() << "raising the window needs the window manager that run-host-tests.sh starts";
    std::string window = find_window(host.pid(), true);
    ASSERT_FALSE(window.empty()) << "no visible window of the program";
    xdotool({ "windowminimize", "--sync", window });
    EXPECT_TRUE(find_window(host.pid(), true).empty()) << "the window did not minimise";
    auto log = sandbox().root + "/second-start";
    auto again = ChildProcess::start(Launch {
        .argv = { sandbox().program, third },
        .unset_environment = {},
        .set_environment = {},
        .stdout_path = log + ".out",
        .stderr_path = log + ".err",
    });
    auto status = again.wait(20s);
    ASSERT_TRUE(status) << "the second start kept running";
    EXPECT_TRUE(status->exited) << status->describe();
    EXPECT_EQ(status->code, 0) << read_file(log + ".err");
    std::string raised;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         raised.empty() && std::chrono::steady_clock::now() < deadline;) {
        raised = find_window(host.pid(), true);
        if (raised.empty())
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(raised, window) << "the running window was not raised";
    auto handed = page_player_once(host, "player.playing && player.title === 'Третий трек'");
    EXPECT_FALSE(handed.contains("unmet")) << handed.dump();
    EXPECT_EQ(eventually([] { return playerctl({ "metadata", "xesam:title" }); }, "Третий трек"), "Третий трек");
}
