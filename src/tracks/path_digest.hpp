#pragma once

// The digest of a canonical path that names a local track: SipHash-1-3 with a zero key over the path's component
// stream. The stream holds the path's prefix (Windows only), then each non-empty piece between separators as its
// bytes (no length, no separator), then a tally T of the piece lengths as 64-bit little-endian: for every piece,
// T = (T + its length) rotated right by 2 bits.

#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo::tracks {

// SipHash-1-3 with both key halves zero, 64-bit output.
Result<std::uint64_t> siphash13_zero_key(std::string_view bytes);

// The component stream of a Windows verbatim path. Prefixes: "\\?\" + drive letter + ":" gives kind 2 and the
// letter in upper case; "\\?\UNC\" + server + "\" + share gives kind 1, then the server's and the share's lengths
// and bytes; any other "\\?\" + name gives kind 0, then the name's length and bytes; a path without "\\?\" has no
// prefix part. Kinds and lengths are 64-bit little-endian. Only "\" separates, and "." is an ordinary piece.
std::string component_stream_windows(std::string_view verbatim_path);

// The component stream of a canonical Linux path: no prefix part, pieces split at "/", each as its bytes.
std::string component_stream_linux(std::string_view canonical_path);

Result<std::uint64_t> path_digest_windows(std::string_view verbatim_path);
Result<std::uint64_t> path_digest_linux(std::string_view canonical_path);

} // namespace kelvo::tracks
