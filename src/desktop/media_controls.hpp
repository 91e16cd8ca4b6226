#pragma once

// The player as the desktop sees it: what the page reports of its player turned into the media player's properties
// on the session bus, and the calls of other programs (media keys, panels, playerctl) checked and turned into the
// requests the page carries out. Pure functions; desktop_controls.hpp holds the state between them.

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/media_player.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::desktop {

// The track the page holds, as it reports it.
struct ReportedTrack {
    std::string id;
    std::string title;
    std::string artist;
    std::string album;
    double duration { 0 }; // seconds; 0 while unknown
    std::string path; // the local file it plays from, when it has one
    std::string url; // the service's address it plays from, when it has one
};

// The page's player, as the page reports it whenever something of it changes.
struct PlayerReport {
    std::string status { "Stopped" }; // Playing, Paused or Stopped
    std::optional<ReportedTrack> track;
    double position { 0 }; // seconds
    bool seeked { false }; // the position jumped since the last report
    int repeat { 0 }; // the page's repeat modes: 0 off, 1 the track, 2 the list
    bool shuffle { false };
    double volume { 0 }; // 0…1
    bool can_play { false };
    bool can_go_next { false };
    bool can_go_previous { false };
};

// The name of the host event that carries requests to the page.
inline constexpr std::string_view request_event = "desktop-request";

// Reads a report; every member is required except a track's `path` and `url`, which may be missing. A failure
// names the member: "missing field `status`", "invalid value for `repeat`: 3, expected 0, 1 or 2".
Result<PlayerReport> player_report_from_json(const Json& value);

// The page's repeat modes as the bus's loop statuses (None, Track, Playlist), and back; nothing for other names.
std::string_view loop_status(int repeat);
std::optional<int> repeat_mode(std::string_view loop_status);

// The object path that names a track on the bus: a fixed prefix and the id with every byte outside [A-Za-z0-9]
// written as "_" and two hex digits, so distinct ids give distinct paths. Empty for the empty id.
std::string track_object_path(std::string_view track_id);

// "file://" and the path with every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(std::string_view absolute_path);

// Seconds as whole microseconds; negative, infinite and NaN values give 0.
std::int64_t microseconds(double seconds);

platform::MediaPlayerProperties media_properties(const PlayerReport& report);

// The position `elapsed` after the report: it moves on while playing, up to the track's end when that is known.
std::int64_t position_now_us(const PlayerReport& report, std::chrono::steady_clock::duration elapsed);

// The local audio file an OpenUri call names: a file: URI (host empty or "localhost") of an existing regular file
// with one of the audio extensions the player imports.
Result<std::string> local_audio_file(std::string_view uri);

// The request that asks the page to import files and, with `play`, to play the first.
Json open_files_request(const std::vector<std::string>& paths, bool play);

// What a call from the bus asks of the page, given the last report and the position now: the request to send,
// nothing when the call has no effect in this state (as the media player interface says: a stale track id, a
// position past the end, Play while nothing can play), or the error the caller gets. Raise and Quit concern the
// window, not the page: nothing.
Result<std::optional<Json>> page_request(
    const platform::MediaCall& call, const PlayerReport& report, std::int64_t position_us);

} // namespace kelvo::desktop
