#pragma once

// The published audio: one file per distinct content, named by the SHA-256 of its bytes, so a track
// uploaded twice (or shared between collections) is kept once. A file appears under its final name only
// once it is complete and flushed; what a crash leaves behind is a temporary file, removed at the next open.

#include "base/result.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kelvo::service {

struct StoredAudio {
    std::string sha256; // 64 lower-case hex digits
    std::int64_t bytes {};
};

// A write the disk could not take: nothing was kept.
enum class AudioRefusal { no_space };

class AudioFiles {
public:
    // Opens the folder (creating it, owner-only) and clears temporary files an interrupted write left.
    static Result<AudioFiles> open(const std::filesystem::path& folder);

    // Keeps these bytes; an existing file with the same content is left as it is.
    Result<Outcome<StoredAudio, AudioRefusal>> store(std::string_view bytes) const;
    // Copies a file in, reading it in pieces.
    Result<Outcome<StoredAudio, AudioRefusal>> store_file(const std::filesystem::path& source) const;

    // Where the content with this digest lives (whether or not it is there).
    std::filesystem::path path_of(std::string_view sha256) const;

    // Removes every file whose digest is not listed; answers how many went. Only safe while nothing uploads.
    Result<std::int64_t> remove_unreferenced(std::span<const std::string> referenced) const;

    const std::filesystem::path& folder() const { return m_folder; }

private:
    explicit AudioFiles(std::filesystem::path folder);
    std::filesystem::path m_folder;
};

// True when the bytes are an MPEG audio layer III stream (an ID3 tag in front is allowed): consecutive
// frames that decode, not merely a file name or a first byte pattern.
bool is_mp3(std::string_view bytes);

} // namespace kelvo::service
