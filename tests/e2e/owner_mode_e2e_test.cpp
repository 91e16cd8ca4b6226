// Deleting tracks behind the PIN through the real programs and the real music service: the administrator application
// hands the owner's sign-in to the player running beside it, the player then withdraws a house track, and the owner
// session ends from the administrator application again; a local track leaves the library while its copy stays on
// disk; a PIN the service's operator reset is asked for anew. Both programs run on the one user account of the
// sandbox, each through a driver of its own.

#include "child_process.hpp"
#include "host_harness.hpp"
#include "house_service.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace kelvo;
using namespace kelvo::e2e;
namespace fs = std::filesystem;

namespace {

constexpr const char* first_pin = "2468";
constexpr const char* second_pin = "1357";

// The storage both programs keep (the player's library and PIN records, the administrator application's storage,
// its key and the owner session it handed over) would reach every later test: it goes with the test.
class ForgetsBothPrograms {
public:
    ForgetsBothPrograms() { forget(); }
    ~ForgetsBothPrograms() { forget(); }
    ForgetsBothPrograms(const ForgetsBothPrograms&) = delete;
    ForgetsBothPrograms& operator=(const ForgetsBothPrograms&) = delete;

private:
    static void forget()
    {
        std::error_code ignored;
        fs::remove_all(sandbox().data_home + "/com.tarvine.kelvoplay/webview", ignored);
        fs::remove_all(sandbox().root + "/cache/com.tarvine.kelvoplay/webview", ignored);
        fs::remove_all(sandbox().admin_data(), ignored);
        fs::remove_all(sandbox().root + "/cache/com.tarvine.kelvoplay.admin", ignored);
    }
};

// Page helpers shared by every script below.
//   button(selector, text): the first element of `selector` whose text contains `text`;
//   typeInto(input, text): types as a person would, so that Preact's input handlers see it;
//   rows(): the rows listed, each {title, removable};
//   pinDialog(): the PIN dialog on screen, or null; describeDialog(panel): {title, text, status} of a dialog panel;
//   enterPin(pin): fills the PIN dialog's fields, submits, and answers "closed" once it closed, or its status once it
//   said why not; confirmation(): the deletion's confirmation dialog, or null; confirmButton(panel, text): its button;
//   pinButton(): the sidebar's PIN button; pinRecords(): the keys of the PIN records the page stored;
//   watchNotices(): every notice put on screen from then on; noticeStarting(prefix, ms): the notice once it reads
//   `prefix`…; removeButtonOf(title): the delete button of the row titled `title`, or null.
constexpr const char* page_helpers = R"js(
const button = (selector, text) =>
    [...document.querySelectorAll(selector)].find((element) => element.textContent.includes(text)) ?? null;
const typeInto = (input, text) => {
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
};
const rows = () =>
    [...document.querySelectorAll('.tracks .track')].map((row) => ({
        title: row.querySelector('.track-title').firstChild.textContent,
        removable: row.querySelector('button.remove-track') !== null,
    }));
const dialogTitled = (titles) =>
    [...document.querySelectorAll('[role=dialog][aria-modal="true"]')].find((panel) =>
        titles.includes(panel.querySelector('h2')?.textContent),
    ) ?? null;
const pinDialog = () => dialogTitled(['Создание PIN-кода', 'Разрешить удаление']);
const confirmation = () => dialogTitled(['Удалить композицию?']);
const confirmButton = (panel, text) =>
    [...panel.querySelectorAll('button')].find((element) => element.textContent === text) ?? null;
const describeDialog = (panel) =>
    panel && {
        title: panel.querySelector('h2').textContent,
        text: document.getElementById(panel.getAttribute('aria-describedby'))?.textContent ?? null,
        status: panel.querySelector('[role=status]')?.textContent ?? null,
    };
const enterPin = async (pin) => {
    const panel = pinDialog();
    if (panel === null) throw new Error('no PIN dialog is open');
    for (const field of panel.querySelectorAll('input[type=password]')) typeInto(field, pin);
    const submit = [...panel.querySelectorAll('button')].find((element) =>
        ['Сохранить PIN', 'Разблокировать'].includes(element.textContent),
    );
    if (!submit) throw new Error('the PIN dialog has no button to submit');
    submit.click();
    // The check value takes a PBKDF2 run; the status reads "Проверка PIN…" meanwhile.
    return waitFor(() => {
        if (!panel.isConnected) return 'closed';
        const status = panel.querySelector('[role=status]').textContent;
        return status !== '' && status !== 'Проверка PIN…' ? status : null;
    }, 20000);
};
const pinButton = () => document.querySelector('aside.side button[title="PIN для управления собственными треками"]');
const pinRecords = () =>
    Object.keys(localStorage).filter((key) => key.startsWith('kelvo-pin-v1:')).sort();
const watchNotices = () => {
    const seen = [];
    const observer = new MutationObserver(() => {
        const text = document.querySelector('.toast span')?.textContent ?? '';
        if (text !== '' && seen[seen.length - 1] !== text) seen.push(text);
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    return { seen, stop: () => observer.disconnect() };
};
const noticeStarting = (prefix, ms) =>
    waitFor(() => {
        const text = document.querySelector('.toast span')?.textContent ?? '';
        return text.startsWith(prefix) ? text : null;
    }, ms);
const removeButtonOf = (title) =>
    [...document.querySelectorAll('.tracks .track')]
        .find((row) => row.querySelector('.track-title').firstChild.textContent === title)
        ?.querySelector('button.remove-track') ?? null;
)js";

Json run(Host& host, const std::string& body, const Json& args = Json::array())
{
    return host.page(std::string(page_helpers) + body, args);
}

// The page once the service answered and the PIN dialog that opened by itself is on screen.
Json connected_with_pin_dialog(Host& player)
{
    return run(player, R"js(
const connected = await waitFor(
    () => document.querySelector('aside.side .local')?.textContent.includes('Сервер подключён'), 15000);
const dialog = await waitFor(pinDialog, 15000);
return { connected, dialog: describeDialog(dialog), button: pinButton().textContent };
)js");
}

// Makes `pin` in the creation dialog on screen; answers how the dialog ended, the PIN records stored and the sidebar's
// PIN button.
Json make_pin(Host& player, const char* pin)
{
    return run(player, R"js(
const entered = await enterPin(args[0]);
return { entered, records: pinRecords(), button: pinButton().textContent };
)js",
        Json::array({ pin }));
}

std::vector<std::string> titles_of(const Json& tracks)
{
    std::vector<std::string> titles;
    for (const auto& track : tracks)
        titles.push_back(track.at("title").get<std::string>());
    std::sort(titles.begin(), titles.end());
    return titles;
}

// Two tracks of the user's own, picked outside the program's folders: one to delete, one that shows the library was
// read back after a restart. They and the copies an import made of them go with the test.
class PickedTracks {
public:
    PickedTracks()
    {
        std::vector<std::string> house;
        for (const auto& entry : fs::directory_iterator(sandbox().resource_music())) {
            if (entry.path().extension() == ".mp3")
                house.push_back(entry.path().string());
        }
        if (house.size() < 2)
            throw std::runtime_error("the demo house set is missing");
        std::sort(house.begin(), house.end());
        forget();
        fs::create_directories(folder());
        fs::copy_file(house.front(), deleted());
        fs::copy_file(house.back(), kept());
    }
    ~PickedTracks() { forget(); }
    PickedTracks(const PickedTracks&) = delete;
    PickedTracks& operator=(const PickedTracks&) = delete;

