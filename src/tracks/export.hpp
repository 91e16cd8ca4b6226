#pragma once

// export_track: a copy of a track's file at a place the user chose.

#include "base/json.hpp"
#include "base/result.hpp"
#include "tracks/track_store.hpp"

#include <string>
#include <string_view>

namespace kelvo::tracks {

// Copies the track's file (found by resolve_track_path) to `destination`, replacing a different file there, and
// answers null; or the resolver's error text, or a system error text. When `destination` already is the track's
// file (the same canonical path, or the same device and inode, as through a hard link) nothing is copied.
// The copy is written to a temporary file beside the destination and renamed over it once complete, so a copy
// that fails part-way leaves the file it would have replaced as it was. A destination that is a link to a file
// keeps its link: the file it points to is replaced.
Result<Json> export_track(
    const Folders& folders, std::string_view id, const std::string& destination, std::string_view catalogue_text);

} // namespace kelvo::tracks
