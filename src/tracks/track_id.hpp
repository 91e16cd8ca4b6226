#pragma once

// The two forms of track id the host knows: "tarvine-" + anything for the house collection (looked up in the
// built-in catalogue), "local-" + 16 hexadecimal digits for a file imported into the private music folder.

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo::tracks {

enum class TrackIdKind { Builtin, Local, Unknown };

TrackIdKind classify_track_id(std::string_view id);

// "local-" + the digest as 16 lower-case hexadecimal digits, zero-padded.
std::string local_track_id(std::uint64_t digest);

} // namespace kelvo::tracks
