#pragma once

// Who is writing something another process may come across half done (an unfinished audio file, a claim on audio
// content): the writer's process id and the time it started, so that a later process can tell whether the writer
// still runs, also once its id has been given to another process.

#include <string>
#include <string_view>

namespace kelvo::service {

// This process as "<process id>.<start time>", the start time in clock ticks since the machine started.
const std::string& this_process_tag();

// Whether the process a tag names runs now. False for text that is no tag.
bool process_is_running(std::string_view tag);

} // namespace kelvo::service
