/*
 * Runs process_is_running over a table of tags cut from this process's own tag, made from a reaped
 * child's id, or written by hand.
 */
#include "live_process.hpp"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace kelvo::service;

TEST(LiveProcess, ATagTellsWhetherItsProcessRunsOnThisMachine)
{
    const auto ours = this_process_tag();
    // Cut at the last colon, so a colon inside the machine part would stay in it. The rows below
    // glue other ids onto this prefix.
    const auto machine = ours.substr(0, ours.rfind(':'));
    const auto our_id = std::to_string(::getpid());
    // A child that has ended: its id names no process now.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    // Until it is reaped, an ended child is a zombie whose id still exists.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    struct Case {
        const char* what;
        std::string tag;
        bool running;
    };
    const Case cases[] = {
        { "this process", ours, true },
        { "this process, without the machine", ours.substr(ours.rfind(':') + 1), true },
        { "a process that ended", machine + ":" + std::to_string(child) + ".1", false },
        { "this process's id with another start time", machine + ":" + our_id + ".1", false },
        { "an id no system gives out", machine + ":4194999.5", false },
        { "a process of another machine", "elsewhere.example:4194999.5", true },
        { "no tag", "", false },
        { "a machine alone", machine + ":", false },
        { "no start time", machine + ":" + our_id, false },
        { "letters", machine + ":12a.34", false },
    };
    for (const auto& [what, tag, running] : cases)
        EXPECT_EQ(process_is_running(tag), running) << what << ": " << tag;
    // The search starts at the last colon, so a hyphen in the machine part does not count.
    EXPECT_EQ(ours.find_first_of("/- \n", ours.rfind(':')), std::string::npos) << "a tag fits in a file name: " << ours;
}

} // namespace
