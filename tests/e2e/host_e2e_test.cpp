// End-to-end tests of the real program: the window, the page served from the embedded table, the command bridge,
// the page's security policy, the loopback asset server and its scope, navigation, storage across a restart and the
// exit statuses. The program runs under Xvfb, driven through WebKitWebDriver; see run-host-tests.sh.

#include "host_harness.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>

using namespace kelvo;
using namespace kelvo::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Compared for equality with both the driver's URL and the page's `location.href`, so the trailing
// slash is part of the expected value.
constexpr std::string_view app_page_url = "app://localhost/";
// Checked against the driver's title, `document.title` and the window's _NET_WM_NAME. The
// screenshot test repeats the text inside its xdotool pattern, so a new title has to be changed
// there as well.
constexpr std::string_view window_title = "KELVO PLAY — Tarvine";

// ---- one running program shared by the tests of a suite ----

SuiteHost shared_host;

// Googletest runs the suite set-up once for each fixture class, so every suite derived from this
// one starts and stops the program afresh, while the tests inside one suite share a single page.
// Whatever a test leaves in that page is still there for the next test of the suite.
class RunningHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shared_host.start(); }
    static void TearDownTestSuite() { shared_host.stop(); }
    // A fatal failure in SetUp keeps googletest from running the test body. That is what lets
    // `host()` dereference the pointer without a check of its own.
    void SetUp() override { ASSERT_TRUE(shared_host.get()) << "the program did not start: " << shared_host.failure(); }

    static Host& host() { return *shared_host.get(); }

    // The built-in catalogue as the page reads it.
    static Json catalogue()
    {
        // The relative address resolves against the page's own, so the catalogue comes over the
        // app origin and not from the disk.
        return host().page("const response = await fetch('music/manifest.json'); return await response.json();");
    }

    // Lets the page's bridge build the addresses, because they carry a port and a secret that
    // belong to this run. The list is wrapped in one more array so that `args[0]` is the whole
    // list, and the answers keep its order: the address at index i belongs to the path at index i.
    static std::vector<std::string> asset_urls(const std::vector<std::string>& paths)
    {
        return host()
            .page("return args[0].map((path) => window.__KELVO__.convertFileSrc(path));", Json::array({ paths }))
            .get<std::vector<std::string>>();
    }
};

// Turns the catalogue's bare `file` name into a path in the resource music folder. It returns a
// value, so it cannot use the ASSERT macros; it throws on an empty catalogue or an entry without
// `file`, and googletest reports the exception as a failure of the calling test.
std::string first_house_file(const Json& catalogue)
{
    if (!catalogue.is_array() || catalogue.empty())
        throw std::runtime_error("the built-in catalogue is empty");
    return sandbox().resource_music() + "/" + catalogue[0].at("file").get<std::string>();
}

std::string origin_of(const std::string& url)
{
    auto scheme_end = url.find("://");
    auto path_start = url.find('/', scheme_end + 3);
    return url.substr(0, path_start);
}

// With no extra characters allowed and UTF-8 output off, everything outside the unreserved set is
// escaped, slashes and Cyrillic letters included: "a b/ж" becomes "a%20b%2F%D0%B6". The result is
// therefore always one path segment.
std::string escape_component(const std::string& text)
{
    platform::GCharPtr escaped(g_uri_escape_string(text.c_str(), nullptr, FALSE));
    return escaped.get();
}

// "name a b; other c" → {name: [a, b], other: [c]}
std::map<std::string, std::vector<std::string>> policy_directives(const std::string& policy)
{
    // Splits on semicolons first and on white space second. The stream extraction skips leading
    // blanks, so the space after a semicolon does not end up in the directive's name.
    std::map<std::string, std::vector<std::string>> directives;
    std::stringstream parts(policy);
    std::string part;
    while (std::getline(parts, part, ';')) {
        std::stringstream words(part);
        std::string name;
        // A part without a word, such as the one between two semicolons, gives no directive.
        if (!(words >> name))
            continue;
        std::vector<std::string> sources;
        for (std::string source; words >> source;)
            sources.push_back(source);
        directives[name] = sources;
    }
    return directives;
}

bool contains(const std::vector<std::string>& list, std::string_view item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Reads four bytes, most significant first. The width 900 is stored as 00 00 03 84: the value goes
// 0, 0, 3, then 3 * 256 + 132 = 900. The cast to unsigned char matters where char is signed, since
// 0x84 would otherwise be widened to a negative number and set all the upper bits. `at` throws
// when the four bytes run past the end.
std::uint32_t big_endian_at(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// Compares file contents without printing them.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& expected)
{
    if (got == expected)
        return ::testing::AssertionSuccess();
    // The form of std::mismatch with four iterators stops at the end of the shorter string, so a
    // body cut off after 500 correct bytes reports its first difference at byte 500 and reads
    // nothing past either end.
    auto differs = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
    return ::testing::AssertionFailure() << got.size() << " bytes where " << expected.size()
                                         << " were expected, first difference at byte " << differs;
}

// Fetches each URL from the page and answers status, headers and text.
constexpr const char* fetch_all = R"js(
const answers = [];
for (const url of args[0]) {
    const response = await fetch(url);
    const headers = {};
    response.headers.forEach((value, name) => { headers[name] = value; });
    answers.push({ status: response.status, headers, body: await response.text() });
}
return answers;
)js";

// Loads a file into an <audio> element; when it loads, plays it briefly.
// Answers { outcome: 'playing' | 'loaded' | 'error' | 'timeout', code: MediaError code or null }.
constexpr const char* audio_probe = R"js(
const audio = new Audio();
const outcome = new Promise((resolve) => {
    audio.addEventListener('canplay', () => resolve('loaded'), { once: true });
    audio.addEventListener('error', () => resolve('error'), { once: true });
    setTimeout(() => resolve('timeout'), 8000);
});
audio.src = window.__KELVO__.convertFileSrc(args[0]);
audio.load();
let result = await outcome;
if (result === 'loaded') {
    await audio.play();
    if (await waitFor(() => audio.currentTime > 0.1, 5000)) result = 'playing';
}
const code = audio.error ? audio.error.code : null;
audio.pause();
audio.removeAttribute('src');
audio.load();
return { outcome: result, code };
)js";

} // namespace

