/*
 * Wraps Linux file calls so that their failures come back as a Result carrying the errno.
 * Functions that take a path turn down an empty one with ENOENT and one holding NUL with EINVAL
 * before the kernel sees it, and handles close descriptors on early returns. The reading helpers
 * build on open_for_reading, which reports on the file it really opened. Writing is split into
 * steps for the caller to combine: create a new file, copy contents, copy permissions and times,
 * flush, then rename over the target.
 */
#include "platform/files.hpp"

#include "base/durable_file.hpp"
#include "base/path_text.hpp"
#include "base/system_error.hpp"
#include "base/unique_handle.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kelvo::platform {

static Error error_from_code(int code) { return system_error(code); }

// A std::string may hold NUL bytes; the C calls would silently cut the path there.
static bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

Result<OpenedFile> open_regular_for_reading(const std::string& path)
{
    auto opened = KELVO_TRY(open_for_reading(path));
    if (!opened.regular)
        return system_error(EINVAL);
    return opened;
}

// An empty optional, not an error, means the file is not regular or is larger than `limit`; an
// empty file gives an empty string.
Result<std::optional<std::string>> read_small_file(const std::string& path, std::uint64_t limit)
{
    auto file = KELVO_TRY(open_for_reading(path));
    if (!file.regular || file.size > limit)
        return std::optional<std::string> {};
    // One byte of room beyond the limit shows growth after the size was taken. With limit 4, up to
    // 5 bytes are read: 4 are accepted, 5 mean too large.
    std::string bytes(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = ::read(file.fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return error_from_code(errno);
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > limit)
        return std::optional<std::string> {};
    bytes.resize(filled);
    return std::optional<std::string>(std::move(bytes));
}

Result<std::string> canonical_path(const std::string& path)
{
    if (path.empty())
        return error_from_code(ENOENT);
    if (holds_nul(path))
        return error_from_code(EINVAL);
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
    // Every component must exist, or the call fails.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return error_from_code(errno);
    return std::string(resolved.get());
}

Result<std::string> canonical_path_by_handle(const std::string& path)
{
    if (path.empty())
        return error_from_code(ENOENT);
    if (holds_nul(path))
        return error_from_code(EINVAL);
    // O_PATH yields a descriptor that only refers to the file, so no read permission on the file
    // itself is needed and a device or FIFO is not really opened. Links are followed, and the
    // /proc entry then names what they led to.
    UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd)
        return error_from_code(errno);
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd.get()), error);
    if (error)
        return canonical_path(path); // no /proc: resolve it by name
    return resolved.native();
}

Result<OpenedFile> open_for_reading(const std::string& path)
{
    if (path.empty())
        return error_from_code(ENOENT);
    if (holds_nul(path))
        return error_from_code(EINVAL);

    // O_NONBLOCK keeps a FIFO without a writer (or a slow device) from hanging the caller.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return error_from_code(errno);

    struct stat status { };
    // Asked of the descriptor, not the path, so type and size are those of the opened file even if
    // the name is given to another one meanwhile.
    if (::fstat(fd.get(), &status) != 0)
        return error_from_code(errno);
    // Regular files go back to ordinary blocking mode; any other kind keeps O_NONBLOCK, so its
    // reads can fail with EAGAIN.
    bool regular = S_ISREG(status.st_mode);
    if (regular) {
        int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags == -1 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == -1)
            return error_from_code(errno);
    }

    // The kernel's name for the open descriptor: the canonical path of the file actually opened,
    // whatever happens to the links on the way afterwards.
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd.get()), error);
    // Without /proc this fails, where canonical_path_by_handle falls back to the name: a path
    // resolved again could belong to another file.
    if (error)
        return error_from_code(error.value());

    OpenedFile file;
    file.fd = std::move(fd);
    file.canonical_path = resolved.native();
    file.size = regular ? static_cast<std::uint64_t>(status.st_size) : 0;
    file.regular = regular;
    return file;
}

// ---- metadata and listing ----

