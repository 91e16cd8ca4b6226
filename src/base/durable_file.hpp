#pragma once

// Files that appear under their final names only when complete, also across a crash or a power cut: written under
// a temporary name beside the target, flushed, given the final name, and the folder flushed after. Errors carry the
// system's text (see system_error.hpp) and its kind: a full disk is ErrorKind::no_space.

#include "base/result.hpp"
#include "base/unique_fd.hpp"

#include <string>
#include <string_view>

namespace kelvo::durable {

// Creates `path` and any missing parents, each new one readable by the user alone (0700); an existing folder is
// fine. Something else under the name fails with the text of ENOTDIR.
Result<void> make_private_folder(const std::string& path);

// fsync of a folder: the names created, renamed or removed in it are on stable storage when this returns.
Result<void> flush_folder(const std::string& path);

// A file (mode 0600) being written under a temporary name. It is removed when dropped unless it was given its
// final name.
class PendingFile {
public:
    // A new file named `prefix` and six random characters, inside `folder`.
    static Result<PendingFile> create_unique(const std::string& folder, std::string_view prefix);
    // The file at `path`, emptied when something is there already: for writers that keep one fixed temporary name.
    static Result<PendingFile> create_at(const std::string& path);

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    int fd() const { return m_fd.get(); }
    const std::string& path() const { return m_path; }

    // Appends all of `bytes`.
    Result<void> write(std::string_view bytes);

    // Flushes and closes the file, renames it over `target` (whatever is there is replaced) and flushes the
    // target's folder.
    Result<void> replace(const std::string& target);

    // The same, but an existing `target` is never replaced: that fails with ErrorKind::exists (link(2)).
    Result<void> add_new(const std::string& target);

private:
    enum class Naming { replace, keep_existing };

    PendingFile(UniqueFd fd, std::string path);
    Result<void> flush_and_close();
    // Flushes and closes the file, gives it `target` and flushes the target's folder.
    Result<void> take_name(const std::string& target, Naming naming);

    UniqueFd m_fd;
    std::string m_path; // empty once the file has its final name
};

// Writes `bytes` to the temporary file `temporary` and replaces `target` with it, as PendingFile::replace.
Result<void> replace_file(const std::string& temporary, const std::string& target, std::string_view bytes);

} // namespace kelvo::durable