// ---- the window and the page it opens on ----

class HostWindow : public RunningHost { };

TEST_F(HostWindow, OpensAtItsSizeOnThePageFromTheTable)
{
    auto rect = host().session().window_rect();
    EXPECT_EQ(rect.width, 900);
    EXPECT_EQ(rect.height, 620);
    EXPECT_EQ(host().session().title(), window_title);
    EXPECT_EQ(host().session().url(), app_page_url);

    // `script.src` gives the resolved absolute address, which is why the check below can expect
    // the full app origin in front of the assets folder. The counts under `root` tell a page whose
    // script has drawn something from one where only the HTML arrived.
    auto page = host().page(R"js(
const script = document.querySelector('script[type="module"]');
return {
    lang: document.documentElement.lang,
    title: document.title,
    rootChildren: document.getElementById('root').childElementCount,
    rootText: document.getElementById('root').textContent.trim().length,
    script: script ? script.src : null,
    shell: window.__KELVO_SHELL__,
    bridge: [typeof window.__KELVO__.invoke, typeof window.__KELVO__.convertFileSrc, typeof window.__KELVO__.listen],
};
)js");
    EXPECT_EQ(page["lang"], "ru");
    EXPECT_EQ(page["title"], window_title);
    EXPECT_GT(page["rootChildren"].get<int>(), 0);
    EXPECT_GT(page["rootText"].get<int>(), 0) << "the main screen shows no text";
    EXPECT_TRUE(page["script"].get<std::string>().starts_with("app://localhost/assets/")) << page["script"];
    EXPECT_EQ(page["shell"], true);
    EXPECT_EQ(page["bridge"], Json::array({ "function", "function", "function" }));
}

// What the X server shows of the window, as a person would see it: the whole 900 × 620 window, drawn.
TEST_F(HostWindow, ScreenshotIsTheWholeWindow)
{
    // The pattern is anchored at both ends, so a window whose title merely contains the program's
    // name is not taken. Extraction reads the first window id that xdotool prints and fails when
    // it prints none.
    std::istringstream found(xdotool({ "search", "--onlyvisible", "--name", "^KELVO PLAY — Tarvine$" }));
    std::string window;
    ASSERT_TRUE(found >> window) << "no visible window of the program";
    // The picture goes to the artifacts folder, and the test does not delete it.
    auto path = sandbox().artifacts + "/e2e-window.png";
    auto captured = run_command({ "import", "-window", window, path }, 30s);
    ASSERT_TRUE(captured && captured->status.exited && captured->status.code == 0);
    auto png = read_file(path);
    // The height is read from bytes 20 to 23, so more than 24 bytes guarantees that both reads
    // below stay inside the file.
    ASSERT_GT(png.size(), 24u);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // A PNG starts with 8 signature bytes, then the 4-byte length and 4-byte type of its header
    // chunk, which puts the width at offset 16 and the height at offset 20.
    EXPECT_EQ(big_endian_at(png, 16), 900u);
    EXPECT_EQ(big_endian_at(png, 20), 620u);
}

// ---- the application origin ----

class AppOrigin : public RunningHost { };

// Every request on the app origin that names no other row is answered with the page and its policy.
TEST_F(AppOrigin, AnswersThePageWithItsPolicy)
{
    auto house_file = catalogue().at(0).at("file").get<std::string>();
    // The first address is the reference that the others are compared with. The fourth names an
    // asset file and the fifth a real house file: on the app origin even an existing track's name
    // is answered with the page, since audio comes from the asset server.
    const std::vector<std::string> urls {
        "/",
        "app://localhost",
        "/index.html",
        "/assets/index-Old.js",
        "/music/" + escape_component(house_file),
        "/no/such/page",
    };
    auto answers = host().page(fetch_all, Json::array({ urls }));
    // The loop below indexes the answers by the position of their address, so a different count
    // has to end the test here.
    ASSERT_EQ(answers.size(), urls.size());

    const auto& page = answers[0];
    auto page_body = page["body"].get<std::string>();
    auto policy = page["headers"].value("content-security-policy", std::string());
    // These two checks pin down the reference answer itself. Without them the comparisons below
    // would also hold if every address gave the same wrong body or no policy at all.
    EXPECT_NE(page_body.find("<div id=\"root\">"), std::string::npos) << page_body;
    EXPECT_FALSE(policy.empty()) << "the page is served without a Content-Security-Policy";

    for (std::size_t i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(urls[i]);
        const auto& answer = answers[i];
        EXPECT_EQ(answer["status"], 200);
        EXPECT_TRUE(answer["headers"].value("content-type", std::string()).starts_with("text/html"))
            << answer["headers"].dump();
        EXPECT_EQ(answer["body"], page_body);
        EXPECT_EQ(answer["headers"].value("content-security-policy", std::string()), policy);
    }
}

