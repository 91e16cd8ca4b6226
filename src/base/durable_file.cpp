/*
 * Writes files under a temporary name and gives them their final name only once their bytes are
 * flushed. A PendingFile owns both the descriptor and the temporary name: it is created, written,
 * then named once through replace or add_new. The steps run in a fixed order: fsync, close, rename
 * or link, then fsync of the folder. A failure before naming leaves m_path set, so the destructor
 * removes the temporary file.
 */
#include "base/durable_file.hpp"

#include "base/path_text.hpp"
#include "base/system_error.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kelvo::durable {

namespace {

// A std::string may hold NUL bytes; the C calls would silently cut the path there.
bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

bool is_folder(const std::string& path)
{
    struct stat status { };
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// mkdir 0700 of `path` and its missing parents. Answers 0 or the failure's errno.
int make_folders(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0)
        return 0;
    if (errno == EEXIST)
        return is_folder(path) ? 0 : ENOTDIR;
    const auto parent = parent_path(path);
    // Only ENOENT with a parent still worth creating leads to recursion; this also ends it at "/"
    // and ".".
    if (errno != ENOENT || parent == path || parent == "." || parent == "/")
        return errno;
    if (int error = make_folders(parent))
        return error;
    if (::mkdir(path.c_str(), 0700) == 0)
        return 0;
    // Another process may have made the folder between the two mkdir calls, which is as good as
    // making it here.
    return errno == EEXIST && is_folder(path) ? 0 : errno;
}

} // namespace

Result<void> make_private_folder(const std::string& path)
{
    if (path.empty())
        return system_error(ENOENT);
    if (holds_nul(path))
        return system_error(EINVAL);
    if (int error = make_folders(path))
        return system_error(error);
    return {};
}

Result<void> flush_folder(const std::string& path)
{
    if (holds_nul(path))
        return system_error(EINVAL);
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || ::fsync(folder.get()) != 0)
        return system_error(errno);
    return {};
}

PendingFile::PendingFile(UniqueFd fd, std::string path)
    : m_fd(std::move(fd))
    , m_path(std::move(path))
{
}

// The source's path is emptied so that its destructor does not unlink the file this object now
// owns.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_fd(std::move(other.m_fd))
    , m_path(std::exchange(other.m_path, {}))
{
}

PendingFile::~PendingFile()
{
    m_fd.reset();
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

Result<PendingFile> PendingFile::create_unique(const std::string& folder, std::string_view prefix)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += prefix;
    path += "XXXXXX";
    if (holds_nul(path))
        return system_error(EINVAL);
    // mkostemp overwrites the six X characters in place, so afterwards path holds the real name.
    UniqueFd fd(::mkostemp(path.data(), O_CLOEXEC));
    if (!fd)
        return system_error(errno);
    return PendingFile(std::move(fd), std::move(path));
}

Result<PendingFile> PendingFile::create_at(const std::string& path)
{
    if (path.empty())
        return system_error(ENOENT);
    if (holds_nul(path))
        return system_error(EINVAL);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd)
        return system_error(errno);
    // From here the object owns the file, so a failing fchmod also removes it on return.
    PendingFile file(std::move(fd), path);
    // A file left there earlier keeps its old mode through O_CREAT: this one is the user's alone either way.
    if (::fchmod(file.fd(), 0600) != 0)
        return system_error(errno);
    return file;
}

Result<void> PendingFile::write(std::string_view bytes)
{
    // write may accept only part of the bytes, so each round drops what was taken and offers the
    // rest.
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_fd.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return system_error(errno);
        // Zero bytes taken would repeat this loop without progress, so it counts as an I/O error.
        if (written == 0)
            return system_error(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> PendingFile::flush_and_close()
{
    // The data must reach the disk before the name does, or a crash could leave the target name on
    // incomplete contents.
    if (::fsync(m_fd.get()) != 0)
        return system_error(errno);
    // release gives up the descriptor even if close fails, so the destructor cannot close a number
    // that has since been reused.
    if (::close(m_fd.release()) != 0)
        return system_error(errno);
    return {};
}

Result<void> PendingFile::replace(const std::string& target) { return take_name(target, Naming::replace); }

Result<void> PendingFile::add_new(const std::string& target) { return take_name(target, Naming::keep_existing); }

Result<void> PendingFile::take_name(const std::string& target, Naming naming)
{
    if (holds_nul(target))
        return system_error(EINVAL);
    KELVO_TRY(flush_and_close());
    // rename(2) replaces whatever has the name; link(2) never does, and leaves the temporary name to remove.
    const int named
        = naming == Naming::replace ? ::rename(m_path.c_str(), target.c_str()) : ::link(m_path.c_str(), target.c_str());
    if (named != 0)
        return system_error(errno);
    if (naming == Naming::keep_existing)
        ::unlink(m_path.c_str());
    // Cleared before the folder flush: if that flush fails, the caller gets an error although the
    // target already has the new file.
    m_path.clear();
    return flush_folder(parent_path(target));
}

// An early return drops the PendingFile and so removes the temporary. Both paths must be on one
// file system, as rename cannot cross between them.
Result<void> replace_file(const std::string& temporary, const std::string& target, std::string_view bytes)
{
    auto file = KELVO_TRY(PendingFile::create_at(temporary));
    KELVO_TRY(file.write(bytes));
    return file.replace(target);
}

} // namespace kelvo::durable
