#include "tracks/export.hpp"

#include "base/durable_file.hpp"
#include "base/path_text.hpp"
#include "base/system_error.hpp"
#include "platform/files.hpp"
#include "tracks/names.hpp"

#include <cerrno>

namespace kelvo::tracks {

namespace {

constexpr std::string_view temporary_prefix = ".kelvo-export-";

// Whether the existing `destination` is the file at `source`. Two paths whose canonical forms both fail to be
// determined do not count as the same file: the copy is then made and answers for itself.
bool is_same_file(const std::string& source, const std::string& destination, const platform::FileStatus& existing)
{
    if (auto status = platform::file_status(source, platform::FollowLinks::Yes);
        status && status->device == existing.device && status->inode == existing.inode)
        return true;
    auto canonical_destination = platform::canonical_path(destination);
    auto canonical_source = platform::canonical_path(source);
    return canonical_destination && canonical_source && *canonical_destination == *canonical_source;
}

// Copies `source` onto `target` through a temporary file in `target`'s folder.
Result<void> replace_with_copy(const std::string& source, const std::string& target)
{
    auto opened = platform::open_regular_for_reading(source);
    if (!opened)
        return std::move(opened).take_error();

    auto temporary = KELVO_TRY(durable::PendingFile::create_unique(parent_path(target), temporary_prefix));
    KELVO_TRY(platform::copy_contents(opened->fd.get(), temporary.fd()));
    KELVO_TRY(platform::copy_permissions_and_times(opened->fd.get(), temporary.fd()));
    // On stable storage before it takes the name, so not even a power cut can leave a half-written destination.
    return temporary.replace(target);
}

} // namespace

Result<Json> export_track(
    const Folders& folders, std::string_view id, const std::string& destination, std::string_view catalogue_text)
{
    auto source = KELVO_TRY(resolve_track_path(folders, id, catalogue_text));
    if (destination.empty())
        return system_error(ENOENT);

    std::string target = destination;
    if (auto existing = platform::file_status(destination, platform::FollowLinks::Yes)) {
        if (is_same_file(source, destination, *existing))
            return Json(nullptr);
        if (existing->kind == platform::FileKind::Directory)
            return system_error(EISDIR);
        // A link to a file stays a link; the file it leads to gets the new content.
        auto link = platform::file_status(destination, platform::FollowLinks::No);
        if (link && link->kind == platform::FileKind::SymbolicLink) {
            if (auto resolved = platform::canonical_path(destination))
                target = *resolved;
        }
    }

    if (auto copied = replace_with_copy(source, target); !copied)
        return std::move(copied).take_error();
    return Json(nullptr);
}

} // namespace kelvo::tracks