TEST_F(AppOrigin, PolicyNamesTheAssetServersExactOrigin)
{
    // The inner array is the list of addresses and the outer one the script's arguments; with a
    // single array, `args[0]` would be the string "/" and not a list.
    auto answers = host().page(fetch_all, Json::array({ Json::array({ "/" }) }));
    auto policy = answers.at(0)["headers"].value("content-security-policy", std::string());
    // No request is made for this path, so the file need not exist; only the scheme, address and
    // port of the converted URL are used.
    auto asset_origin = origin_of(asset_urls({ "/x.mp3" }).at(0));
    ASSERT_TRUE(std::regex_match(asset_origin, std::regex(R"(http://127\.0\.0\.1:[0-9]{1,5})"))) << asset_origin;

    auto directives = policy_directives(policy);
    EXPECT_EQ(directives["default-src"], std::vector<std::string> { "'self'" }) << policy;
    for (const char* directive : { "media-src", "img-src" }) {
        SCOPED_TRACE(directive);
        // The map's index operator inserts an empty list for a directive the policy lacks, and the
        // check for the asset origin then fails, so a missing directive is caught too.
        const auto& sources = directives[directive];
        EXPECT_TRUE(contains(sources, asset_origin)) << policy;
        // Finding the exact origin is not enough: a wildcard source beside it, for example one for
        // any port, would let the page load media from other servers as well.
        EXPECT_TRUE(std::none_of(sources.begin(), sources.end(), [](const std::string& source) {
            return source.find('*') != std::string::npos;
        })) << policy;
    }
}

TEST_F(AppOrigin, ServesTheCatalogueAsJson)
{
    auto answers = host().page(fetch_all, Json::array({ Json::array({ "/music/manifest.json" }) }));
    const auto& answer = answers.at(0);
    EXPECT_EQ(answer["status"], 200);
    EXPECT_TRUE(answer["headers"].value("content-type", std::string()).starts_with("application/json"))
        << answer["headers"].dump();

    auto entries = parse_json(answer["body"].get<std::string>());
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_TRUE(entries->is_array());
    // An empty catalogue would let the loop below pass without checking anything.
    ASSERT_FALSE(entries->empty());
    const std::regex id_form("tarvine-[0-9a-f]{20}");
    for (const auto& entry : *entries) {
        SCOPED_TRACE(entry.dump());
        // `contains` has to come first: indexing a constant JSON object with an absent key is not
        // allowed, and the short-circuit keeps that from happening.
        for (const char* key : { "file", "title", "artist", "id" })
            EXPECT_TRUE(entry.contains(key) && entry[key].is_string()) << key;
        EXPECT_TRUE(std::regex_match(entry.value("id", std::string()), id_form));
    }
    EXPECT_TRUE(fs::is_regular_file(first_house_file(*entries))) << "the first house file is not beside the program";
}

// ---- the command bridge ----

class CommandBridge : public RunningHost { };

TEST_F(CommandBridge, AnswersAndRefusalsReachThePageAsPlainValues)
{
    // `args` tells a call without an argument from a call with an empty object, which are
    // different calls to the bridge: nullptr leads to `invoke(name)`, "{}" to `invoke(name, {})`.
    struct Case {
        const char* name;
        const char* args; // JSON text, or nullptr to call without arguments
        bool resolves;
        Json value;
    };
    // The table fixes that an unknown extra key is ignored, that names match exactly in letter
    // case and blanks, and that refusals are worded to the letter. The name with a trailing blank
    // gives two blanks before "not found", one from the name and one from the message.
    const Case cases[] = {
        { "window_chrome", R"({"action":"state"})", true, false },
        { "window_chrome", R"({"action":"state","junk":1})", true, false },
        { "plugin:app|version", nullptr, true, "0.2.9" },
        { "x", nullptr, false, "Command x not found" },
        { "Window_chrome", R"({"action":"state"})", false, "Command Window_chrome not found" },
        { "window_chrome ", R"({"action":"state"})", false, "Command window_chrome  not found" },
        { "import_tracks", "{}", false,
            "invalid args `paths` for command `import_tracks`: command import_tracks missing required key paths" },
        { "plugin:dialog|message", "{}", false, "Command plugin:dialog|message not allowed by ACL" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + (c.args ? c.args : "(no arguments)"));
        // The third element is null when there are no arguments, and the script then leaves it
        // alone: it looks at the second element to decide how to call, so null is never passed on
        // as an argument.
        Json call = Json::array({ c.name, c.args != nullptr, c.args ? Json::parse(c.args) : Json() });
        auto outcome = host().page(R"js(
const [name, withArgs, callArgs] = args[0];
try {
    const value = withArgs ? await window.__KELVO__.invoke(name, callArgs) : await window.__KELVO__.invoke(name);
    return { resolved: true, type: typeof value, value };
} catch (error) {
    return { resolved: false, type: typeof error, value: error };
}
)js",
            Json::array({ call }));
        EXPECT_EQ(outcome["resolved"], c.resolves);
        EXPECT_EQ(outcome["value"], c.value);
        // The type is taken inside the page, before the value is turned into JSON for the trip
        // back, so a refusal must really be a string there and not an Error object. Each expected
        // value in the table is a boolean or a string; a case with another type needs this choice
        // extended.
        EXPECT_EQ(outcome["type"], c.value.is_boolean() ? "boolean" : "string");
    }
}

// ---- the page's security policy ----

class PagePolicy : public RunningHost { };

