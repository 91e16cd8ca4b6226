// The account cabinet through the real program and the real music service: a new artist registers, makes a
// collection, publishes two MP3 files while the cabinet shows each file's bytes going out, finds them in the library,
// orders a plan the service's operator confirms, and is still signed in after the program starts again.

#include "child_process.hpp"
#include "host_harness.hpp"
#include "house_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

using namespace kelvo;
using namespace kelvo::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* artist_name = "Новая Певица";
constexpr const char* artist_login = "newsinger";
constexpr const char* artist_password = "a good long password";
constexpr const char* collection_name = "Дебют";

// The player's storage (its library, PIN records and the kept account token) would sign every later test in: it goes
// with the test.
class ForgetsThePlayer {
public:
    ForgetsThePlayer() { forget(); }
    ~ForgetsThePlayer() { forget(); }
    ForgetsThePlayer(const ForgetsThePlayer&) = delete;
    ForgetsThePlayer& operator=(const ForgetsThePlayer&) = delete;

private:
    static void forget()
    {
        std::error_code ignored;
        fs::remove_all(sandbox().data_home + "/com.tarvine.kelvoplay/webview", ignored);
        fs::remove_all(sandbox().root + "/cache/com.tarvine.kelvoplay/webview", ignored);
        fs::remove(sandbox().account_token_file(), ignored);
    }
};

// Page helpers shared by every script below.
//   button(selector, text): the first element of `selector` whose text contains `text`;
//   press(text, within): waits until the first button of `within` (the cabinet by default) whose text contains `text`
//   is enabled, as a person would, presses it and answers it;
//   typeInto(input, text): types as a person would, so that Preact's input handlers see it;
//   dismissPinCreation(ms): waits for the PIN creation dialog that opens by itself, presses "Отмена" and answers
//   "dismissed" once it closed, null when none opened;
//   cabinet(): the open cabinet or null; openCabinet(): opens it from the sidebar and answers it;
//   field(placeholder): the cabinet's input with that placeholder; status(): the cabinet's status line;
//   statusOnce(accepts, ms): the status line once `accepts` it or it reads an error; profile(): the signed-in
//   account's name and plan, or null; published(): the lines the cabinet lists for the chosen collection's tracks;
//   rows(): the titles the library lists.
constexpr const char* page_helpers = R"js(
const button = (selector, text) =>
    [...document.querySelectorAll(selector)].find((element) => element.textContent.includes(text)) ?? null;
const press = async (text, within = 'section.artist-panel') => {
    const ready = await waitFor(() => {
        const found = button(`${within} button`, text);
        return found && !found.disabled ? found : null;
    }, 10000);
    if (!ready) throw new Error(`no button ${text} in ${within} to press`);
    ready.click();
    return ready;
};
const typeInto = (input, text) => {
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
};
const pinCreation = () =>
    [...document.querySelectorAll('[role=dialog][aria-modal="true"]')].find(
        (panel) => panel.querySelector('h2')?.textContent === 'Создание PIN-кода',
    ) ?? null;
const dismissPinCreation = async (ms) => {
    const dialog = await waitFor(pinCreation, ms);
    if (!dialog) return null;
    [...dialog.querySelectorAll('button')].find((element) => element.textContent === 'Отмена').click();
    return (await waitFor(() => !dialog.isConnected, 5000)) ? 'dismissed' : 'stayed open';
};
const cabinet = () => document.querySelector('section.artist-panel');
const openCabinet = async () => {
    // The page asks the host which build it is first; until the answer came the button opens nothing.
    const panel = await waitFor(() => {
        const open = cabinet();
        if (!open) button('aside.side button.nav', 'Мои подписки').click();
        return open;
    }, 5000);
    if (!panel) throw new Error('the cabinet did not open');
    return panel;
};
const field = (placeholder) => cabinet().querySelector(`input[placeholder="${placeholder}"]`);
const status = () => cabinet()?.querySelector('.panel-status')?.textContent ?? '';
const statusOnce = (accepts, ms) =>
    waitFor(() => (accepts(status()) || status().startsWith('Error') ? status() : null), ms);
const profile = () => cabinet()?.querySelector('.profile b')?.textContent ?? null;
const published = () =>
    [...(cabinet()?.querySelectorAll('.publishing .artist-track span') ?? [])].map((line) => line.textContent);