    static std::string folder() { return sandbox().root + "/picked-own"; }
    static std::string deleted() { return folder() + "/Своя запись.mp3"; }
    static std::string kept() { return folder() + "/Оставленная.mp3"; }

    // The copies of `picked` in the private music folder: an import names them by the track's id, "-" and the
    // picked file's name.
    static std::vector<std::string> copies_of(const std::string& picked)
    {
        const auto suffix = "-" + fs::path(picked).filename().string();
        std::vector<std::string> copies;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(sandbox().data_music(), ignored)) {
            if (entry.path().filename().string().ends_with(suffix))
                copies.push_back(entry.path().string());
        }
        return copies;
    }

private:
    static void forget()
    {
        std::error_code ignored;
        for (const auto& picked : { deleted(), kept() }) {
            for (const auto& copy : copies_of(picked))
                fs::remove(copy, ignored);
        }
        fs::remove_all(folder(), ignored);
    }
};

} // namespace

TEST(OwnerMode, TheAdministratorHandsTheOwnerSessionToThePlayerWhichWithdrawsAHouseTrackBehindThePin)
{
    if (std::getenv("KELVO_E2E_PRIVATE_NETWORK") == nullptr)
        GTEST_SKIP() << "needs a network of its own (run-host-tests.sh makes one when it may create namespaces)";
    ForgetsBothPrograms storage;
    HouseService service;
    const auto published = titles_of(service.catalogue().at("tracks"));
    ASSERT_GE(published.size(), 2u) << "the house collection was not published";

    Host player;
    player.wait_until_mounted();
    Host admin(sandbox().admin_program(), second_driver());
    admin.wait_until_mounted();

    // Without an owner session the house rows are the service's, not the player's to delete.
    auto before = run(player, R"js(
await waitFor(() => rows().length === args[0], 20000);
return { rows: rows(), cabinet: button('aside.side button.nav', 'Мои подписки') !== null };
)js",
        Json::array({ published.size() }));
    ASSERT_EQ(before.at("rows").size(), published.size()) << before.dump();
    for (const auto& row : before.at("rows"))
        EXPECT_EQ(row.at("removable"), false) << before.dump();
    EXPECT_EQ(before.at("cabinet"), true) << before.dump();

    // The administrator application: the owner signs in and opens the owner session for the player.
    auto handed = run(admin, R"js(
// The page asks the host which build it is as it mounts; until the answer came the button opens nothing.
const panel = await waitFor(() => {
    const open = document.querySelector('section.artist-panel');
    if (!open) button('aside.side button.nav', 'Мои подписки').click();
    return open;
}, 5000);
if (!panel) throw new Error('the cabinet did not open');
typeInto(panel.querySelector('input[placeholder="Логин латиницей"]'), args[0]);
typeInto(panel.querySelector('input[placeholder="Пароль (от 10 символов)"]'), args[1]);
button('section.artist-panel button', 'Войти').click();
const open = await waitFor(() => button('section.artist-panel button', 'Открыть сеанс владельца для плеера'), 15000);
const status = () => document.querySelector('section.artist-panel .panel-status')?.textContent ?? '';
const signedIn = status();
const who = document.querySelector('section.artist-panel').textContent;
if (!open) return { signedIn, who };
open.click();
const opened = await waitFor(() => (status().startsWith('Сеанс владельца открыт до ') ? status() : null), 10000);
return { signedIn, owner: who.includes(' · Владелец'), opened: opened ?? status() };
)js",
        Json::array({ house_owner_login, house_owner_password }));
    ASSERT_EQ(handed.value("signedIn", ""), "Вход выполнен") << handed.dump();
    EXPECT_EQ(handed.value("owner", false), true) << handed.dump();
    ASSERT_TRUE(handed.value("opened", "").starts_with("Сеанс владельца открыт до ")) << handed.dump();
    EXPECT_TRUE(fs::is_regular_file(sandbox().owner_session_file())) << "no owner session on disk";

    // The player finds the session at its next check and acts as the owner: the house rows become deletable, and the
    // PIN it asks to create now belongs to the owner's account.
    auto owner = run(player, R"js(
const all = await waitFor(() => rows().length > 0 && rows().every((row) => row.removable), 20000);
const dialog = await waitFor(pinDialog, 5000);
return {
    all, rows: rows(), dialog: describeDialog(dialog),
    cabinet: button('aside.side button.nav', 'Мой аккаунт Tarvine') !== null,
};
)js");
    ASSERT_EQ(owner.at("all"), true) << "the player did not enter owner mode: " << owner.dump();
    EXPECT_EQ(owner.at("cabinet"), true) << owner.dump();
    ASSERT_TRUE(owner.at("dialog").is_object()) << owner.dump();
    EXPECT_EQ(owner.at("dialog").at("title"), "Создание PIN-кода") << owner.dump();
    EXPECT_EQ(owner.at("dialog").at("text"), "Создайте четырёхзначный PIN-код.") << owner.dump();

    auto created = make_pin(player, first_pin);
    ASSERT_EQ(created.at("entered"), "closed") << created.dump();
    ASSERT_EQ(created.at("records").size(), 1u) << created.dump();
    EXPECT_TRUE(created.at("records")[0].get<std::string>().starts_with("kelvo-pin-v1:acct:"))
        << "the PIN is not the owner account's: " << created.dump();
    EXPECT_EQ(created.at("button"), "🔒 PIN: ••••") << "making a PIN opened delete mode";

    // Delete one house track: the PIN, the confirmation, then it is withdrawn from the service.
    const auto victim = owner.at("rows")[0].at("title").get<std::string>();
    auto withdrawn = run(player, R"js(
removeButtonOf(args[0]).click();
const asked = describeDialog(await waitFor(pinDialog, 10000));
const entered = await enterPin(args[1]);
const question = await waitFor(confirmation, 10000);
if (!question) return { asked, entered };
const named = question.textContent.includes(args[0]);
const notices = watchNotices();
confirmButton(question, 'Удалить').click();
const notice = await noticeStarting('Композиция снята', 10000);
const gone = await waitFor(() => !rows().some((row) => row.title === args[0]), 10000);
notices.stop();
return {
    asked, entered, named, notice, notices: notices.seen, gone, left: rows().length, button: pinButton().textContent,
};
)js",
        Json::array({ victim, first_pin }));
    ASSERT_TRUE(withdrawn.at("asked").is_object()) << withdrawn.dump();
    EXPECT_EQ(withdrawn.at("asked").at("title"), "Разрешить удаление") << withdrawn.dump();
    ASSERT_EQ(withdrawn.at("entered"), "closed") << withdrawn.dump();
    ASSERT_TRUE(withdrawn.contains("named")) << "no confirmation followed the PIN: " << withdrawn.dump();
    EXPECT_EQ(withdrawn.at("named"), true) << withdrawn.dump();
    EXPECT_EQ(withdrawn.at("notice"), "Композиция снята с публикации")
        << "the notice did not stay on screen; the notices shown: " << withdrawn.at("notices").dump();
    EXPECT_EQ(withdrawn.at("gone"), true) << withdrawn.dump();
    EXPECT_EQ(withdrawn.at("left"), published.size() - 1) << withdrawn.dump();
    EXPECT_EQ(withdrawn.at("button"), "🔓 Удаление разрешено") << withdrawn.dump();

    auto remaining = titles_of(service.catalogue().at("tracks"));
    auto expected = published;
    expected.erase(std::find(expected.begin(), expected.end(), victim));
    EXPECT_EQ(remaining, expected) << "the service still lists the withdrawn track or lost another";

    // Closing the owner session in the administrator application takes owner mode from the player.
    auto closed = run(admin, R"js(
button('section.artist-panel button', 'Закрыть сеанс владельца').click();
return waitFor(() => {
    const status = document.querySelector('section.artist-panel .panel-status')?.textContent ?? '';
    return status === 'Сеанс владельца закрыт' ? status : null;
}, 10000);
)js");
    EXPECT_EQ(closed, "Сеанс владельца закрыт");
    EXPECT_FALSE(fs::exists(sandbox().owner_session_file())) << "the owner session stayed on disk";
    auto left = run(player, R"js(
const none = await waitFor(() => rows().length > 0 && rows().every((row) => !row.removable), 20000);
return {
    none, rows: rows(), button: pinButton().textContent,
    cabinet: button('aside.side button.nav', 'Мои подписки') !== null,
};
)js");
    EXPECT_EQ(left.at("none"), true) << "the player stayed in owner mode: " << left.dump();
    EXPECT_EQ(left.at("cabinet"), true) << left.dump();
    EXPECT_EQ(left.at("button"), "🔒 PIN: ••••") << "delete mode outlived the owner session";

    admin.close();
    player.close();
}