TEST_F(PagePolicy, InlineScriptDoesNotRun)
{
    // The wait for the violation is set up before the script is inserted, because the event can
    // arrive as soon as the element is in the document. An inline script that was allowed would
    // run during `appendChild`, so the marker is already settled when the event has been awaited.
    auto outcome = host().page(R"js(
const violation = nextEvent(document, 'securitypolicyviolation', 5000);
const script = document.createElement('script');
script.textContent = 'window.__inlineScriptRan = true;';
document.head.appendChild(script);
const event = await violation;
return { ran: window.__inlineScriptRan === true, directive: event ? event.effectiveDirective : null };
)js");
    EXPECT_EQ(outcome["ran"], false);
    EXPECT_EQ(outcome["directive"], "script-src-elem");
}

// Local files reach the page only as media: the asset server is not a source the page may fetch from.
TEST_F(PagePolicy, PageCannotFetchFromTheAssetServer)
{
    // A real house file is used so that a missing file cannot be the reason for the refusal; the
    // suite for house audio gets the same file from the same server.
    auto url = asset_urls({ first_house_file(catalogue()) }).at(0);
    auto outcome = host().page(R"js(
const violation = nextEvent(document, 'securitypolicyviolation', 5000);
let fetched;
try {
    const response = await fetch(args[0]);
    fetched = 'status ' + response.status;
} catch (error) {
    fetched = error.name;
}
const event = await violation;
return { fetched, directive: event ? event.effectiveDirective : null };
)js",
        Json::array({ url }));
    // Fetch rejects with a TypeError for a network or cross-origin failure as well, so the error
    // name alone would not show that the policy was the cause. The violation event with
    // `connect-src` does.
    EXPECT_EQ(outcome["fetched"], "TypeError");
    EXPECT_EQ(outcome["directive"], "connect-src");
}

// ---- house audio through the asset server ----

class HouseAudio : public RunningHost { };

TEST_F(HouseAudio, PlaysAndSeeks)
{
    auto path = first_house_file(catalogue());
    // The wait for 'seeked' starts before `currentTime` is set, so the event cannot be missed. The
    // result is collected before the clean-up, because removing the source and calling `load`
    // resets the element's position and duration.
    auto outcome = host().page(R"js(
const audio = new Audio();
audio.src = window.__KELVO__.convertFileSrc(args[0]);
await audio.play();
const advanced = await waitFor(() => audio.currentTime > 0.3, 10000);
const seeked = nextEvent(audio, 'seeked', 5000);
audio.currentTime = 2;
const event = await seeked;
const result = { advanced, seeked: event !== null, at: audio.currentTime, duration: audio.duration };
audio.pause();
audio.removeAttribute('src');
audio.load();
return result;
)js",
        Json::array({ path }));
    EXPECT_EQ(outcome["advanced"], true) << "currentTime never passed 0.3 s";
    EXPECT_EQ(outcome["seeked"], true) << "no 'seeked' after setting currentTime";
    // Playback goes on while the seek completes, so the position may have moved past 2 s by the
    // time it is read. The duration must exceed 2.5 s for 2 s to be a position inside the track.
    EXPECT_NEAR(outcome["at"].get<double>(), 2.0, 0.5);
    EXPECT_GT(outcome["duration"].get<double>(), 2.5);
    EXPECT_LT(outcome["duration"].get<double>(), 60.0);
}

TEST_F(HouseAudio, ServesWholeFilesAndByteRanges)
{
    auto path = first_house_file(catalogue());
    auto url = asset_urls({ path }).at(0);
    const auto size = static_cast<std::size_t>(fs::file_size(path));
    // Keeps the fixed range 100-199 and the last ten bytes well inside the file and apart from
    // each other, so the cases below stay different from one another.
    ASSERT_GT(size, 1000u);
    const auto total = std::to_string(size);
    // This client sends its requests from the test itself, so the page's policy has no say and the
    // server's own status, headers and body can be checked.
    HttpClient http(30);

    auto whole = http.request("GET", url);
    EXPECT_EQ(whole.status, 200u);
    EXPECT_TRUE(same_bytes(whole.body, read_range(path, 0, size)));
    EXPECT_EQ(whole.header("Content-Type"), "audio/mpeg");
    EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole.header("Access-Control-Allow-Origin"), "app://localhost");

    // `first` and `count` say which bytes of the file the body must equal. Both ends of an HTTP
    // range are inclusive, so "100-199" is 100 bytes and "0-0" is one.
    struct Case {
        std::string range;
        unsigned status;
        std::string content_range;
        std::size_t first;
        std::size_t count;
    };
    const Case cases[] = {
        { "bytes=100-199", 206, "bytes 100-199/" + total, 100, 100 },
        { "bytes=0-0", 206, "bytes 0-0/" + total, 0, 1 },
        { "bytes=" + std::to_string(size - 10) + "-", 206,
            "bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + "/" + total, size - 10, 10 },
        { "bytes=-10", 206, "bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + "/" + total,
            size - 10, 10 },
        { "bytes=" + total + "-", 416, "bytes */" + total, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto answer = http.request("GET", url, { { "Range", c.range } });
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.header("Content-Range"), c.content_range);
        EXPECT_TRUE(same_bytes(answer.body, read_range(path, c.first, c.count)));
    }
}

// ---- the asset server's scope ----

// Files inside and around the private music folder of this run's data folder. The resource folder beside the
// program is not touched: the sibling-folder and link cases are made on the data side.
class AssetScope : public RunningHost {
protected:
    // Hides the base fixture's set-up, so it has to start the program itself; the files are made
    // first, so they are in place before the program runs. An exception is passed to the shared
    // host as the reason of the failure and the program is not started.
    static void SetUpTestSuite()
    {
        try {
            make_files();
        } catch (const std::exception& error) {
            shared_host.fail(std::string("cannot make the scope fixtures: ") + error.what());
            return;
        }
        shared_host.start();
    }

