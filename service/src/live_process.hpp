#pragma once

// Who is writing something another process may come across half done (an unfinished audio file, a claim on audio
// content): the writer's machine, process id and the time it started, so that a later process can tell whether the
// writer still runs, also once its id has been given to another process. Instances on several machines may share
// one audio folder and one database: only a process of this machine can be judged.

#include <string>
#include <string_view>

namespace kelvo::service {

// This process as "<machine>:<process id>.<start time>": the machine's host name, and the start time in clock ticks
// since the machine started.
const std::string& this_process_tag();

// Whether the process a tag names runs now: false for text that is no tag, true for a process of another machine,
// which cannot be told from here (a tag without a machine is this machine's).
bool process_is_running(std::string_view tag);

} // namespace kelvo::service
