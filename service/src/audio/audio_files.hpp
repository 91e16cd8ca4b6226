#pragma once

// The published audio: one file per distinct content, named by the SHA-256 of its bytes, so a track
// uploaded twice (or shared between collections) is kept once. A file appears under its final name only
// once it is complete and flushed. Several processes write here (the server, the operator's commands): an
// unfinished file carries its writer's process tag in its name, and only files of writers that are gone (or
// that were left long ago) are cleared.

#include "base/result.hpp"
#include "store/store.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::service {

struct StoredAudio {
    std::string sha256; // 64 lower-case hex digits
    std::int64_t bytes {};
};

// A write the disk could not take: nothing was kept.
enum class AudioRefusal { no_space };

// Called with the content's digest once it is known, before a file of that content is looked for or named: the
// caller claims the digest there (see AudioClaim), so no tidy removes the file between the look and its track.
using BeforeNaming = std::function<Result<void>(std::string_view sha256)>;

// An unfinished file older than this has no writer, whatever its name says: a write takes seconds.
inline constexpr std::chrono::hours abandoned_write_age { 1 };

class AudioFiles {
public:
    // Opens the folder (creating it, owner-only) and clears unfinished files that no running writer holds.
    static Result<AudioFiles> open(const std::filesystem::path& folder);

    // Keeps these bytes; an existing file with the same content is left as it is.
    Result<Outcome<StoredAudio, AudioRefusal>> store(std::string_view bytes, const BeforeNaming& before = {}) const;
    // Copies a file in, reading it in pieces.
    Result<Outcome<StoredAudio, AudioRefusal>> store_file(
        const std::filesystem::path& source, const BeforeNaming& before = {}) const;

    // Where the content with this digest lives (whether or not it is there).
    std::filesystem::path path_of(std::string_view sha256) const;

    // The digests of the content files here, in no order.
    Result<std::vector<std::string>> stored_digests() const;
    // Removes the file of this content; a file that is not there is no failure.
    Result<void> remove(std::string_view sha256) const;
    // Removes unfinished files whose writer no longer runs, or that are older than abandoned_write_age; answers how
    // many went.
    Result<std::int64_t> remove_abandoned_writes() const;

    const std::filesystem::path& folder() const { return m_folder; }

private:
    explicit AudioFiles(std::filesystem::path folder);
    std::filesystem::path m_folder;
};

// True when the bytes are an MPEG audio layer III stream from end to end: frames one after another from the start
// (after ID3v2 tags and zero padding) to the end, where only an APE tag, an ID3v1 tag or a last frame cut short
// may follow. Not merely a file name or a first byte pattern, and no document with a few frames in front.
bool is_mp3(std::string_view bytes);

} // namespace kelvo::service