namespace {

struct CloseDir {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using UniqueDir = UniqueHandle<DIR*, CloseDir, nullptr>;

FileKind kind_of_mode(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Directory;
    if (S_ISLNK(mode))
        return FileKind::SymbolicLink;
    return FileKind::Other;
}

FileStatus status_from_stat(const struct stat& status)
{
    FileStatus result;
    result.kind = kind_of_mode(status.st_mode);
    result.device = static_cast<std::uint64_t>(status.st_dev);
    result.inode = static_cast<std::uint64_t>(status.st_ino);
    result.size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    return result;
}

// The listing's own type saves a stat per entry. No value means the type was unknown and the entry
// could not be examined, for instance because it has just been removed.
std::optional<FileKind> kind_of_entry(int directory_fd, const dirent& entry)
{
    switch (entry.d_type) {
    case DT_REG:
        return FileKind::Regular;
    case DT_DIR:
        return FileKind::Directory;
    case DT_LNK:
        return FileKind::SymbolicLink;
    case DT_UNKNOWN: {
        // Some file systems leave the type out of the listing; ask for it, still without following a link.
        struct stat status { };
        if (::fstatat(directory_fd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        return kind_of_mode(status.st_mode);
    }
    default:
        return FileKind::Other;
    }
}

// mkdir of `path`, making missing parents first; `created` collects the folders this call made, outermost first.
Result<void> make_directory_chain(const std::string& path, std::vector<std::string>& created)
{
    // The second round retries after the parents were made. For "/a/b/c" with only "/a" present,
    // mkdir fails with ENOENT, the recursion makes "/a/b", and the retry makes "/a/b/c"; `created`
    // then holds "/a/b" and "/a/b/c".
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::mkdir(path.c_str(), 0777) == 0) {
            created.push_back(path);
            return {};
        }
        int error = errno;
        // An existing folder counts as success, also when another process made it a moment ago or
        // the name is a link to a folder.
        if (error == EEXIST) {
            struct stat status { };
            if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
                return {};
            return error_from_code(EEXIST);
        }
        if (error != ENOENT || attempt > 0)
            return error_from_code(error);
        std::string parent = parent_path(path);
        if (parent == path || parent == "." || parent == "/")
            return error_from_code(ENOENT);
        if (auto made = make_directory_chain(parent, created); !made)
            return made;
    }
    return error_from_code(ENOENT);
}

} // namespace

Result<FileStatus> file_status(const std::string& path, FollowLinks follow)
{
    if (path.empty())
        return error_from_code(ENOENT);
    if (holds_nul(path))
        return error_from_code(EINVAL);
    struct stat status { };
    int result = follow == FollowLinks::Yes ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
    if (result != 0)
        return error_from_code(errno);
    return status_from_stat(status);
}

Result<std::vector<DirectoryEntry>> list_directory(const std::string& path)
{
    if (path.empty())
        return error_from_code(ENOENT);
    if (holds_nul(path))
        return error_from_code(EINVAL);
    UniqueDir directory(::opendir(path.c_str()));
    if (!directory)
        return error_from_code(errno);
    // The descriptor belongs to `directory` and is closed with it, so it must not be closed
    // separately.
    int directory_fd = ::dirfd(directory.get());
    std::vector<DirectoryEntry> entries;
    // A read error part-way ends the listing with what was read so far: those entries are still good.
    while (const dirent* entry = ::readdir(directory.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // The name is copied because readdir may overwrite the entry on its next call. An entry
        // whose kind could not be found stays in the list.
        entries.push_back({ std::string(name), kind_of_entry(directory_fd, *entry) });
    }
    return entries;
}

Result<void> create_directories(const std::string& path)
{
    if (path.empty())
        return error_from_code(ENOENT);
    if (holds_nul(path))
        return error_from_code(EINVAL);
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::vector<std::string> created;
    if (auto made = make_directory_chain(folder, created); !made)
        return made;
    // A new folder's own name lives in its parent: flush each parent that gained one.
    for (const auto& made : created) {
        if (auto flushed = durable::flush_folder(parent_path(made)); !flushed)
            return flushed;
    }
    return {};
}

// ---- writing files ----

Result<std::optional<UniqueFd>> create_new_file(const std::string& path)
{
    if (path.empty())
        return error_from_code(ENOENT);
    if (holds_nul(path))
        return error_from_code(EINVAL);
    // O_EXCL makes the check and the creation one step: of two callers racing for a name, one gets
    // the file and the other an empty optional. A link at that name, even a dangling one, counts
    // as existing. Mode 0600 keeps the new file to its owner.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd) {
        if (errno == EEXIST)
            return std::optional<UniqueFd>();
        return error_from_code(errno);
    }
    return std::optional<UniqueFd>(std::move(fd));
}

Result<UniqueFd> open_directory(const std::string& path)
{
    if (path.empty())
        return error_from_code(ENOENT);
    if (holds_nul(path))
        return error_from_code(EINVAL);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return error_from_code(errno);
    return fd;
}

// Waits, without a time limit, until no other open of the file holds a flock lock. The lock lasts
// until it is released or the last descriptor for this open is closed, and it binds only programs
// that also use flock.
Result<void> lock_exclusive(int fd)
{
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return error_from_code(errno);
    }
    return {};
}

