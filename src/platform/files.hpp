#pragma once

// The narrow file-system layer of the host. Paths are byte strings as the OS spells them.

#include "base/result.hpp"
#include "base/unique_fd.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::platform {

struct OpenedFile {
    UniqueFd fd;
    // Absolute, links resolved; taken from the opened handle, so it names the file actually opened.
    std::string canonical_path;
    // Size in bytes of a regular file; 0 for anything else.
    std::uint64_t size { 0 };
    bool regular { false };
};

// Opens `path` for reading, following links. Opening never blocks, also on a FIFO or a device;
// only a regular file is left in blocking mode.
Result<OpenedFile> open_for_reading(const std::string& path);

// The whole of a small regular file: what the handle opened on `path` reaches is checked again (the file may have
// been replaced since the caller looked), and nothing is given when it is no regular file or holds more than `limit`
// bytes, of which no more than `limit` + 1 are read.
Result<std::optional<std::string>> read_small_file(const std::string& path, std::uint64_t limit);

// The same for a file that is about to be copied: anything but a regular file (a folder, a FIFO, a device) is
// refused with the system text of EINVAL.
Result<OpenedFile> open_regular_for_reading(const std::string& path);

// The absolute path of an existing file or folder with every link resolved.
Result<std::string> canonical_path(const std::string& path);

// The same, read from a handle opened on `path` (no access to the file itself is asked): the kernel's name for the
// file actually reached. A few system calls however deep the path, where canonical_path costs some per component.
Result<std::string> canonical_path_by_handle(const std::string& path);

// ---- metadata and listing ----

enum class FileKind { Regular, Directory, SymbolicLink, Other };

struct FileStatus {
    FileKind kind { FileKind::Other };
    std::uint64_t device { 0 };
    std::uint64_t inode { 0 };
    std::uint64_t size { 0 };
};

enum class FollowLinks { No, Yes };

Result<FileStatus> file_status(const std::string& path, FollowLinks follow);

struct DirectoryEntry {
    std::string name; // the entry's own bytes, never "." or ".."
    // What the entry itself is (a link is never followed); nullopt when it cannot be read.
    std::optional<FileKind> kind;
};

// The entries of a folder in the order the file system lists them. The listing is read whole and the folder
// closed before returning, so a caller may walk a deep tree without holding a descriptor per level.
Result<std::vector<DirectoryEntry>> list_directory(const std::string& path);

// Creates a folder and any missing parents (existing ones are fine). Every folder it creates is made durable:
// the parent that gained the entry is flushed.
Result<void> create_directories(const std::string& path);

// ---- writing files ----

// Creates a new file for writing (mode 0600); nullopt when something, even a link, already has that name.
Result<std::optional<UniqueFd>> create_new_file(const std::string& path);

// Opens a folder, to lock it or to flush it (flush_file on the descriptor makes the names in it durable).
Result<UniqueFd> open_directory(const std::string& path);

// An exclusive advisory lock (flock) on the open file or folder, waited for and held until the descriptor is closed.
Result<void> lock_exclusive(int fd);

// Copies everything `from` holds, from its current position, onto `to` at its current position: in the kernel
// (copy_file_range, else sendfile), else through a buffer.
Result<void> copy_contents(int from, int to);

// Gives `to` the permission bits (rwx for user, group, others) and the access and modification times of `from`.
Result<void> copy_permissions_and_times(int from, int to);

// fsync: the file's content and metadata are on stable storage when this returns.
Result<void> flush_file(int fd);

// syncfs: everything written to the file system that holds `fd` is on stable storage when this returns; one
// barrier for many files. Fails when writing any of it back failed since `fd` was opened.
Result<void> flush_file_system(int fd);

// rename(2): atomically gives `from` the name `to`, replacing a file there.
Result<void> rename_replacing(const std::string& from, const std::string& to);

// unlink(2) of a file (not a folder).
Result<void> remove_file(const std::string& path);

} // namespace kelvo::platform
