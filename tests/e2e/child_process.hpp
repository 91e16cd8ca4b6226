#pragma once

// Child processes for the end-to-end tests: start one with a chosen environment and output files, wait for it with
// a deadline, stop it. Built on GSubprocess; every wait is bounded.

#include "platform/linux/gobject_ptr.hpp"

#include <chrono>
#include <gio/gio.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kelvo::e2e {

struct ExitStatus {
    bool exited { false }; // ended by returning from main or calling exit
    int code { -1 }; // the exit code when `exited`
    int signal { 0 }; // the terminating signal otherwise

    std::string describe() const;
};

struct Launch {
    std::vector<std::string> argv;
    std::vector<std::string> unset_environment;
    std::vector<std::pair<std::string, std::string>> set_environment;
    std::string stdout_path; // empty: inherit
    std::string stderr_path; // empty: inherit; may equal stdout_path
};

class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    static ChildProcess start(const Launch& launch);

    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&&) noexcept = default;
    // A child still running is stopped: SIGTERM, then SIGKILL after a short grace.
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    bool finished() const { return m_status.has_value(); }

    // The exit status once the child ended within `limit`; nothing if it still runs.
    std::optional<ExitStatus> wait(std::chrono::milliseconds limit);
    void stop();

private:
    explicit ChildProcess(platform::GObjectPtr<GSubprocess> process);

    platform::GObjectPtr<GSubprocess> m_process;
    pid_t m_pid { 0 };
    std::optional<ExitStatus> m_status;
};

struct CommandOutput {
    ExitStatus status;
    std::string out;
};

// Runs a short command and collects its standard output; nothing if it did not end within `limit` (it is killed).
std::optional<CommandOutput> run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

std::string read_file(const std::string& path);

} // namespace kelvo::e2e