namespace {

enum class Copied { All, NotSupported };

// The copy errors after which another way of copying may still work, as long as nothing was written yet.
bool try_another_way(int error)
{
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == EPERM
        || error == EBADF || error == EOVERFLOW;
}

// Runs one kernel copy call until the source is exhausted. A call the kernel cannot make for these two files, before
// anything was written, answers NotSupported so the next way can be tried.
template <typename CopyCall> Result<Copied> copy_with(CopyCall call, bool& copied_any)
{
    for (;;) {
        ssize_t count = call();
        if (count > 0) {
            copied_any = true;
            continue;
        }
        if (count == 0)
            // At once 0: files that report no size (procfs and friends) may still have content; read them.
            return copied_any ? Copied::All : Copied::NotSupported;
        if (errno == EINTR)
            continue;
        if (!copied_any && try_another_way(errno))
            return Copied::NotSupported;
        return error_from_code(errno);
    }
}

Result<Copied> copy_in_kernel(int from, int to)
{
    // At most 1 GiB per call; copy_with repeats until a call returns 0, so a 2.5 GiB file takes at
    // least three copying calls and a last one that finds the end.
    constexpr std::size_t chunk = std::size_t(1) << 30;
    bool copied_any = false;
    // Null offsets make both kernel calls use and advance the descriptors' own positions. A
    // fallback starts only while nothing was copied, so it begins at the same place.
    auto ranged
        = KELVO_TRY(copy_with([&] { return ::copy_file_range(from, nullptr, to, nullptr, chunk, 0); }, copied_any));
    if (ranged == Copied::All || copied_any)
        return ranged;
    return copy_with([&] { return ::sendfile(to, from, nullptr, chunk); }, copied_any);
}

Result<void> copy_through_buffer(int from, int to)
{
    constexpr std::size_t buffer_size = std::size_t(256) * 1024;
    std::unique_ptr<char[]> buffer(new char[buffer_size]);
    for (;;) {
        ssize_t count = ::read(from, buffer.get(), buffer_size);
        if (count == 0)
            return {};
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return error_from_code(errno);
        }
        const char* next = buffer.get();
        auto left = static_cast<std::size_t>(count);
        // write may take only part: of 262144 bytes read, a write of 100000 leaves 162144 for the
        // next round.
        while (left > 0) {
            ssize_t written = ::write(to, next, left);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return error_from_code(errno);
            }
            next += written;
            left -= static_cast<std::size_t>(written);
        }
    }
}

} // namespace

Result<void> copy_contents(int from, int to)
{
    auto copied = KELVO_TRY(copy_in_kernel(from, to));
    if (copied == Copied::All)
        return {};
    return copy_through_buffer(from, to);
}

// Call after the contents are written, since later writes would move the modification time on. The
// mask drops the set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755.
Result<void> copy_permissions_and_times(int from, int to)
{
    struct stat status { };
    if (::fstat(from, &status) != 0)
        return error_from_code(errno);
    if (::fchmod(to, status.st_mode & 0777) != 0)
        return error_from_code(errno);
    const struct timespec times[2] = { status.st_atim, status.st_mtim };
    if (::futimens(to, times) != 0)
        return error_from_code(errno);
    return {};
}

// Covers the file's data and metadata, not the directory entry that names it; that takes an fsync
// of the folder.
Result<void> flush_file(int fd)
{
    if (::fsync(fd) != 0)
        return error_from_code(errno);
    return {};
}

// Writes out the whole file system that holds `fd`, so one call can serve many copied files.
Result<void> flush_file_system(int fd)
{
    if (::syncfs(fd) != 0)
        return error_from_code(errno);
    return {};
}

// Whoever opens `to` gets either the old file or the new one. Both names must be on one mounted
// file system, or the call fails with EXDEV.
Result<void> rename_replacing(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty())
        return error_from_code(ENOENT);
    if (holds_nul(from) || holds_nul(to))
        return error_from_code(EINVAL);
    if (::rename(from.c_str(), to.c_str()) != 0)
        return error_from_code(errno);
    return {};
}

// Removes the name: a link goes itself, not its target, and a folder is refused. Descriptors
// already open keep working.
Result<void> remove_file(const std::string& path)
{
    if (path.empty())
        return error_from_code(ENOENT);
    if (holds_nul(path))
        return error_from_code(EINVAL);
    if (::unlink(path.c_str()) != 0)
        return error_from_code(errno);
    return {};
}

} // namespace kelvo::platform
