#pragma once

// A media player on the desktop's session bus (the MPRIS 2 interfaces): its fixed identity, the properties it shows,
// and the calls other programs (media keys, panels, playerctl) make of it. The shell publishes it; what the
// properties say and what a call does is the application's to decide.

#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kelvo::platform {

struct MediaPlayerIdentity {
    // The last part of the bus name org.mpris.MediaPlayer2.<bus_suffix>.
    std::string bus_suffix;
    std::string identity; // the name people read
    std::string desktop_entry; // the desktop file's id without ".desktop"
    std::vector<std::string> uri_schemes;
    std::vector<std::string> mime_types;
};

// The track the player holds; an empty `track_path` means none.
struct MediaMetadata {
    std::string track_path; // a D-Bus object path naming the track
    std::string title;
    std::vector<std::string> artists;
    std::string album;
    std::int64_t length_us { 0 }; // 0 when unknown
    std::string url; // empty when the track has no address worth showing

    bool operator==(const MediaMetadata&) const = default;
};

struct MediaPlayerProperties {
    std::string playback_status { "Stopped" }; // Playing, Paused or Stopped
    std::string loop_status { "None" }; // None, Track or Playlist
    bool shuffle { false };
    double volume { 1.0 };
    MediaMetadata metadata;
    bool can_go_next { false };
    bool can_go_previous { false };
    bool can_play { false };
    bool can_pause { false };
    bool can_seek { false };

    bool operator==(const MediaPlayerProperties&) const = default;
};

// The calls of other programs, as they arrive.
enum class MediaAction { Raise, Quit, PlayPause, Play, Pause, Stop, Next, Previous };
struct MediaSeek {
    std::int64_t offset_us { 0 };
};
struct MediaSetPosition {
    std::string track_path;
    std::int64_t position_us { 0 };
};
struct MediaOpenUri {
    std::string uri;
};
struct MediaSetLoopStatus {
    std::string loop_status;
};
struct MediaSetShuffle {
    bool shuffle { false };
};
struct MediaSetVolume {
    double volume { 0 };
};
using MediaCall = std::variant<MediaAction, MediaSeek, MediaSetPosition, MediaOpenUri, MediaSetLoopStatus,
    MediaSetShuffle, MediaSetVolume>;

struct MediaPlayerHooks {
    // Answers one call on the main thread; an error goes back to the caller as a D-Bus error (ErrorKind::not_found
    // as a missing file, every other kind as invalid arguments).
    std::function<Result<void>(const MediaCall& call)> call;
    // The playback position now, in microseconds; asked whenever someone reads it.
    std::function<std::int64_t()> position_us;
};

// The published player; unpublished when destroyed. Main thread only.
class MediaPlayer {
public:
    virtual ~MediaPlayer() = default;
    // Shows new properties; those that changed are announced (PropertiesChanged).
    virtual void update(const MediaPlayerProperties& properties) = 0;
    // Announces a jump of the position (Seeked).
    virtual void seeked(std::int64_t position_us) = 0;
};

} // namespace kelvo::platform
