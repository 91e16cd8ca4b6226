#pragma once

// The narrow file-system layer of the host. Paths are byte strings as the OS spells them.

#include "base/result.hpp"
#include "base/unique_fd.hpp"

#include <cstdint>
#include <string>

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

// The absolute path of an existing file or folder with every link resolved.
Result<std::string> canonical_path(const std::string& path);

// The system's message for an error code followed by " (os error <code>)",
// e.g. "No such file or directory (os error 2)".
std::string system_error_text(int code);

} // namespace kelvo::platform
