#include "tracks/track_id.hpp"

namespace kelvo::tracks {

namespace {

constexpr std::string_view builtin_prefix = "tarvine-";
constexpr std::string_view local_prefix = "local-";
constexpr std::size_t local_digits = 16;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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
    for (char c : digits) {
        if (!is_hex_digit(c))
            return TrackIdKind::Unknown;
    }
    return TrackIdKind::Local;
}

std::string local_track_id(std::uint64_t digest)
{
    constexpr char hex[] = "0123456789abcdef";
    std::string id(local_prefix);
    for (int shift = 60; shift >= 0; shift -= 4)
        id += hex[(digest >> shift) & 0xF];
    return id;
}

} // namespace kelvo::tracks
