#pragma once

// Where track files live and how a track id finds its file. The host keeps no record of imported tracks: a house
// track's file is named by the built-in catalogue and lies in music/ beside the program; a local track's copy lies
// in the private music folder under a name that begins with its id and "-".

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace kelvo::tracks {

// The two folders the track commands use, as the shell resolves them ("unknown path" when it cannot).
struct Folders {
    Result<std::string> resource_directory;
    Result<std::string> local_data_directory;
};

Folders resolve_folders(std::string_view identifier);

// The local data directory joined with "music".
Result<std::string> private_music_folder(const Folders& folders);

// Whether a catalogue entry's `file` is exactly one path component, with "\" and "/" both separating and a drive
// or UNC prefix and a leading root counting as components of their own.
bool is_single_path_component(std::string_view file);

// The path of the existing file of a track, not canonicalised; or "Unknown track", "Invalid filename",
// "Bundled file not found", "Track not found", "unknown path", a system error text, or the JSON reader's message
// when `catalogue_text` (the host's copy of the built-in catalogue) does not parse. In the private music folder
// only regular files count: folders, links and the partial files of an import are never returned.
Result<std::string> resolve_track_path(const Folders& folders, std::string_view id, std::string_view catalogue_text);

} // namespace kelvo::tracks
