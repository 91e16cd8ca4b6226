#pragma once

// Failed system calls as errors: the system's own message with its code, and the kind a caller acts on.

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace kelvo {

// The system's message for an error code followed by " (os error <code>)",
// e.g. "No such file or directory (os error 2)".
std::string system_error_text(int code);

// What an error code means to a caller: ENOENT is not_found, EACCES and EPERM permission, and so on.
ErrorKind error_kind_of(int code);

// The error of a failed call that set `code`, worded as system_error_text.
Error system_error(int code);

// The same, led by what was being done: "cannot write /data/x: No space left on device (os error 28)".
Error system_error(std::string_view what, int code);

} // namespace kelvo
