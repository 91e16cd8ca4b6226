#pragma once

// The real kelvo-service program as the hostile tests run it: started with its output in a log file, waited for,
// stopped or killed.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace kelvo::service::testing {

inline std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Starts `args` with standard output and error going to `log`; answers its process id.
inline pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& log)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(failed));
    return pid;
}

// The exit status, or -1 when a signal ended the process.
inline int wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port a starting server names in `log` ("serving http://127.0.0.1:PORT"), waited for up to ten seconds.
inline int served_port(const std::filesystem::path& log)
{
    using namespace std::chrono_literals;
    const std::string marker = "serving http://127.0.0.1:";
    for (int i = 0; i < 200; ++i) {
        const auto text = file_text(log);
        if (const auto at = text.find(marker); at != std::string::npos)
            return std::stoi(text.substr(at + marker.size()));
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("kelvo-service did not start: " + file_text(log));
}

} // namespace kelvo::service::testing