    // Directory order is not specified, so this may be any house track; callers may rely on it
    // being an .mp3 in the resource folder and on nothing more.
    static std::string house_copy_source()
    {
        for (const auto& entry : fs::directory_iterator(sandbox().resource_music())) {
            if (entry.path().extension() == ".mp3")
                return entry.path().string();
        }
        throw std::runtime_error("no house audio beside the program");
    }

    static void make_files()
    {
        const auto& box = sandbox();
        auto source = house_copy_source();
        auto data = box.data_home + "/com.tarvine.kelvoplay";
        fs::create_directories(data + "/music");
        fs::create_directories(data + "/music2");
        fs::create_directories(box.root + "/outside");
        fs::copy_file(source, data + "/music/ok.mp3", fs::copy_options::overwrite_existing);
        fs::copy_file(source, data + "/music2/x.mp3", fs::copy_options::overwrite_existing);
        fs::copy_file(source, box.root + "/outside/secret.mp3", fs::copy_options::overwrite_existing);
        for (auto [link, target] : { std::pair { "/music/out-link.mp3", box.root + "/outside/secret.mp3" },
                 std::pair { "/music/in-link.mp3", data + "/music/ok.mp3" } }) {
            // A link left from before would make `create_symlink` throw. `remove` deletes the link
            // itself and not the file it points to, and does nothing when there is none.
            fs::remove(data + link);
            fs::create_symlink(target, data + link);
        }
    }
};

TEST_F(AssetScope, ServesOnlyFilesInsideTheMusicFolders)
{
    const auto& box = sandbox();
    auto data = box.data_home + "/com.tarvine.kelvoplay";
    auto house = house_copy_source();
    // `refused` accepts several statuses because more than one layer may turn a path down, while
    // `not_found` demands exactly 404: an allowed path without a file must not look like a
    // forbidden one.
    enum class Answer { served, refused, not_found };
    struct Case {
        const char* name;
        std::string path;
        Answer answer;
    };
    // The sibling case guards against comparing paths as plain text: ".../music2/x.mp3" begins
    // with ".../music". The climb through ".." even begins with ".../music/", so it is only caught
    // once the path is resolved. The two links show that the place a link leads to decides, not
    // the place it lies in.
    const std::vector<Case> cases {
        { "a file in the private music folder", data + "/music/ok.mp3", Answer::served },
        { "a house file beside the program", house, Answer::served },
        { "a link inside the folder to a file inside it", data + "/music/in-link.mp3", Answer::served },
        { "a file under the home folder", box.root + "/outside/secret.mp3", Answer::refused },
        { "a system file", "/etc/hostname", Answer::refused },
        { "a sibling folder with the same prefix", data + "/music2/x.mp3", Answer::refused },
        { "a climb out of the private music folder", data + "/music/../music2/x.mp3", Answer::refused },
        { "a climb out of the resource music folder",
            box.resource_music() + "/../" + fs::path(box.program).filename().string(), Answer::refused },
        { "a link inside the folder to a file outside", data + "/music/out-link.mp3", Answer::refused },
        { "the music folder itself", data + "/music", Answer::refused },
        { "a relative path", "music/ok.mp3", Answer::refused },
        { "a missing file inside the folder", data + "/music/missing.mp3", Answer::not_found },
    };
    std::vector<std::string> paths;
    for (const auto& c : cases)
        paths.push_back(c.path);
    // All paths are converted in one call, and the loop relies on the order being kept: `urls[i]`
    // belongs to `cases[i]`.
    auto urls = asset_urls(paths);
    HttpClient http(30);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(c.name) + ": " + c.path);
        // Each path is tried in two ways, by a plain request and by an audio element in the page,
        // so the server's answer and what the page can do with it are both checked.
        auto answer = http.request("GET", urls[i]);
        auto audio = host().page(audio_probe, Json::array({ c.path }));
        switch (c.answer) {
        case Answer::served:
            EXPECT_EQ(answer.status, 200u);
            // `file_size` follows links, so for the link inside the folder this is the size of the
            // track it leads to.
            EXPECT_EQ(answer.body.size(), fs::file_size(c.path));
            EXPECT_EQ(audio["outcome"], "playing") << audio.dump();
            break;
        case Answer::refused:
            // libsoup itself answers 400 to an escaped dot segment; the asset rules answer 403 or 404.
            EXPECT_TRUE(answer.status == 400 || answer.status == 403 || answer.status == 404) << answer.status;
            EXPECT_TRUE(answer.body.empty());
            EXPECT_EQ(audio["outcome"], "error") << audio.dump();
            break;
        case Answer::not_found:
            EXPECT_EQ(answer.status, 404u);
            EXPECT_EQ(audio["outcome"], "error") << audio.dump();
            break;
        }
    }
}

