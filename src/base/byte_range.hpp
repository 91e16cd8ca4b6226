#pragma once

// The Range header of a request for a file of known size, read the way both of our servers answer it: the host's
// loopback asset server and the music service's audio route. Nothing here touches the file system.

#include <cstdint>
#include <string_view>
#include <variant>

namespace kelvo {

struct ByteRange {
    std::uint64_t first { 0 };
    std::uint64_t last { 0 }; // inclusive

    std::uint64_t length() const { return last - first + 1; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Answer 200 with the whole file.
struct WholeFile {
    friend bool operator==(const WholeFile&, const WholeFile&) = default;
};

// Answer 416 with "Content-Range: bytes */<size>".
struct UnsatisfiableRange {
    friend bool operator==(const UnsatisfiableRange&, const UnsatisfiableRange&) = default;
};

// A ByteRange means 206 with exactly those bytes; it always lies inside the file.
using RangeAnswer = std::variant<WholeFile, ByteRange, UnsatisfiableRange>;

// Reads the value of a Range header ("" when the request has none) for a file of `file_size` bytes.
// One range in any of the forms "bytes=a-b", "bytes=a-" and "bytes=-n" is answered; several ranges,
// other units and malformed values are ignored (whole file), as HTTP allows.
RangeAnswer parse_range_header(std::string_view header_value, std::uint64_t file_size);

} // namespace kelvo
