#include "platform/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>

namespace kelvo::platform {

// strerror_r comes in two shapes (GNU: returns the text; XSI: fills the buffer); take whichever is built.
[[maybe_unused]] static const char* strerror_text(int result, const char* buffer)
{
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] static const char* strerror_text(const char* result, const char*) { return result; }

static Error error_from_code(int code) { return make_error(system_error_text(code)); }

// A std::string may hold NUL bytes; the C calls would silently cut the path there.
static bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

std::string system_error_text(int code)
{
    char buffer[256] = {};
    const char* message = strerror_text(strerror_r(code, buffer, sizeof buffer), buffer);
    std::string text = message ? message : "Unknown error " + std::to_string(code);
    return text + " (os error " + std::to_string(code) + ")";
}

Result<std::string> canonical_path(const std::string& path)
{
    if (path.empty())
        return error_from_code(ENOENT);
    if (holds_nul(path))
        return error_from_code(EINVAL);
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return error_from_code(errno);
    return std::string(resolved.get());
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
    if (::fstat(fd.get(), &status) != 0)
        return error_from_code(errno);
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
    if (error)
        return error_from_code(error.value());

    OpenedFile file;
    file.fd = std::move(fd);
    file.canonical_path = resolved.native();
    file.size = regular ? static_cast<std::uint64_t>(status.st_size) : 0;
    file.regular = regular;
    return file;
}

} // namespace kelvo::platform