// Only requests that carry this run's secret, name the server by its own address and read are answered.
TEST_F(AssetScope, RefusesRequestsThatAreNotTheServersOwn)
{
    auto url = asset_urls({ sandbox().data_music() + "/ok.mp3" }).at(0);
    auto origin = origin_of(url);
    auto rest = url.substr(origin.size() + 1); // "<secret>/<encoded path>"
    auto slash = rest.find('/');
    ASSERT_NE(slash, std::string::npos) << url;
    auto secret = rest.substr(0, slash);
    auto encoded = rest.substr(slash + 1);
    auto other_secret = secret;
    // Changes the first character only, so the wrong secret keeps the length of the right one and
    // a check of the length or form alone would not refuse it.
    other_secret[0] = other_secret[0] == '0' ? '1' : '0';
    // Searches from the end because the scheme has a colon too.
    auto port = origin.substr(origin.rfind(':') + 1);

    struct Case {
        const char* name;
        std::string method;
        std::string url;
        HttpHeaders headers;
        unsigned status;
    };
    // The first case is the control: it succeeds, and each later case departs from it in one
    // respect, so a refusal can be put down to that respect. The host name case still connects to
    // the same address; only the Host header differs.
    const Case cases[] = {
        { "the request as the page makes it", "GET", url, {}, 200 },
        { "another secret", "GET", origin + "/" + other_secret + "/" + encoded, {}, 403 },
        { "no secret", "GET", origin + "/" + encoded, {}, 403 },
        { "the server named by another host name", "GET", url, { { "Host", "localhost:" + port } }, 403 },
        { "a write", "POST", url, {}, 405 },
    };
    HttpClient http(30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = http.request(c.method, c.url, c.headers);
        EXPECT_EQ(answer.status, c.status);
        if (c.status != 200) {
            EXPECT_TRUE(answer.body.empty());
        }
    }
}

// ---- navigation ----

class Navigation : public RunningHost { };

namespace {

// Starts a navigation away from the page and watches for a while: the page must stay, and the refused load must
// not reach the address it named. `trigger` runs with the target URL as `args[0]`.
struct NavigationOutcome {
    Json page;
    std::string driver_url;
    // Connections are counted apart from requests because a browser may open a connection and send
    // nothing on it.
    int connections;
    int requests;
};

NavigationOutcome try_to_leave(Host& host, const std::string& trigger)
{
    // Each call has a listener of its own, so its counters hold only what this attempt caused. It
    // has to outlive the one-second watch below, and the counters are read after that watch.
    LoopbackListener listener;
    auto target = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
    // A property of `window` is lost when the document is replaced. The marker therefore also
    // reveals a reload that ends at the same address, which `href` alone would not show.
    auto marker = "kept-" + std::to_string(listener.port());
    // The navigation starts after this script has answered, so the driver is not left waiting on it.
    host.page(
        "window.__e2eMarker = args[1]; setTimeout(() => { " + trigger + " }, 0);", Json::array({ target, marker }));
    // A refused load leaves no trace to wait for: watch the page for a while instead.
    auto page = host.page(R"js(
await sleep(1000);
return { markerKept: window.__e2eMarker === args[0], href: location.href };
)js",
        Json::array({ marker }));
    return NavigationOutcome { page, host.session().url(), listener.connections(), listener.requests() };
}

// A named constant because the test below recognises the link case by comparing pointers; a second
// literal with the same text might not compare equal.
const char* const link_click
    = "const a = document.createElement('a'); a.href = args[0]; document.body.appendChild(a); a.click();";

} // namespace

// No way of leaving the page takes it off the app origin, and the refused load never reaches the network.
TEST_F(Navigation, MainFrameStaysOnTheAppOrigin)
{
    struct Case {
        const char* name;
        const char* trigger;
    };
    const Case cases[] = {
        { "location.href", "location.href = args[0];" },
        { "location.replace", "location.replace(args[0]);" },
        { "a form",
            "const f = document.createElement('form'); f.method = 'get'; f.action = args[0]; "
            "document.body.appendChild(f); f.submit();" },
        { "window.open", "window.open(args[0]);" },
        { "a link", link_click },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = try_to_leave(host(), c.trigger);
        EXPECT_EQ(outcome.page["markerKept"], true) << "the page was replaced";
        EXPECT_EQ(outcome.page["href"], app_page_url);
        EXPECT_EQ(outcome.driver_url, app_page_url);
        EXPECT_EQ(outcome.requests, 0) << "the refused load sent its request";
        // The link case is left out here, since WebKit may connect to a clicked link's address in
        // advance. That it sends no request is still checked above for each case.
        if (c.trigger != link_click) {
            EXPECT_EQ(outcome.connections, 0) << "the refused load connected to its address";
        }
    }
}

// WebKit opens a connection to a clicked link's address in advance, before the policy decision refuses the load;
// nothing is sent on it, but the address is contacted (and a host name looked up). Enable once the program stops it.
TEST_F(Navigation, DISABLED_RefusedLinkOpensNoConnection)
{
    // The DISABLED_ prefix keeps the test compiled but out of a normal run; googletest runs it
    // when asked to include disabled tests.
    auto outcome = try_to_leave(host(), link_click);
    EXPECT_EQ(outcome.page["markerKept"], true);
    EXPECT_EQ(outcome.connections, 0);
}

TEST_F(Navigation, FrameGetsNoDocumentFromAnotherOrigin)
{
    LoopbackListener listener;
    auto foreign = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
    struct Case {
        std::string src;
        bool loads;
    };
    // The page's own origin is the control: the same frame check sees a load when there is one.
    const Case cases[] = { { "app://localhost/?frame", true }, { foreign, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        // A new frame starts on about:blank, which the page may read, while reading the address of
        // a foreign document throws. The catch blocks turn that into a text, so a foreign document
        // that did load ends the wait early and then fails the comparison with "about:blank".
        auto frame = host().page(R"js(
const frame = document.createElement('iframe');
frame.src = args[0];
document.body.appendChild(frame);
const loaded = await waitFor(() => {
    try {
        return frame.contentWindow.location.href === args[0];
    } catch (error) {
        return 'cross-origin document';
    }
}, args[1]);
let href;
try {
    href = frame.contentWindow.location.href;
} catch (error) {
    href = 'cross-origin document';
}
frame.remove();
return { loaded, href };
)js",
            // A frame that loads is seen as soon as it has; one that must not load is watched for a while.
            Json::array({ c.src, c.loads ? 10000 : 1500 }));
        if (c.loads) {
            EXPECT_EQ(frame["loaded"], true);
            EXPECT_EQ(frame["href"], c.src);
        } else {
            EXPECT_EQ(frame["href"], "about:blank");
        }
    }
    EXPECT_EQ(listener.connections(), 0) << "the refused frame load connected to its address";
    EXPECT_EQ(host().session().url(), app_page_url);
}

