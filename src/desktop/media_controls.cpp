/*
 * Converts between the page's player reports, the properties a desktop media player shows and the
 * JSON requests sent to the page. player_report_from_json checks a report member by member,
 * media_properties maps a report to the bus, and page_request turns a bus call into a request
 * using that report and the current position. Times are seconds in JSON and whole microseconds on
 * the bus side. These are functions without shared state; local_audio_file is the one that looks
 * at the file system.
 */
#include "desktop/media_controls.hpp"

#include "base/hex.hpp"
#include "tracks/names.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <type_traits>
#include <utility>

namespace kelvo::desktop {

namespace {

constexpr std::string_view track_path_prefix = "/com/tarvine/kelvoplay/track/";
// The index is the page's repeat number: 0 is None, 1 is Track, 2 is Playlist. loop_status and
// repeat_mode both rely on this order.
constexpr std::array<std::string_view, 3> loop_statuses { "None", "Track", "Playlist" };
constexpr std::array<std::string_view, 3> playback_statuses { "Playing", "Paused", "Stopped" };
constexpr char upper_hex_digits[] = "0123456789ABCDEF";

bool is_ascii_alphanumeric(unsigned char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
}

// ---- reading the report ----

Error wrong_type(const char* key, const char* expected, const Json& value)
{
    return make_error(
        std::string("invalid type for `") + key + "`: expected " + expected + ", found " + value.type_name());
}

Result<std::string> optional_string_member(const Json& object, const char* key)
{
    if (!object.contains(key))
        return std::string();
    return json_string_member(object, key);
}

Result<bool> bool_member(const Json& object, const char* key)
{
    const Json* value = KELVO_TRY(json_member(object, key));
    if (!value->is_boolean())
        return wrong_type(key, "a boolean", *value);
    return value->get<bool>();
}

// A finite number within [low, high].
Result<double> number_member(const Json& object, const char* key, double low, double high, const char* expected)
{
    const Json* value = KELVO_TRY(json_member(object, key));
    if (!value->is_number())
        return wrong_type(key, "a number", *value);
    double number = value->get<double>();
    // The range test alone would let NaN through, since both its comparisons are false.
    if (!std::isfinite(number) || number < low || number > high)
        return make_error(std::string("invalid value for `") + key + "`: " + value->dump() + ", expected " + expected);
    return number;
}

Result<ReportedTrack> track_from_json(const Json& value)
{
    if (!value.is_object())
        return wrong_type("track", "a track object or null", value);
    ReportedTrack track;
    track.id = KELVO_TRY(json_string_member(value, "id"));
    // track_object_path maps an empty id to an empty path, so a track without an id could not be
    // addressed on the bus.
    if (track.id.empty())
        return make_error("invalid value for `id`: \"\", expected a track id");
    track.title = KELVO_TRY(json_string_member(value, "title"));
    track.artist = KELVO_TRY(json_string_member(value, "artist"));
    track.album = KELVO_TRY(json_string_member(value, "album"));
    track.duration = KELVO_TRY(
        number_member(value, "duration", 0, std::numeric_limits<double>::max(), "a non-negative number of seconds"));
    track.path = KELVO_TRY(optional_string_member(value, "path"));
    track.url = KELVO_TRY(optional_string_member(value, "url"));
    return track;
}

// ---- requests ----

Json action_request(std::string_view action)
{
    Json request = Json::object();
    request["action"] = action;
    return request;
}

template <typename T> Json action_request(std::string_view action, std::string_view key, T value)
{
    Json request = action_request(action);
    request[std::string(key)] = value;
    return request;
}

Json seek_request(std::int64_t position_us)
{
    return action_request("seek", "position", static_cast<double>(position_us) / 1e6);
}

bool has_track(const PlayerReport& report) { return report.track.has_value(); }

std::int64_t length_us(const PlayerReport& report) { return report.track ? microseconds(report.track->duration) : 0; }

// False without a track, and also for a track whose duration is 0.
bool can_seek(const PlayerReport& report) { return length_us(report) > 0; }

// An empty result means the player's state does not allow the action; page_request passes it on as
// a call to ignore rather than an error.
std::optional<Json> action(platform::MediaAction action, const PlayerReport& report)
{
    using platform::MediaAction;
    switch (action) {
    case MediaAction::Play:
        return report.can_play ? std::optional(action_request("play")) : std::nullopt;
    case MediaAction::Pause:
        return has_track(report) ? std::optional(action_request("pause")) : std::nullopt;
    case MediaAction::PlayPause:
        // Needs just one of the two, as the toggle may start playback or pause a loaded track.
        return report.can_play || has_track(report) ? std::optional(action_request("play-pause")) : std::nullopt;
    case MediaAction::Stop:
        return has_track(report) ? std::optional(action_request("stop")) : std::nullopt;
    case MediaAction::Next:
        return report.can_go_next ? std::optional(action_request("next")) : std::nullopt;
    case MediaAction::Previous:
        return report.can_go_previous ? std::optional(action_request("previous")) : std::nullopt;
    case MediaAction::Raise:
    case MediaAction::Quit:
        return std::nullopt;
    }
    return std::nullopt;
}

// -1 marks a character that is no hex digit.
int hex_value(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

} // namespace

Result<PlayerReport> player_report_from_json(const Json& value)
{
    if (!value.is_object())
        return make_error(std::string("invalid type: expected a player report object, found ") + value.type_name());
    PlayerReport report;
    report.status = KELVO_TRY(json_string_member(value, "status"));
    // Later code compares the status as text, so an unknown word must not get past here.
    if (std::find(playback_statuses.begin(), playback_statuses.end(), report.status) == playback_statuses.end())
        return make_error("invalid value for `status`: " + json_quoted(report.status)
            + ", expected \"Playing\", \"Paused\" or \"Stopped\"");
    const Json* track = KELVO_TRY(json_member(value, "track"));
    if (!track->is_null())
        report.track = KELVO_TRY(track_from_json(*track));
    report.position = KELVO_TRY(
        number_member(value, "position", 0, std::numeric_limits<double>::max(), "a non-negative number of seconds"));
    report.seeked = KELVO_TRY(bool_member(value, "seeked"));
    const Json* repeat = KELVO_TRY(json_member(value, "repeat"));
    // Tested for being an integer first, so 1.5 is refused rather than cut to 1.
    if (!repeat->is_number_integer() || repeat->get<std::int64_t>() < 0 || repeat->get<std::int64_t>() > 2)
        return make_error("invalid value for `repeat`: " + repeat->dump() + ", expected 0, 1 or 2");
    report.repeat = repeat->get<int>();
    report.shuffle = KELVO_TRY(bool_member(value, "shuffle"));
    report.volume = KELVO_TRY(number_member(value, "volume", 0, 1, "a number from 0 to 1"));
    report.can_play = KELVO_TRY(bool_member(value, "canPlay"));
    report.can_go_next = KELVO_TRY(bool_member(value, "canGoNext"));
    report.can_go_previous = KELVO_TRY(bool_member(value, "canGoPrevious"));
    return report;
}

std::string_view loop_status(int repeat)
{
    // A number outside the table falls back to None instead of reading past the array.
    return repeat >= 0 && repeat < static_cast<int>(loop_statuses.size()) ? loop_statuses[repeat] : loop_statuses[0];
}

std::optional<int> repeat_mode(std::string_view status)
{
    for (std::size_t mode = 0; mode < loop_statuses.size(); ++mode) {
        if (loop_statuses[mode] == status)
            return static_cast<int>(mode);
    }
    return std::nullopt;
}

// D-Bus object paths allow only ASCII letters, digits and underscores between slashes, so each
// other byte becomes an underscore and two hex digits. The underscore is escaped too, which keeps
// different ids from sharing a path: `a-b` ends in a_2db and `a_b` in a_5fb.
std::string track_object_path(std::string_view track_id)
{
    if (track_id.empty())
        return {};
    std::string path(track_path_prefix);
    for (char character : track_id) {
        // Unsigned, so that bytes from 0x80 up shift to an index of 0 to 15 and not to a negative
        // one.
        auto byte = static_cast<unsigned char>(character);
        if (is_ascii_alphanumeric(byte)) {
            path += character;
        } else {
            path += '_';
            path += lower_hex_digits[byte >> 4];
            path += lower_hex_digits[byte & 0xf];
        }
    }
    return path;
}

std::string file_uri(std::string_view absolute_path)
{
    std::string uri = "file://";
    for (char character : absolute_path) {
        auto byte = static_cast<unsigned char>(character);
        if (is_ascii_alphanumeric(byte) || character == '/' || character == '-' || character == '.' || character == '_'
            || character == '~') {
            uri += character;
        } else {
            uri += '%';
            uri += upper_hex_digits[byte >> 4];
            uri += upper_hex_digits[byte & 0xf];
        }
    }
    return uri;
}

// Zero, negative, infinite and NaN input all give 0.
std::int64_t microseconds(double seconds)
{
    // About 285,000 years: well inside what 64 bits of microseconds hold, also after rounding.
    constexpr double limit = 9e12;
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    // The cap keeps llround in range: 9e12 seconds are 9e18 microseconds, under the 64-bit maximum
    // of about 9.22e18.
    return static_cast<std::int64_t>(std::llround(std::min(seconds, limit) * 1e6));
}

platform::MediaPlayerProperties media_properties(const PlayerReport& report)
{
    platform::MediaPlayerProperties properties;
    // Without a track the bus shows Stopped, whatever the report's status says.
    properties.playback_status = report.track ? report.status : "Stopped";
    properties.loop_status = std::string(loop_status(report.repeat));
    properties.shuffle = report.shuffle;
    properties.volume = report.volume;
    if (const auto& track = report.track) {
        auto& metadata = properties.metadata;
        metadata.track_path = track_object_path(track->id);
        metadata.title = track->title;
        if (!track->artist.empty())
            metadata.artists = { track->artist };
        metadata.album = track->album;
        metadata.length_us = microseconds(track->duration);
        // An absolute local path wins over the URL. A relative path is passed over, and a URL is
        // taken only with an http or https scheme.
        if (!track->path.empty() && track->path.front() == '/')
            metadata.url = file_uri(track->path);
        else if (track->url.starts_with("https://") || track->url.starts_with("http://"))
            metadata.url = track->url;
    }
    properties.can_go_next = report.can_go_next;
    properties.can_go_previous = report.can_go_previous;
    properties.can_play = report.can_play;
    properties.can_pause = has_track(report);
    properties.can_seek = can_seek(report);
    return properties;
}

// Adds the time since the report only while a track is playing, then caps at its length. Reported
// at 10 s and 2.5 s ago, a long track stands at 12,500,000; one of 12 s stands at 12,000,000.
std::int64_t position_now_us(const PlayerReport& report, std::chrono::steady_clock::duration elapsed)
{
    auto position = microseconds(report.position);
    if (report.track && report.status == "Playing" && elapsed.count() > 0)
        position += std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    if (auto length = length_us(report); length > 0)
        position = std::min(position, length);
    return position;
}

// Accepts a file URI only if it names this machine, decodes to a path with an audio extension and
// leads to an existing regular file. The text checks come before the file system is asked.
Result<std::string> local_audio_file(std::string_view uri)
{
    constexpr std::string_view scheme = "file://";
    auto not_local = [&] { return make_error("not a local file: " + std::string(uri)); };
    if (!uri.starts_with(scheme))
        return not_local();
    auto rest = uri.substr(scheme.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return not_local();
    auto host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost")
        return not_local();
    auto encoded = rest.substr(slash);
    // Unescaped, these start a query or fragment. A file name that contains them has to come
    // escaped, such as %23 for the hash.
    if (encoded.find_first_of("?#") != std::string_view::npos)
        return not_local();
    std::string path;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            path += encoded[i];
            continue;
        }
        int high = i + 2 < encoded.size() ? hex_value(encoded[i + 1]) : -1;
        int low = i + 2 < encoded.size() ? hex_value(encoded[i + 2]) : -1;
        // A cut-off or non-hex escape is refused, and so is %00, because a NUL byte would end the
        // path early at c_str(). For %4a the values are 4 and 10, giving 74, the letter J.
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return not_local();
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!tracks::has_audio_extension(path))
        return make_error("not an audio file the player takes: " + path);
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return make_error(ErrorKind::not_found, "no such file: " + path);
    if (!S_ISREG(status.st_mode))
        return make_error("not a file: " + path);
    return path;
}

Json open_files_request(const std::vector<std::string>& paths, bool play)
{
    Json request = action_request("open", "paths", paths);
    request["play"] = play;
    return request;
}

// There are three outcomes: a request for the page, an empty value for a call the player's current
// state rules out, and an error for a call whose own value is wrong.
Result<std::optional<Json>> page_request(
    const platform::MediaCall& call, const PlayerReport& report, std::int64_t position_us)
{
    using Answer = Result<std::optional<Json>>;
    return std::visit(
        [&](const auto& request) -> Answer {
            using T = std::decay_t<decltype(request)>;
            if constexpr (std::is_same_v<T, platform::MediaAction>) {
                return action(request, report);
            } else if constexpr (std::is_same_v<T, platform::MediaSeek>) {
                if (!can_seek(report))
                    return std::optional<Json>();
                // Back past the start is the start; on past the end is the next track.
                const auto length = length_us(report);
                // Keeps the length minus the position from going below zero, whatever the caller
                // passed.
                const auto position = std::clamp<std::int64_t>(position_us, 0, length);
                // Compared by subtraction because adding a huge offset to the position could
                // overflow. At 190 s of 200 s, an offset of 15 s exceeds the 10 s left and asks
                // for the next track, while exactly 10 s seeks to the end.
                if (request.offset_us > length - position)
                    return action(platform::MediaAction::Next, report);
                return std::optional(seek_request(std::max<std::int64_t>(position + request.offset_us, 0)));
            } else if constexpr (std::is_same_v<T, platform::MediaSetPosition>) {
                // can_seek comes first because it proves that report.track is set. The call names
                // the track it was meant for, so one that arrives after a change of track is
                // dropped. Positions outside the track are dropped too, not clamped.
                if (!can_seek(report) || request.track_path != track_object_path(report.track->id)
                    || request.position_us < 0 || request.position_us > length_us(report))
                    return std::optional<Json>();
                return std::optional(seek_request(request.position_us));
            } else if constexpr (std::is_same_v<T, platform::MediaOpenUri>) {
                auto path = KELVO_TRY(local_audio_file(request.uri));
                return std::optional(open_files_request({ std::move(path) }, true));
            } else if constexpr (std::is_same_v<T, platform::MediaSetLoopStatus>) {
                auto mode = repeat_mode(request.loop_status);
                if (!mode)
                    return make_error("unknown loop status " + json_quoted(request.loop_status)
                        + ", expected \"None\", \"Track\" or \"Playlist\"");
                return std::optional(action_request("repeat", "repeat", *mode));
            } else if constexpr (std::is_same_v<T, platform::MediaSetShuffle>) {
                return std::optional(action_request("shuffle", "shuffle", request.shuffle));
            } else {
                // A kind of call added to the variant fails to compile here until it gets its own
                // branch.
                static_assert(std::is_same_v<T, platform::MediaSetVolume>);
                // std::clamp would hand NaN back unchanged, so it is refused first; infinities
                // simply clamp to 0 or 1.
                if (std::isnan(request.volume))
                    return make_error("the volume is not a number");
                return std::optional(action_request("volume", "volume", std::clamp(request.volume, 0.0, 1.0)));
            }
        },
        call);
}

} // namespace kelvo::desktop
