#pragma once

// import_tracks: the user's own audio files copied into the private music folder, one LocalTrack record each.

#include "base/json.hpp"
#include "base/result.hpp"
#include "tracks/track_store.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvo::tracks {

// Called on the importing thread: `done` of `total` collected files handled so far. First (0, total), last
// (total, total) on success, in between at most every 50 ms.
using ImportProgress = std::function<void(std::size_t done, std::size_t total)>;

// Appends every file at or under `path` whose extension names a supported audio format, depth first, in the order
// the file system lists folders. A folder is walked when `path` names one (links followed); inside folders, links
// are skipped whatever they point to. Paths are appended as found, not canonicalised; unreadable folders and
// entries contribute nothing.
void collect_audio_files(const std::string& path, std::vector<std::string>& list);

// How many copies share one flush: copies go to partial files, then the whole batch is flushed with one barrier and
// renamed into place. Chosen by measurement (bench/import): fewer files per batch cost more barriers, more files hold
// more unflushed data.
struct ImportBatching {
    std::size_t files { 256 };
    std::uint64_t bytes { 64ull << 20 };
};

// The array of LocalTrack records (members id, title, artist, file, path, album), one per collected file in
// collection order, or one error text and no records. A copy appears under its final name only once its content
// is on stable storage; when a file fails, the copies finished before it are given their final names first.
// Imports of other processes into the same folder wait for this one (it locks the private music folder).
Result<Json> import_tracks(const Folders& folders, const std::vector<std::string>& paths,
    const ImportProgress& progress, const ImportBatching& batching = {});

} // namespace kelvo::tracks
