/*
 * Follows a player report from the page's JSON to the properties other programs see, and their
 * calls back to requests for the page. player_report_from_json accepts or refuses a report,
 * media_properties and position_now_us turn it into values for the bus, and page_request weighs a
 * call against the report before it names an action. DesktopControls ties these together: it keeps
 * the latest report, moves the position on with a clock it is given, and holds requests until the
 * first report. As the clock is passed in, the tests never sleep.
 */
#include "desktop/desktop_controls.hpp"
#include "desktop/media_controls.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "support/temp_folder.hpp"

#include <cmath>
#include <fstream>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <limits>
#include <set>

using namespace kelvo;
using namespace kelvo::desktop;
using namespace std::chrono_literals;

namespace media_controls_test {

// A report as the page sends it; `changes` is laid over it member by member.
Json report_json(const Json& changes = Json::object())
{
    // 12.25, 200.5 and 0.75 are exact in binary, so the tests can compare seconds, microseconds
    // and volume for equality without a tolerance.
    Json report = Json::parse(R"({
        "status": "Playing",
        "track": {"id": "local-59221e21fb9b74a4", "title": "Первая", "artist": "Tarvine", "album": "Демо",
                  "duration": 200.5, "path": "/home/u/.local/share/com.tarvine.kelvoplay/music/Первая 320.mp3"},
        "position": 12.25, "seeked": false, "repeat": 0, "shuffle": false, "volume": 0.75,
        "canPlay": true, "canGoNext": true, "canGoPrevious": true
    })");
    // Replaces whole top-level members. A changed track is not merged with the one above: it loses
    // the path and every other field that the change does not give again.
    for (const auto& [key, value] : changes.items())
        report[key] = value;
    return report;
}

PlayerReport report_of(const Json& changes = Json::object())
{
    auto report = player_report_from_json(report_json(changes));
    // Throws because the ASSERT macros return without a value and so cannot be used in a function
    // that returns a report. A bad report here is a mistake in the test's own data.
    if (!report)
        throw std::runtime_error(report.error());
    return std::move(report).value();
}

// The media player the shell would publish, keeping what it was told.
class RecordingPlayer final : public platform::MediaPlayer {
public:
    // Refers to lists owned by the test, because the player itself is given away in a unique_ptr.
    // The test reads the lists afterwards, and they must exist for as long as the player is told
    // anything.
    explicit RecordingPlayer(std::vector<platform::MediaPlayerProperties>& updates, std::vector<std::int64_t>& seeks)
        : m_updates(updates)
        , m_seeks(seeks)
    {
    }
    void update(const platform::MediaPlayerProperties& properties) override { m_updates.push_back(properties); }
    void seeked(std::int64_t position_us) override { m_seeks.push_back(position_us); }

private:
    std::vector<platform::MediaPlayerProperties>& m_updates;
    std::vector<std::int64_t>& m_seeks;
};

} // namespace media_controls_test

using namespace media_controls_test;