TEST(OwnerMode, ALocalTrackLeavesTheLibraryBehindThePinAndAResetPinIsAskedForAnew)
{
    if (std::getenv("KELVO_E2E_PRIVATE_NETWORK") == nullptr)
        GTEST_SKIP() << "needs a network of its own (run-host-tests.sh makes one when it may create namespaces)";
    ForgetsBothPrograms storage;
    HouseService service;

    PickedTracks own;

    Host player;
    player.wait_until_mounted();

    // The first start with the service reachable asks for a PIN to be made; making it leaves delete mode closed.
    auto first = connected_with_pin_dialog(player);
    EXPECT_EQ(first.at("connected"), true) << first.dump();
    ASSERT_TRUE(first.at("dialog").is_object()) << "no PIN dialog opened by itself: " << first.dump();
    EXPECT_EQ(first.at("dialog").at("title"), "Создание PIN-кода") << first.dump();
    EXPECT_EQ(first.at("dialog").at("text"), "Создайте четырёхзначный PIN-код.") << first.dump();
    auto created = make_pin(player, first_pin);
    ASSERT_EQ(created.at("entered"), "closed") << created.dump();
    ASSERT_EQ(created.at("records"), Json::array({ "kelvo-pin-v1:anon" })) << created.dump();
    EXPECT_EQ(created.at("button"), "🔒 PIN: ••••") << "making a PIN opened delete mode";

    answer_dialogs({ Json::array({ own.deleted(), own.kept() }) });
    auto imported = run(player, R"js(
button('header button', '＋ Файлы').click();
const notice = await noticeStarting('Добавлено: ', 30000);
button('aside.side .nav', 'Вся музыка').click();
const listed = await waitFor(
    () => removeButtonOf('Своя запись') !== null && removeButtonOf('Оставленная') !== null, 10000);
return { notice, listed, rows: rows() };
)js");
    EXPECT_EQ(imported.at("notice"), "Добавлено: 2") << imported.dump();
    ASSERT_EQ(imported.at("listed"), true) << "the imported tracks have no delete button: " << imported.dump();
    const auto copies = PickedTracks::copies_of(own.deleted());
    ASSERT_EQ(copies.size(), 1u) << "the import left no copy in the private music folder";
    const auto copy = copies[0];

    // The operator voids the PIN: the next deletion asks for a new one and deletes nothing yet.
    service.reset_pin("anon");
    auto asked = run(player, R"js(
removeButtonOf('Своя запись').click();
const asked = describeDialog(await waitFor(pinDialog, 10000));
if (!asked) return { asked };
const entered = await enterPin(args[0]);
await sleep(300);
return {
    asked, entered, confirmation: confirmation() !== null, listed: removeButtonOf('Своя запись') !== null,
    button: pinButton().textContent,
};
)js",
        Json::array({ second_pin }));
    ASSERT_TRUE(asked.at("asked").is_object()) << "the deletion asked for no PIN: " << asked.dump();
    EXPECT_EQ(asked.at("asked").at("title"), "Создание PIN-кода") << asked.dump();
    EXPECT_EQ(asked.at("asked").at("text"), "Установите новый PIN.") << asked.dump();
    EXPECT_EQ(asked.at("entered"), "closed") << asked.dump();
    EXPECT_EQ(asked.at("confirmation"), false) << "making the new PIN went on to the deletion";
    EXPECT_EQ(asked.at("listed"), true) << asked.dump();
    EXPECT_EQ(asked.at("button"), "🔒 PIN: ••••") << asked.dump();

    // The old PIN no longer opens delete mode, the new one does; the track then leaves the library.
    auto deleted = run(player, R"js(
removeButtonOf('Своя запись').click();
const asked = describeDialog(await waitFor(pinDialog, 10000));
if (!asked) return { asked };
const old = await enterPin(args[0]);
const entered = old === 'closed' ? null : await enterPin(args[1]);
const question = await waitFor(confirmation, 10000);
if (!question) return { asked, old, entered };
const text = describeDialog(question).text;
confirmButton(question, 'Удалить').click();
const gone = await waitFor(() => !rows().some((row) => row.title === 'Своя запись'), 10000);
// The library is written to the object database a moment later; the restart below reads it back.
await sleep(500);
return { asked, old, entered, text, gone, button: pinButton().textContent };
)js",
        Json::array({ first_pin, second_pin }));
    ASSERT_TRUE(deleted.at("asked").is_object()) << "the deletion asked for no PIN: " << deleted.dump();
    EXPECT_EQ(deleted.at("asked").at("title"), "Разрешить удаление") << deleted.dump();
    EXPECT_EQ(deleted.at("old"), "Неверный PIN.") << deleted.dump();
    ASSERT_EQ(deleted.at("entered"), "closed") << deleted.dump();
    ASSERT_TRUE(deleted.contains("text")) << "no confirmation followed the PIN: " << deleted.dump();
    const auto question = deleted.at("text").get<std::string>();
    EXPECT_TRUE(question.starts_with("Своя запись")) << "the confirmation does not name the track: " << question;
    EXPECT_TRUE(question.ends_with("Исходный файл останется на ПК.")) << question;
    EXPECT_EQ(deleted.at("gone"), true) << deleted.dump();
    EXPECT_EQ(deleted.at("button"), "🔓 Удаление разрешено") << deleted.dump();
    EXPECT_EQ(read_file(copy), read_file(own.deleted())) << "the copy in the private music folder did not stay";
    player.close();

    // The library the program keeps no longer has it.
    Host again;
    again.wait_until_mounted();
    auto restored = run(again, R"js(
button('aside.side .nav', 'Вся музыка').click();
await waitFor(() => rows().some((row) => row.title === 'Оставленная'), 10000);
return rows().map((row) => row.title);
)js");
    EXPECT_EQ(std::count(restored.begin(), restored.end(), Json("Оставленная")), 1) << restored.dump();
    EXPECT_EQ(std::count(restored.begin(), restored.end(), Json("Своя запись")), 0) << restored.dump();
    again.close();
}