const rows = () =>
    [...document.querySelectorAll('.tracks .track .track-title')].map((title) => title.firstChild.textContent);
)js";

Json run(Host& host, const std::string& body, const Json& args = Json::array())
{
    return host.page(std::string(page_helpers) + body, args);
}

// The PIN creation dialog that opens by itself whenever the page acts for another account: "dismissed" once it
// closed, null when none opened.
Json dismiss_pin_creation(Host& host) { return run(host, "return dismissPinCreation(15000);"); }

bool file_appears(const std::string& path)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (fs::is_regular_file(path))
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::vector<std::string> sorted(std::vector<std::string> titles)
{
    std::sort(titles.begin(), titles.end());
    return titles;
}

} // namespace

TEST(Cabinet, ANewArtistPublishesWithProgressOrdersAPlanAndStaysSignedInAfterARestart)
{
    if (std::getenv("KELVO_E2E_PRIVATE_NETWORK") == nullptr)
        GTEST_SKIP() << "needs a network of its own (run-host-tests.sh makes one when it may create namespaces)";
    ForgetsThePlayer storage;
    HouseService service;
    const std::string expected_profile = std::string(artist_name) + " · ";

    Host player;
    player.wait_until_mounted();

    // With the service reachable and no PIN yet, the page asks for one at once; it can wait.
    EXPECT_EQ(run(player, R"js(
return waitFor(() => document.querySelector('aside.side .local')?.textContent.includes('Сервер подключён'), 15000);
)js"),
        true)
        << "the service did not answer";
    EXPECT_EQ(dismiss_pin_creation(player), "dismissed") << "no PIN creation dialog opened by itself";

    // Registering signs the new account in on the free plan; its PIN scope asks for a PIN of its own.
    auto registered = run(player, R"js(
await openCabinet();
typeInto(field('Имя автора (регистрация)'), args[0]);
typeInto(field('Логин латиницей'), args[1]);
typeInto(field('Пароль (от 10 символов)'), args[2]);
await press('Зарегистрироваться');
return statusOnce((text) => text === 'Аккаунт создан', 15000);
)js",
        Json::array({ artist_name, artist_login, artist_password }));
    ASSERT_EQ(registered, "Аккаунт создан");
    EXPECT_EQ(dismiss_pin_creation(player), "dismissed") << "the new account asked for no PIN";
    auto signed_in = run(player, R"js(
const shown = await waitFor(profile, 10000);
return { profile: shown, open: cabinet() !== null, form: cabinet() !== null && field('Логин латиницей') !== null };
)js");
    ASSERT_EQ(signed_in.at("open"), true) << "dismissing the PIN dialog closed the cabinet: " << signed_in.dump();
    EXPECT_EQ(signed_in.at("profile"), expected_profile + "Free") << signed_in.dump();
    EXPECT_EQ(signed_in.at("form"), false) << signed_in.dump();

    // The host keeps the token for the next start, sealed: the 64 hex digits the service gave never lie on disk.
    ASSERT_TRUE(file_appears(sandbox().account_token_file())) << "the player kept no account token";
    EXPECT_FALSE(std::regex_search(read_file(sandbox().account_token_file()), std::regex("[0-9a-f]{64}")))
        << "the account token lies on disk in the clear";

    auto created = run(player, R"js(
typeInto(field('Название нового сборника'), args[0]);
await press('Создать сборник');
const names = () =>
    [...cabinet().querySelectorAll('select[aria-label="Сборник"] option')].map((option) => option.textContent);
await waitFor(() => names().length > 0 || status().startsWith('Error'), 10000);
return {
    names: names(), status: status(), cleared: field('Название нового сборника').value === '',
    file: cabinet().querySelector('input[type=file][aria-label="Файлы MP3"]') !== null,
    publish: button('section.artist-panel button', 'Опубликовать') !== null,
};
)js",
        Json::array({ collection_name }));
    ASSERT_EQ(created.at("names"), Json::array({ collection_name })) << created.dump();
    EXPECT_EQ(created.at("cleared"), true) << created.dump();
    ASSERT_EQ(created.at("file"), true) << created.dump();
    ASSERT_EQ(created.at("publish"), true) << created.dump();

    // Two real MP3 files, taken from the house collection, chosen as a person picks them in the file dialog. Every
    // change of the upload's line and bar is recorded while they go out.
    run(player, R"js(
const [base, names] = args;
const catalogue = await (await fetch(base + '/catalog')).json();
const files = await Promise.all(
    catalogue.tracks.slice(0, 2).map(async (track, index) => {
        const audio = await fetch(base + '/audio/' + encodeURIComponent(track.id));
        return new File([await audio.arrayBuffer()], names[index], { type: 'audio/mpeg' });
    }),
);
const input = cabinet().querySelector('input[type=file][aria-label="Файлы MP3"]');
const chosen = new DataTransfer();
for (const file of files) chosen.items.add(file);
input.files = chosen.files;
input.dispatchEvent(new Event('change', { bubbles: true }));
const download = button('section.artist-panel label', 'Разрешить скачивание')?.querySelector('input').checked;

const asked = [];
window.confirm = (text) => {
    asked.push(text);
    return true;
};
const seen = [];
const record = () => {
    const box = cabinet()?.querySelector('.upload-progress');
    if (!box) return;
    const bar = box.querySelector('progress');
    const sample = {
        text: box.querySelector('[role=status]')?.textContent ?? box.textContent,
        value: bar ? bar.value : null,
        max: bar ? bar.max : null,
    };
    const last = seen[seen.length - 1];
    if (!last || last.text !== sample.text || last.value !== sample.value || last.max !== sample.max)
        seen.push(sample);
};
const observer = new MutationObserver(record);
observer.observe(cabinet(), { childList: true, subtree: true, characterData: true, attributes: true });
await press('Опубликовать');
// The upload goes on while the next script waits for it.
window.publishing = { sizes: files.map((file) => file.size), download, asked, seen, stop: () => observer.disconnect() };
)js",
        Json::array({ service.base_url(), Json::array({ "Первая 320.mp3", "Вторая 320.mp3" }) }));
    auto publishing = run(player, R"js(
const said = await statusOnce((text) => text.startsWith('Опубликовано'), 20000);
const { sizes, download, asked, seen, stop } = window.publishing;
stop();
await waitFor(() => published().length >= sizes.length, 5000);
return {
    sizes, download, asked, seen, said: said ?? status(), published: published(),
    progressLeft: cabinet().querySelector('.upload-progress') !== null,
};
)js");
    ASSERT_EQ(publishing.at("said"), "Опубликовано: 2") << publishing.dump();
    EXPECT_EQ(publishing.at("download"), true) << "downloads are not offered by default: " << publishing.dump();
    EXPECT_EQ(publishing.at("asked"),
        Json::array({ "Подтвердите, что у вас есть права на публикацию и распространение этих записей." }))
        << publishing.dump();
    EXPECT_EQ(publishing.at("progressLeft"), false) << "the progress stayed after the upload: " << publishing.dump();

    // Each file's line names it, and its bar only grows, up to all of its bytes.
    const std::vector<std::string> lines { "Отправка 1 из 2: Первая 320.mp3", "Отправка 2 из 2: Вторая 320.mp3" };
    std::vector<std::string> lines_seen;
    for (const auto& sample : publishing.at("seen")) {
        const auto text = sample.at("text").get<std::string>();
        if (lines_seen.empty() || lines_seen.back() != text)
            lines_seen.push_back(text);
    }
    EXPECT_EQ(lines_seen, lines) << publishing.at("seen").dump();
    for (std::size_t file = 0; file < lines.size(); ++file) {
        std::vector<Json> samples;
        for (const auto& sample : publishing.at("seen")) {
            if (sample.at("text") == lines[file])
                samples.push_back(sample);
        }
        ASSERT_FALSE(samples.empty()) << "no progress shown for " << lines[file];
        for (std::size_t i = 1; i < samples.size(); ++i)
            EXPECT_GE(samples[i].at("value").get<double>(), samples[i - 1].at("value").get<double>())
                << "the bar went back: " << publishing.at("seen").dump();
        const auto& last = samples.back();
        EXPECT_GE(last.at("max").get<double>(), publishing.at("sizes")[file].get<double>())
            << "the bar is shorter than the file: " << publishing.at("seen").dump();
        EXPECT_EQ(last.at("value").get<double>(), last.at("max").get<double>())
            << "the bar never reached its end for " << lines[file] << ": " << publishing.at("seen").dump();
    }

    // The titles lose the extension and the bit-rate marker, in the cabinet and on the service.
    std::vector<std::string> cabinet_titles;
    for (const auto& line : publishing.at("published")) {
        const auto text = line.get<std::string>();
        cabinet_titles.push_back(text.substr(0, text.find(" · ")));
    }
    EXPECT_EQ(sorted(cabinet_titles), sorted({ "Первая", "Вторая" })) << publishing.dump();
    const auto catalogue = service.catalogue();
    std::string collection_id;
    for (const auto& collection : catalogue.at("collections")) {
        if (collection.at("name") == collection_name)
            collection_id = collection.at("id").get<std::string>();
    }
    ASSERT_FALSE(collection_id.empty()) << "the service lists no collection " << collection_name;
    std::vector<std::string> served;
    for (const auto& track : catalogue.at("tracks")) {
        if (track.at("collection_id") == collection_id)
            served.push_back(track.at("title").get<std::string>());
    }
    EXPECT_EQ(sorted(served), sorted({ "Первая", "Вторая" })) << catalogue.dump();

    // The first plan's test order; the operator needs its whole id, which only the account's order list gives.
    auto ordered = run(player, R"js(
const [base, login, password] = args;
const order = await press('Тестовый счёт', 'section.artist-panel .plan');
const plan = order.closest('.plan').querySelector('b').textContent;
const said = await statusOnce((text) => text.startsWith('Тестовый счёт '), 10000);
const signedIn = await fetch(base + '/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ login, password, name: '', ref: '' }),
});
const { token } = await signedIn.json();
const orders = await (await fetch(base + '/orders', { headers: { Authorization: 'Bearer ' + token } })).json();
return { plan, said, orders };
)js",
        Json::array({ service.base_url(), artist_login, artist_password }));
    EXPECT_EQ(ordered.at("plan"), "Artist") << ordered.dump();
    ASSERT_EQ(ordered.at("orders").size(), 1u) << ordered.dump();
    const auto& order = ordered.at("orders")[0];
    EXPECT_EQ(order.at("status"), "pending") << ordered.dump();
    const auto order_id = order.at("id").get<std::string>();
    EXPECT_EQ(ordered.at("said"),
        "Тестовый счёт " + order_id.substr(0, 8) + " создан. Подтвердите в Admin; реальные деньги не списываются.")
        << ordered.dump();

    // Once the operator confirms it, the open cabinet shows the plan at its next refresh.
    service.confirm_order(order_id);
    auto upgraded = run(player, R"js(
return (await waitFor(() => (profile() === args[0] ? profile() : null), 25000)) ?? profile();
)js",
        Json::array({ expected_profile + "Artist" }));
    EXPECT_EQ(upgraded, expected_profile + "Artist");

    // Closing the cabinet brings the new collection into the library with both tracks.
    auto library = run(player, R"js(
cabinet().querySelector('.modal-close').click();
const entry = await waitFor(() => button('aside.side button.nav', args[0]), 15000);
if (!entry) return { closed: cabinet() === null, entry: null };
entry.click();
await waitFor(() => rows().length === 2, 10000);
return { closed: cabinet() === null, entry: entry.textContent, rows: rows() };
)js",
        Json::array({ collection_name }));
    EXPECT_EQ(library.at("closed"), true) << library.dump();
    ASSERT_FALSE(library.at("entry").is_null()) << "the sidebar has no " << collection_name << ": " << library.dump();
    EXPECT_EQ(sorted(library.at("rows").get<std::vector<std::string>>()), sorted({ "Первая", "Вторая" }))
        << library.dump();
    player.close();

    // Started again, the player is still signed in to the same account.
    Host again;
    again.wait_until_mounted();
    EXPECT_EQ(dismiss_pin_creation(again), "dismissed") << "the restored account asked for no PIN";
    auto restored = run(again, R"js(
await openCabinet();
const shown = await waitFor(() => (profile() === args[0] ? profile() : null), 15000);
await waitFor(() => published().length === 2, 10000);
return { profile: shown ?? profile(), form: field('Логин латиницей') !== null, published: published() };
)js",
        Json::array({ expected_profile + "Artist" }));
    EXPECT_EQ(restored.at("profile"), expected_profile + "Artist")
        << "the sign-in did not outlast the restart: " << restored.dump();
    EXPECT_EQ(restored.at("form"), false) << restored.dump();
    EXPECT_EQ(restored.at("published").size(), 2u) << restored.dump();
    again.close();
}