// A report the page sends wrong is refused whole, naming the member; nothing of it reaches the bus.
TEST(PlayerReport, RefusesMalformedReports)
{
    struct Case {
        // Laid over a valid report, so the member named here is the one thing wrong.
        Json changes;
        const char* error;
    };
    // The inner braces are a key and its value; the JSON library reads a list of such pairs as an
    // object. A wrong type is answered with the type that was found, a wrong value with the value:
    // volume "0.5" is a string and fails on its type, volume 1.5 is a number and fails on its
    // range. For repeat, 1.5 and -1 are value errors like 3. An empty track id is refused, as no
    // object path can be made from it.
    const Case cases[] = {
        { { { "status", "playing" } },
            "invalid value for `status`: \"playing\", expected \"Playing\", \"Paused\" or "
            "\"Stopped\"" },
        { { { "status", 1 } }, "invalid type for `status`: expected a string, found number" },
        { { { "repeat", 3 } }, "invalid value for `repeat`: 3, expected 0, 1 or 2" },
        { { { "repeat", 1.5 } }, "invalid value for `repeat`: 1.5, expected 0, 1 or 2" },
        { { { "repeat", -1 } }, "invalid value for `repeat`: -1, expected 0, 1 or 2" },
        { { { "volume", 1.5 } }, "invalid value for `volume`: 1.5, expected a number from 0 to 1" },
        { { { "volume", "0.5" } }, "invalid type for `volume`: expected a number, found string" },
        { { { "position", -1 } }, "invalid value for `position`: -1, expected a non-negative number of seconds" },
        { { { "shuffle", 1 } }, "invalid type for `shuffle`: expected a boolean, found number" },
        { { { "canGoNext", nullptr } }, "invalid type for `canGoNext`: expected a boolean, found null" },
        { { { "track", "local-1" } }, "invalid type for `track`: expected a track object or null, found string" },
        { { { "track", { { "id", "" }, { "title", "" }, { "artist", "" }, { "album", "" }, { "duration", 0 } } } },
            "invalid value for `id`: \"\", expected a track id" },
        { { { "track", { { "id", "x" }, { "title", "" }, { "artist", "" }, { "album", "" } } } },
            "missing field `duration`" },
        { { { "track", { { "id", "x" }, { "title", "" }, { "artist", "" }, { "album", "" }, { "duration", -2 } } } },
            "invalid value for `duration`: -2, expected a non-negative number of seconds" },
        { { { "track",
              { { "id", "x" }, { "title", "" }, { "artist", "" }, { "album", "" }, { "duration", 1 },
                  { "path", 7 } } } },
            "invalid type for `path`: expected a string, found number" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.changes.dump());
        auto report = player_report_from_json(report_json(c.changes));
        ASSERT_FALSE(report.ok());
        EXPECT_EQ(report.error(), c.error);
    }
    // Each key is taken out of a complete report, so it is the one missing. For track, missing and
    // null differ: leaving it out is an error, while null is accepted below as no track.
    for (const char* key : { "status", "track", "position", "seeked", "repeat", "shuffle", "volume", "canPlay" }) {
        SCOPED_TRACE(key);
        auto incomplete = report_json();
        incomplete.erase(key);
        auto report = player_report_from_json(incomplete);
        ASSERT_FALSE(report.ok());
        EXPECT_EQ(report.error(), std::string("missing field `") + key + "`");
    }
    // The outer type is checked before the fields; otherwise an array would be reported as lacking
    // its first field.
    EXPECT_EQ(
        player_report_from_json(Json::array()).error(), "invalid type: expected a player report object, found array");

    auto without_track = player_report_from_json(report_json({ { "track", nullptr }, { "status", "Stopped" } }));
    ASSERT_TRUE(without_track.ok()) << without_track.error();
    EXPECT_FALSE(without_track->track.has_value());
}

TEST(PlayerReport, LoopStatusesAreTheRepeatModes)
{
    // One table serves both directions, so number and name cannot drift apart. The page speaks in
    // numbers from 0 to 2, the bus in words.
    const std::pair<int, std::string_view> modes[] = { { 0, "None" }, { 1, "Track" }, { 2, "Playlist" } };
    for (const auto& [mode, status] : modes) {
        EXPECT_EQ(loop_status(mode), status);
        EXPECT_EQ(repeat_mode(status), mode);
    }
    // The match is exact in letter case and length. An unknown word gives no value, and
    // page_request below refuses a call that carries one.
    for (std::string_view other : { "none", "track", "Tracks", "", "List", "Playlist " })
        EXPECT_FALSE(repeat_mode(other).has_value()) << other;
}

// Every id becomes a valid object path, and different ids never share one.
TEST(PlayerReport, TrackIdsBecomeDistinctObjectPaths)
{
    // Letters and digits of these ids stay; other bytes become an underscore and two hex digits,
    // so the hyphen gives _2d. The underscore is escaped too, as _5f: without that, a.b and a_2eb
    // would both end as a_2eb. Text outside ASCII is escaped byte by byte in UTF-8, so the first
    // letter of the fifth id gives _d1_82. The empty id has no path at all.
    const std::pair<const char*, const char*> cases[] = {
        { "local-59221e21fb9b74a4", "/com/tarvine/kelvoplay/track/local_2d59221e21fb9b74a4" },
        { "house_01", "/com/tarvine/kelvoplay/track/house_5f01" },
        { "a.b", "/com/tarvine/kelvoplay/track/a_2eb" },
        { "a_2eb", "/com/tarvine/kelvoplay/track/a_5f2eb" },
        { "трек/1", "/com/tarvine/kelvoplay/track/_d1_82_d1_80_d0_b5_d0_ba_2f1" },
        { "", "" },
    };
    std::set<std::string> paths;
    for (const auto& [id, path] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(track_object_path(id), path);
        // The empty id is left out, because its empty result means no track and is not a valid
        // object path.
        if (*id) {
            EXPECT_TRUE(g_variant_is_object_path(path));
            paths.insert(path);
        }
    }
    // A set drops duplicates, so a smaller count means that two ids got the same path. One is
    // taken off for the empty id.
    EXPECT_EQ(paths.size(), std::size(cases) - 1);
}

