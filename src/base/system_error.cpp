/*
 * Turns errno codes into Error values: the text comes from strerror_r with the code appended, the
 * kind from a switch. Both system_error forms join the two, so callers can branch on the kind
 * without parsing text.
 */
#include "base/system_error.hpp"

#include <cerrno>
#include <cstring>

namespace kelvo {

namespace {

// strerror_r comes in two shapes (GNU: returns the text; XSI: fills the buffer); take whichever is built.
[[maybe_unused]] const char* strerror_text(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* strerror_text(const char* result, const char*) { return result; }

} // namespace

std::string system_error_text(int code)
{
    char buffer[256] = {};
    // The return type of strerror_r picks the overload; the GNU form may leave the buffer
    // untouched.
    const char* message = strerror_text(strerror_r(code, buffer, sizeof buffer), buffer);
    // The message is null when the XSI form fails; code 9999 then reads "Unknown error 9999 (os
    // error 9999)".
    std::string text = message ? message : "Unknown error " + std::to_string(code);
    return text + " (os error " + std::to_string(code) + ")";
}

ErrorKind error_kind_of(int code)
{
    switch (code) {
    case ENOENT:
        return ErrorKind::not_found;
    case EACCES:
    case EPERM:
    case EROFS:
        return ErrorKind::permission;
    case EEXIST:
        return ErrorKind::exists;
    case ENOSPC:
    case EDQUOT:
        return ErrorKind::no_space;
    default:
        return ErrorKind::other;
    }
}

Error system_error(int code) { return make_error(error_kind_of(code), system_error_text(code)); }

Error system_error(std::string_view what, int code)
{
    return make_error(error_kind_of(code), std::string(what) + ": " + system_error_text(code));
}

} // namespace kelvo
