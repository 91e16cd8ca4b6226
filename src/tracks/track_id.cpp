/*
 * Sorts track ids by their prefix and builds the local form from a digest. Only the text is
 * examined, so an id of a known kind may still have no track behind it.
 */
#include "tracks/track_id.hpp"

#include "base/hex.hpp"

#include <algorithm>

namespace kelvo::tracks {

namespace {

constexpr std::string_view builtin_prefix = "tarvine-";
constexpr std::string_view local_prefix = "local-";
// A 64-bit digest has 8 bytes of two digits each.
constexpr std::size_t local_digits = 16;

} // namespace

TrackIdKind classify_track_id(std::string_view id)
{
    if (id.starts_with(builtin_prefix))
        return TrackIdKind::Builtin;
    if (!id.starts_with(local_prefix))
        return TrackIdKind::Unknown;
    std::string_view digits = id.substr(local_prefix.size());
    if (digits.size() != local_digits)
        return TrackIdKind::Unknown;
    return std::all_of(digits.begin(), digits.end(), is_hex_digit) ? TrackIdKind::Local : TrackIdKind::Unknown;
}

std::string local_track_id(std::uint64_t digest) { return std::string(local_prefix) + lower_hex(digest); }

} // namespace kelvo::tracks