// ---- storage across a restart ----

TEST(Storage, SurvivesARestart)
{
    // The time makes the token new in each run, so a value left by an earlier run cannot pass for
    // one that survived this restart.
    const std::string token = "probe-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    {
        // The block ends the first program's life before the second is made, so the second can
        // find the token only in what was written to storage.
        Host first;
        first.wait_until_mounted();
        // The script waits for the transaction's `oncomplete` and not for the success of `put`,
        // which comes before the commit. Closing the program earlier could lose the record.
        auto written = first.page(R"js(
localStorage.setItem('kelvo-e2e-probe', args[0]);
const db = await new Promise((resolve, reject) => {
    const request = indexedDB.open('kelvo-e2e-probe', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('records', { keyPath: 'id' });
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
});
await new Promise((resolve, reject) => {
    const transaction = db.transaction('records', 'readwrite');
    transaction.objectStore('records').put({ id: 'probe', token: args[0] });
    transaction.oncomplete = resolve;
    transaction.onerror = () => reject(transaction.error);
});
db.close();
return localStorage.getItem('kelvo-e2e-probe');
)js",
            Json::array({ token }));
        ASSERT_EQ(written, token);
        first.close();
    }

    Host second;
    second.wait_until_mounted();
    // The store is created here again if the database is new. Lost data then shows as a null token
    // in the checks below, where otherwise opening a transaction on a missing store would throw.
    auto read = second.page(R"js(
const db = await new Promise((resolve, reject) => {
    const request = indexedDB.open('kelvo-e2e-probe', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('records', { keyPath: 'id' });
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
});
const record = await new Promise((resolve, reject) => {
    const request = db.transaction('records').objectStore('records').get('probe');
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
});
db.close();
return { local: localStorage.getItem('kelvo-e2e-probe'), indexed: record ? record.token : null };
)js");
    EXPECT_EQ(read["local"], token);
    EXPECT_EQ(read["indexed"], token);
}

// ---- the user's own files: imported into the private music folder, then played from there ----

class LocalImport : public RunningHost { };

TEST_F(LocalImport, ImportedFolderComesBackAsRecordsThatPlay)
{
    // The import is given "picked", the folder above this one, so it has to search subfolders to
    // find the track, and the track's own folder supplies the expected album.
    auto folder = sandbox().root + "/picked/Album X";
    fs::create_directories(folder);
    // Without an overwrite option `copy_file` throws when the target exists, so this test needs a
    // sandbox in which it has not run yet.
    fs::copy_file(first_house_file(catalogue()), folder + "/My Song 320.mp3");
    write_file(folder + "/notes.txt", "not audio");

    // The listener is registered before the import starts so that early progress is not missed,
    // and the short sleep lets reports arrive that were still on their way when the answer came.
    // `finally` removes the listener even when the import is refused, since the page is shared
    // with later tests.
    auto answer = host().page(R"js(
const progress = [];
const stop = window.__KELVO__.listen('import-progress', (payload) => progress.push(payload));
try {
    const tracks = await window.__KELVO__.invoke('import_tracks', { paths: [args[0]], progressId: 'e2e-1' });
    await sleep(200);
    // Member order as the page sees it; the answer's own objects travel back to the test unordered.
    return { tracks, members: tracks.map((track) => Object.keys(track)), progress };
} finally {
    stop();
}
)js",
        Json::array({ sandbox().root + "/picked" }));
    ASSERT_TRUE(answer["tracks"].is_array()) << answer.dump();
    ASSERT_EQ(answer["tracks"].size(), 1u) << answer.dump();
    const auto& track = answer["tracks"][0];
    // The parentheses around the vector keep the commas of its list from being read as separate
    // macro arguments.
    EXPECT_EQ(answer["members"][0].get<std::vector<std::string>>(),
        (std::vector<std::string> { "id", "title", "artist", "file", "path", "album" }));
    auto id = track["id"].get<std::string>();
    EXPECT_TRUE(std::regex_match(id, std::regex("local-[0-9a-f]{16}"))) << id;
    // The trailing "320" of the file name is dropped from the title but stays in `file` and in the
    // stored name, which is the id, a hyphen and the original name.
    EXPECT_EQ(track["title"], "My Song");
    EXPECT_EQ(track["artist"], "Локальная музыка");
    EXPECT_EQ(track["file"], "My Song 320.mp3");
    EXPECT_EQ(track["album"], "Album X");
    EXPECT_EQ(track["path"], sandbox().data_music() + "/" + id + "-My Song 320.mp3");
    EXPECT_TRUE(same_bytes(read_file(track["path"].get<std::string>()), read_file(folder + "/My Song 320.mp3")));

    // The page heard how far the copy got.
    ASSERT_TRUE(answer["progress"].is_array() && !answer["progress"].empty()) << answer.dump();
    const auto& last = answer["progress"].back();
    EXPECT_EQ(last["progressId"], "e2e-1");
    EXPECT_EQ(last["done"], 1);
    // The total is 1 although the folder holds two files: the text file is not counted.
    EXPECT_EQ(last["total"], 1);

    auto played = host().page(audio_probe, Json::array({ track["path"] }));
    EXPECT_EQ(played["outcome"], "playing") << played.dump();

    // Importing the same file again answers the same record and copies nothing.
    auto again = host().page("return await window.__KELVO__.invoke('import_tracks', { paths: [args[0]] });",
        Json::array({ folder + "/My Song 320.mp3" }));
    ASSERT_TRUE(again.is_array() && again.size() == 1u) << again.dump();
    // Compares the whole record, album and stored path included, although this time the file
    // itself was named and not a folder above it.
    EXPECT_EQ(again[0], track);
}