TEST(PlayerReport, FileUrisReadBackAsThePath)
{
    // These paths hold characters that mean something in a URI. An unescaped # would cut /tmp/100%
    // #1?.flac off at a fragment, and a bare % would be read as the start of an escape.
    for (const char* path :
        { "/home/u/Music/a.mp3", "/home/u/Музыка/Первая 320.mp3", "/tmp/100% #1?.flac", "/x/a+b&c=d;e,f'g(h).ogg" }) {
        SCOPED_TRACE(path);
        auto uri = file_uri(path);
        // Read back with GLib's own decoder, which tests the meaning of the URI and not one
        // spelling of its escapes. The pointer type owns the string that GLib allocates.
        platform::GCharPtr back(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
        ASSERT_TRUE(back) << uri;
        EXPECT_EQ(std::string(back.get()), path);
        // Reading back does not prove that the URI is well formed, so that is checked separately.
        EXPECT_TRUE(g_uri_is_valid(uri.c_str(), G_URI_FLAGS_NONE, nullptr)) << uri;
    }
}

TEST(PlayerReport, PropertiesShowTheReport)
{
    auto properties = media_properties(report_of());
    EXPECT_EQ(properties.playback_status, "Playing");
    EXPECT_EQ(properties.loop_status, "None");
    EXPECT_EQ(properties.volume, 0.75);
    EXPECT_EQ(properties.metadata.track_path, "/com/tarvine/kelvoplay/track/local_2d59221e21fb9b74a4");
    EXPECT_EQ(properties.metadata.title, "Первая");
    // The bus wants a list of artists, the page sends one text.
    EXPECT_EQ(properties.metadata.artists, std::vector<std::string> { "Tarvine" });
    EXPECT_EQ(properties.metadata.album, "Демо");
    // 200.5 seconds times 1,000,000.
    EXPECT_EQ(properties.metadata.length_us, 200'500'000);
    // The path became a file URI: the blank is %20, and each Cyrillic letter is two escaped bytes,
    // as %D0%9F for the first one.
    EXPECT_EQ(properties.metadata.url,
        "file:///home/u/.local/share/com.tarvine.kelvoplay/music/%D0%9F%D0%B5%D1%80%D0%B2%D0%B0%D1%8F%20320.mp3");
    EXPECT_TRUE(properties.can_seek && properties.can_pause && properties.can_play);

    // A service track shows its address; an object URL of the page's cache is no address for anyone else.
    auto remote = media_properties(report_of({ { "repeat", 2 }, { "shuffle", true }, { "status", "Paused" },
        { "track",
            { { "id", "s1" }, { "title", "T" }, { "artist", "" }, { "album", "" }, { "duration", 0 },
                { "url", "https://music.example/audio/s1" } } } }));
    EXPECT_EQ(remote.playback_status, "Paused");
    EXPECT_EQ(remote.loop_status, "Playlist");
    EXPECT_TRUE(remote.shuffle);
    // An empty artist gives an empty list, not a list with one empty name.
    EXPECT_TRUE(remote.metadata.artists.empty());
    EXPECT_EQ(remote.metadata.length_us, 0);
    EXPECT_EQ(remote.metadata.url, "https://music.example/audio/s1");
    EXPECT_FALSE(remote.can_seek) << "no length, no seeking";
    auto cached = media_properties(report_of({ { "track",
        { { "id", "s1" }, { "title", "T" }, { "artist", "" }, { "album", "" }, { "duration", 3 },
            { "url", "blob:app://localhost/0b1c" } } } }));
    EXPECT_EQ(cached.metadata.url, "");

    // Without a track the player is stopped, whatever the page says, and nothing can pause or seek.
    auto empty = media_properties(report_of({ { "track", nullptr }, { "canGoNext", false } }));
    // The changes leave the status at Playing, so Stopped can come just from the missing track.
    EXPECT_EQ(empty.playback_status, "Stopped");
    EXPECT_EQ(empty.metadata.track_path, "");
    EXPECT_FALSE(empty.can_pause || empty.can_seek || empty.can_go_next);
}

TEST(PlayerReport, PositionMovesOnOnlyWhilePlaying)
{
    EXPECT_EQ(position_now_us(report_of(), 0s), 12'250'000);
    // 12.25 reported plus 1.5 elapsed is 13.75 seconds.
    EXPECT_EQ(position_now_us(report_of(), 1500ms), 13'750'000);
    // Paused, the five seconds do not count and the reported position stands.
    EXPECT_EQ(position_now_us(report_of({ { "status", "Paused" } }), 5s), 12'250'000);
    // 12.25 plus 3600 seconds is far beyond the length, so the result is held at 200.5 seconds.
    EXPECT_EQ(position_now_us(report_of(), 1h), 200'500'000) << "never past the end";
    EXPECT_EQ(microseconds(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(microseconds(-3), 0);
    EXPECT_EQ(microseconds(std::numeric_limits<double>::infinity()), 0);
    // Infinity gives 0 like NaN, but 1e300 is finite and is capped instead. The cap lies just
    // below the signed 64-bit limit of 9'223'372'036'854'775'807; converting a larger double to
    // that type would be undefined.
    EXPECT_EQ(microseconds(1e300), 9'000'000'000'000'000'000) << "a length no file has stays in range";
}

// What each call of another program asks of the page, in the state the page last reported.
TEST(MediaCalls, BecomeRequestsOfThePage)
{
    using platform::MediaAction;
    const auto playing = report_of();
    // A player with nothing loaded that reports it can do nothing. Transport calls are then
    // ignored, but repeat is a setting of the player and still goes through, as the loop the list
    // row shows.
    const auto idle = report_of({ { "track", nullptr }, { "status", "Stopped" }, { "canPlay", false },
        { "canGoNext", false }, { "canGoPrevious", false } });
    // The path of the track in the playing report. A position is set for a named track, so a call
    // that names another one is ignored and cannot move the current one. The position is absolute:
    // 200'500'000 is the very end and is accepted, one microsecond more is ignored, and so is -1.
    const auto track_path = track_object_path("local-59221e21fb9b74a4");
    struct Case {
        const char* name;
        platform::MediaCall call;
        // A reference, so both reports above have to outlive the table.
        const PlayerReport& state;
        std::optional<std::string> request; // nullopt: ignored
    };
    // A seek is relative to the current 12.25 seconds: 5 more gives 17.25, and 60 back would be
    // -47.75 and is raised to 0. 500 on would be 512.25, past the 200.5 of the track, and becomes
    // next. The two extreme offsets test the addition itself: the largest 64-bit value plus
    // 12'250'000 does not fit, so the sum has to be bounded before or while it is formed.
    const Case cases[] = {
        { "play-pause", MediaAction::PlayPause, playing, R"({"action":"play-pause"})" },
        { "play", MediaAction::Play, playing, R"({"action":"play"})" },
        { "pause", MediaAction::Pause, playing, R"({"action":"pause"})" },
        { "stop", MediaAction::Stop, playing, R"({"action":"stop"})" },
        { "next", MediaAction::Next, playing, R"({"action":"next"})" },
        { "previous", MediaAction::Previous, playing, R"({"action":"previous"})" },
        { "nothing to play", MediaAction::Play, idle, std::nullopt },
        { "nothing to pause", MediaAction::PlayPause, idle, std::nullopt },
        { "no next", MediaAction::Next, idle, std::nullopt },
        { "no previous", MediaAction::Previous, idle, std::nullopt },
        { "seek on", platform::MediaSeek { 5'000'000 }, playing, R"({"action":"seek","position":17.25})" },
        { "seek back past the start", platform::MediaSeek { -60'000'000 }, playing,
            R"({"action":"seek","position":0.0})" },
        { "seek past the end", platform::MediaSeek { 500'000'000 }, playing, R"({"action":"next"})" },
        { "seek the farthest", platform::MediaSeek { std::numeric_limits<std::int64_t>::max() }, playing,
            R"({"action":"next"})" },
        { "seek the farthest back", platform::MediaSeek { std::numeric_limits<std::int64_t>::min() }, playing,
            R"({"action":"seek","position":0.0})" },
        { "seek without a track", platform::MediaSeek { 1'000'000 }, idle, std::nullopt },
        { "set position", platform::MediaSetPosition { track_path, 2'000'000 }, playing,
            R"({"action":"seek","position":2.0})" },
        { "set position at the end", platform::MediaSetPosition { track_path, 200'500'000 }, playing,
            R"({"action":"seek","position":200.5})" },
        { "set position of another track", platform::MediaSetPosition { track_object_path("local-1"), 2'000'000 },
            playing, std::nullopt },
        { "set position before the start", platform::MediaSetPosition { track_path, -1 }, playing, std::nullopt },
        { "set position past the end", platform::MediaSetPosition { track_path, 200'500'001 }, playing, std::nullopt },
        { "set position without a track", platform::MediaSetPosition { track_path, 0 }, idle, std::nullopt },
        { "loop a track", platform::MediaSetLoopStatus { "Track" }, playing, R"({"action":"repeat","repeat":1})" },
        { "loop the list", platform::MediaSetLoopStatus { "Playlist" }, idle, R"({"action":"repeat","repeat":2})" },
        { "no loop", platform::MediaSetLoopStatus { "None" }, playing, R"({"action":"repeat","repeat":0})" },
        { "shuffle", platform::MediaSetShuffle { true }, playing, R"({"action":"shuffle","shuffle":true})" },
        { "volume", platform::MediaSetVolume { 0.3 }, playing, R"({"action":"volume","volume":0.3})" },
        { "volume below 0", platform::MediaSetVolume { -0.5 }, playing, R"({"action":"volume","volume":0.0})" },
        { "volume above 1", platform::MediaSetVolume { 1.7 }, playing, R"({"action":"volume","volume":1.0})" },
        { "raise", MediaAction::Raise, playing, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero time has passed, so the position is the reported one: 12'250'000 for the playing
        // report.
        auto request = page_request(c.call, c.state, position_now_us(c.state, 0s));
        // There are three outcomes: an error, a success with a request, and a success without one.
        // An ignored call is the third, so its caller is not told of a failure.
        ASSERT_TRUE(request.ok()) << request.error();
        if (c.request) {
            ASSERT_TRUE(request->has_value());
            // Compared as text, so the form of the numbers counts too: a position of zero is
            // written 0.0. The first star opens the result, the second the optional inside it.
            EXPECT_EQ(dump_json(**request), *c.request);
        } else {
            // The message is built just when the check fails, and then the optional has a value,
            // so the double star never opens an empty one.
            EXPECT_FALSE(request->has_value()) << dump_json(**request);
        }
    }

    // Values no player has are refused, so the caller hears of it.
    const std::pair<platform::MediaCall, const char*> refused[] = {
        { platform::MediaSetLoopStatus { "Forever" },
            "unknown loop status \"Forever\", expected \"None\", \"Track\" or \"Playlist\"" },
        { platform::MediaSetVolume { std::nan("") }, "the volume is not a number" },
        { platform::MediaOpenUri { "https://example.com/a.mp3" }, "not a local file: https://example.com/a.mp3" },
    };
    // A volume of 1.7 was brought to 1.0 above, but NaN has no nearest bound, so it is an error.
    // Another program's loop status is refused rather than taken as None.
    for (const auto& [call, error] : refused) {
        SCOPED_TRACE(error);
        auto request = page_request(call, playing, 0);
        ASSERT_FALSE(request.ok());
        EXPECT_EQ(request.error(), error);
    }
}

TEST(MediaCalls, OpenUriTakesOnlyExistingLocalAudioFiles)
{
    kelvo::testing::TempFolder folder;
    // The upper-case ending, the blank, the Cyrillic letters and the # all have to survive the way
    // through the URI.
    const auto song = folder / "Моя песня #1.MP3";
    // Three bytes are enough to be accepted, so the content need not be playable.
    std::ofstream(song) << "ID3";
    std::ofstream(folder / "notes.txt") << "text";
    // A folder with an audio ending: its name passes, so what refuses it is the check that it is a
    // regular file.
    std::filesystem::create_directory(folder / "album.flac");

    auto opened = local_audio_file(file_uri(song));
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, song);
    auto request
        = page_request(platform::MediaOpenUri { "file://localhost" + file_uri(song).substr(7) }, PlayerReport {}, 0);
    ASSERT_TRUE(request.ok() && request->has_value());
    // A file opened over the bus is also to be played, hence true.
    EXPECT_EQ(**request, open_files_request({ song }, true));
    EXPECT_EQ(dump_json(open_files_request({ "/a.mp3", "/b" }, false)),
        R"({"action":"open","paths":["/a.mp3","/b"],"play":false})");

    struct Case {
        std::string uri;
        std::string error;
        ErrorKind kind;
    };
    // The first three are readable URIs that fail on the file, and their errors give the decoded
    // path. The others fail on the URI itself and quote it unchanged: a host other than localhost,
    // another scheme, a zero byte that would end a C string early, a broken escape, a query, and
    // no path at all.
    const Case cases[] = {
        { file_uri(folder / "missing.mp3"), "no such file: " + folder / "missing.mp3", ErrorKind::not_found },
        { file_uri(folder / "notes.txt"), "not an audio file the player takes: " + folder / "notes.txt",
            ErrorKind::other },
        { file_uri(folder / "album.flac"), "not a file: " + folder / "album.flac", ErrorKind::other },
        { "file://server/share/a.mp3", "not a local file: file://server/share/a.mp3", ErrorKind::other },
        { "http://localhost/a.mp3", "not a local file: http://localhost/a.mp3", ErrorKind::other },
        { "file:///a%00.mp3", "not a local file: file:///a%00.mp3", ErrorKind::other },
        { "file:///a%zz.mp3", "not a local file: file:///a%zz.mp3", ErrorKind::other },
        { "file:///a.mp3?x=1", "not a local file: file:///a.mp3?x=1", ErrorKind::other },
        { "file:", "not a local file: file:", ErrorKind::other },
        { "", "not a local file: ", ErrorKind::other },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto path = local_audio_file(c.uri);
        ASSERT_FALSE(path.ok());
        EXPECT_EQ(path.error(), c.error);
        // The kind sets a file that does not exist apart from the other refusals, so a caller need
        // not read the text.
        EXPECT_EQ(path.error_kind(), c.kind);
    }
}

// Requests wait until the page first reports (it listens from then on); the bus hears of every report, and of a
// jump of the position.
TEST(DesktopControls, HoldsRequestsUntilThePageListens)
{
    std::vector<Json> sent;
    auto now = std::chrono::steady_clock::time_point {};
    // Both functions refer to locals declared before this line. The test moves time on by changing
    // now, and the controls see it at their next look at the clock.
    DesktopControls controls([&sent](const Json& request) { sent.push_back(request); }, [&now] { return now; });
    std::vector<platform::MediaPlayerProperties> updates;
    std::vector<std::int64_t> seeks;
    controls.publish(std::make_unique<RecordingPlayer>(updates, seeks));
    // Publishing updates the player at once, before any report, so the bus does not show an empty
    // state. Without a track that state is Stopped.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].playback_status, "Stopped");

    controls.open_files({ "/music/a.mp3" }, true);
    // A held request counts as a success: the caller is not told that it is still waiting.
    ASSERT_TRUE(controls.call(platform::MediaSetVolume { 0.5 }).ok());
    // An empty list asks for nothing and must not be queued; the count of two below proves it.
    controls.open_files({}, true);
    EXPECT_TRUE(sent.empty());

    // The first report releases the held requests in the order they came, the files before the
    // volume.
    controls.report(report_of());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], open_files_request({ "/music/a.mp3" }, true));
    EXPECT_EQ(dump_json(sent[1]), R"({"action":"volume","volume":0.5})");
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1], media_properties(report_of()));
    // An ordinary report does not count as a jump, even though it is the first to give a position.
    EXPECT_TRUE(seeks.empty());

    now += 2s;
    // 12.25 reported plus 2 seconds on the clock.
    EXPECT_EQ(controls.position_us(), 14'250'000);
    ASSERT_TRUE(controls.call(platform::MediaSeek { -4'000'000 }).ok());
    // The seek starts from the moved position: 14.25 less 4 is 10.25. Counted from the reported
    // 12.25 it would be 8.25.
    EXPECT_EQ(dump_json(sent.back()), R"({"action":"seek","position":10.25})");
    auto refused = controls.call(platform::MediaSetLoopStatus { "loop" });
    EXPECT_FALSE(refused.ok());
    // Two released requests and the seek make three.
    EXPECT_EQ(sent.size(), 3u) << "a refused call sends nothing";

    // The page answers the seek with a report marked as seeked, and that mark is what makes the
    // controls announce the new position on the bus.
    controls.report(report_of({ { "position", 10.25 }, { "seeked", true } }));
    EXPECT_EQ(seeks, std::vector<std::int64_t> { 10'250'000 });
    controls.open_files({ "/music/b.mp3" }, false);
    EXPECT_EQ(sent.back(), open_files_request({ "/music/b.mp3" }, false)) << "sent at once now";
}
