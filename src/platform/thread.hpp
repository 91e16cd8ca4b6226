#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <functional>

namespace kelvo::platform {

// Runs `body` on a new thread with the given stack size and waits for it to finish.
// Fails only when the thread cannot be created.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

// Ends the process at once with `status`, without running destructors or waiting for other threads.
[[noreturn]] void exit_now(int status);

} // namespace kelvo::platform