// ---- exit statuses of the program started directly ----

class ProgramExit : public ::testing::Test {
protected:
    // Each test passes its own log name, so it reads only the output of the program it started.
    static Launch program_launch(const char* log_name)
    {
        auto log = sandbox().root + "/" + log_name;
        return Launch {
            .argv = { sandbox().program },
            .unset_environment = {},
            .set_environment = {},
            .stdout_path = log + ".out",
            .stderr_path = log + ".err",
        };
    }
};

TEST_F(ProgramExit, WithoutADisplayIs101)
{
    auto launch = program_launch("no-display");
    // Both variables are removed, because either one alone could still lead the program to a
    // display.
    launch.unset_environment = { "DISPLAY", "WAYLAND_DISPLAY" };
    auto program = ChildProcess::start(launch);
    auto status = program.wait(20s);
    ASSERT_TRUE(status) << "the program kept running without a display";
    EXPECT_TRUE(status->exited) << status->describe();
    EXPECT_EQ(status->code, 101);
    // Read only after the program has ended, when nothing more will be added to the file.
    auto diagnostic = read_file(launch.stderr_path);
    EXPECT_TRUE(diagnostic.starts_with("error while building KELVO PLAY: ")) << diagnostic;
}

// A close request from the window manager (Alt+F4 in openbox) ends the program normally.
TEST_F(ProgramExit, ClosingTheWindowIs0)
{
    if (!std::getenv("KELVO_E2E_WINDOW_MANAGER"))
        GTEST_SKIP() << "needs the window manager that run-host-tests.sh starts";
    auto launch = program_launch("close");
    auto program = ChildProcess::start(launch);

    std::string window;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        // With `--all` a window must match both the process and the name; xdotool otherwise
        // accepts a match on either, which could pick a window of another process.
        std::istringstream found(xdotool(
            { "search", "--all", "--onlyvisible", "--pid", std::to_string(program.pid()), "--name", "^KELVO PLAY" }));
        if (found >> window)
            break;
        // A limit of zero only asks whether the program has ended. A crash at start is thus
        // reported at once and not after the full 20 seconds.
        ASSERT_FALSE(program.wait(0ms)) << "the program ended before its window showed";
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(window.empty()) << "no window of the program appeared";

    auto name = run_command({ "xprop", "-id", window, "_NET_WM_NAME" }, 10s);
    ASSERT_TRUE(name);
    // xprop prints the value in quotes, so including both quotes demands the entire title and not
    // just a part of it.
    EXPECT_NE(name->out.find(std::string("\"") + std::string(window_title) + "\""), std::string::npos) << name->out;
    auto geometry = xdotool({ "getwindowgeometry", "--shell", window });
    // The line end is part of the search, so a width of 9000 would not pass for 900.
    EXPECT_NE(geometry.find("WIDTH=900\n"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("HEIGHT=620\n"), std::string::npos) << geometry;

    // Collected while the program still runs: once it has ended, any child left over gets a new
    // parent and could no longer be found through this pid.
    auto web_processes = child_processes(program.pid());
    EXPECT_FALSE(web_processes.empty()) << "the program started no web process";

    // Real key events through the X server, so the window manager's own Alt+F4 binding sees them.
    xdotool({ "windowactivate", "--sync", window });
    // Releases any modifier that is held at the moment, so the window manager sees plain Alt+F4.
    xdotool({ "key", "--clearmodifiers", "alt+F4" });
    auto status = program.wait(15s);
    ASSERT_TRUE(status) << "the program kept running after the close request";
    EXPECT_TRUE(status->exited) << status->describe();
    EXPECT_EQ(status->code, 0);

    // The program's web processes go with it.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // All web processes share one deadline, so the loop waits ten seconds at most in total. Once
    // it has passed, each remaining process is checked once without waiting.
    for (pid_t pid : web_processes) {
        while (process_running(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(process_running(pid)) << process_executable(pid) << " outlived the program";
    }
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::string program;
    // Googletest has already taken its own options out of `argv`. The program may be given as an
    // option or as a bare path, and the last one given counts; other arguments that start with a
    // dash are ignored.
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument.starts_with("--kelvo-play="))
            program = argument.substr(std::string_view("--kelvo-play=").size());
        else if (!argument.starts_with("-"))
            program = argument;
    }
    // The environment variable counts only when the command line named no program.
    if (const char* from_environment = std::getenv("KELVO_PLAY"); program.empty() && from_environment)
        program = from_environment;
    if (program.empty()) {
        std::fprintf(stderr, "usage: %s [gtest options] <path to kelvo-play>   (or KELVO_PLAY=<path>)\n", argv[0]);
        return 2;
    }
    try {
        // Has to come before the tests run, since the fixtures and tests take their paths from the
        // sandbox. Status 2 marks a run that could not begin, apart from the 1 that googletest
        // returns for failed tests.
        init_sandbox(program);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
    // The result is kept until the driver has been stopped, so the driver is stopped after failed
    // tests too.
    int status = RUN_ALL_TESTS();
    stop_driver();
    return status;
}
