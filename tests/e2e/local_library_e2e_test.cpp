// The user's own library through the real program: a folder imported with "＋ Папка", its rows played, a playlist
// made and filled, everything found again after a restart, and a track saved through the card. The dialogs are
// answered from the queue file that test builds read (KELVO_TEST_DIALOG_ANSWERS, set by run-host-tests.sh).

#include "child_process.hpp"
#include "host_harness.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace kelvo;
using namespace kelvo::e2e;
namespace fs = std::filesystem;

namespace {

// Page helpers: find a button by its text, the titles of the rows shown, the notice once it reads `prefix`….
constexpr const char* page_helpers = R"js(
const button = (selector, text) =>
    [...document.querySelectorAll(selector)].find((element) => element.textContent.includes(text));
const rowTitles = () =>
    [...document.querySelectorAll('.tracks .track .track-title')].map((title) => title.firstChild.textContent);
const noticeStarting = (prefix, ms) =>
    waitFor(() => {
        const text = document.querySelector('.toast span')?.textContent ?? '';
        return text.startsWith(prefix) ? text : null;
    }, ms);
const showLibrary = async (count) => {
    button('.side .nav', 'Вся музыка').click();
    return waitFor(() => (rowTitles().length === count ? rowTitles() : null), 10000);
};
)js";

Json run(Host& host, const std::string& body, const Json& args = Json::array())
{
    return host.page(std::string(page_helpers) + body, args);
}

} // namespace

TEST(LocalLibrary, ImportPlayListRestartAndSave)
{
    auto house = house_audio_files();
    ASSERT_GE(house.size(), 3u) << "the demo house set is missing";
    // A folder with a nested folder, a link to a file kept elsewhere (links inside a folder are never followed) and a
    // text file, which is not audio.
    const std::string picked = sandbox().root + "/picked/Концерт";
    fs::create_directories(picked + "/Бис");
    fs::create_directories(sandbox().root + "/elsewhere");
    fs::copy_file(house[0], picked + "/Первая 320.mp3", fs::copy_options::overwrite_existing);
    fs::copy_file(house[1], picked + "/Бис/Вторая.mp3", fs::copy_options::overwrite_existing);
    fs::copy_file(house[2], sandbox().root + "/elsewhere/Третья.mp3", fs::copy_options::overwrite_existing);
    fs::remove(picked + "/Третья.mp3");
    fs::create_symlink(sandbox().root + "/elsewhere/Третья.mp3", picked + "/Третья.mp3");
    std::ofstream(picked + "/readme.txt") << "not audio";

    double stored_position = 0;
    std::string played;
    {
        Host first;
        first.wait_until_mounted();
        answer_dialogs({ picked });
        auto imported = run(first, R"js(
button('header button', '＋ Папка').click();
const notice = await noticeStarting('Добавлено: ', 30000);
return { notice, titles: await showLibrary(2) };
)js");
        EXPECT_EQ(imported["notice"], "Добавлено: 2") << imported.dump();
        ASSERT_TRUE(imported["titles"].is_array()) << imported.dump();
        auto titles = imported["titles"].get<std::vector<std::string>>();
        std::sort(titles.begin(), titles.end());
        EXPECT_EQ(titles, (std::vector<std::string> { "Вторая", "Первая" }));

        // Play the first row, make a playlist, put the row's track in it, let the position be stored.
        auto session = run(first, R"js(
const row = document.querySelector('.tracks .track');
const title = row.querySelector('.track-title').firstChild.textContent;
row.querySelector('.track-title').click();
const audio = document.querySelector('audio');
const started = await waitFor(() => audio.currentTime > 0.5, 10000);
const field = document.querySelector('.create input');
field.value = '  Дорога  ';
field.dispatchEvent(new Event('input', { bubbles: true }));
document.querySelector('.create button').click();
const opened = await waitFor(() => document.querySelector('.hero h1')?.textContent === 'Дорога', 5000);
await showLibrary(2);
const select = document.querySelector('.tracks .track select');
const option = [...select.options].find((candidate) => candidate.textContent === 'Дорога');
select.value = option.value;
select.dispatchEvent(new Event('change', { bubbles: true }));
await waitFor(() => audio.currentTime > 3.5, 10000);
await sleep(300);
const stored = JSON.parse(localStorage.getItem('tarvine-player-v2'));
return { title, started, opened, stored, playing: !audio.paused };
)js");
        ASSERT_EQ(session["started"], true) << session.dump();
        EXPECT_EQ(session["opened"], true) << session.dump();
        EXPECT_EQ(session["playing"], true) << session.dump();
        const auto& stored = session["stored"];
        ASSERT_TRUE(stored.is_object()) << session.dump();
        EXPECT_FALSE(stored.contains("tracks")) << "the track records belong in the object database";
        ASSERT_EQ(stored["lists"].size(), 1u) << session.dump();
        EXPECT_EQ(stored["lists"][0]["name"], "Дорога");
        EXPECT_EQ(stored["lists"][0]["ids"].size(), 1u);
        stored_position = stored["position"].get<double>();
        EXPECT_GT(stored_position, 1.0);
        played = session["title"].get<std::string>();
        first.close();
    }

    Host second;
    second.wait_until_mounted();
    auto restored = run(second, R"js(
const titles = await showLibrary(2);
const audio = document.querySelector('audio');
await waitFor(() => audio.readyState >= 1 && audio.currentTime > 0, 10000);
const footer = document.querySelector('.now strong').textContent;
button('.side .nav', 'Дорога').click();
const inPlaylist = await waitFor(() => (rowTitles().length === 1 ? rowTitles() : null), 5000);
return { titles, footer, inPlaylist, time: audio.currentTime, paused: audio.paused };
)js");
    ASSERT_TRUE(restored["titles"].is_array()) << restored.dump();
    EXPECT_EQ(restored["titles"].size(), 2u);
    EXPECT_EQ(restored["footer"], played);
    EXPECT_EQ(restored["inPlaylist"], Json::array({ played })) << restored.dump();
    EXPECT_EQ(restored["paused"], true) << "playback never starts by itself";
    EXPECT_NEAR(restored["time"].get<double>(), stored_position, 0.5) << restored.dump();

    // Save the playing track's copy through its card; the bytes are the source's.
    const std::string destination = sandbox().root + "/saved/копия.mp3";
    fs::create_directories(sandbox().root + "/saved");
    answer_dialogs({ destination });
    auto saved = run(second, R"js(
document.querySelector('.tracks .track .info').click();
await waitFor(() => document.querySelector('.track-card'), 5000);
button('.card-actions button', 'Скачать').click();
return await noticeStarting('Трек', 20000);
)js");
    EXPECT_EQ(saved, "Трек сохранён");
    const auto& source = played == "Первая" ? house[0] : house[1];
    EXPECT_EQ(read_file(destination), read_file(source)) << "the saved copy differs from the imported file";
}
