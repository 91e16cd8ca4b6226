#pragma once

// Showing a file to the user in the desktop's file manager.

#include "base/result.hpp"

#include <string>

namespace kelvo::platform {

// Asks the file manager to show `path` selected; when none answers, opens the folder that holds it instead.
// Answers as soon as the request is on its way and never waits for the file manager; what it then shows is the
// desktop's affair. Fails with the system error text only when neither way can even be tried.
// Callable from any thread: the reply is handled by the GLib main loop of the default main context.
Result<void> show_in_file_manager(const std::string& path);

} // namespace kelvo::platform
