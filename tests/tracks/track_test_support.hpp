#pragma once

// Small fixtures shared by the track tests: a temporary folder, files with known content, forked children.

#include "support/temp_folder.hpp"
#include "tracks/track_store.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvo::tracks::testing {

namespace fs = std::filesystem;

using ::kelvo::testing::TempFolder;

inline void write_file(const std::string& path, std::string_view content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Content that differs from file to file, so a copy of the wrong file or a short copy shows.
inline std::string sample_content(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string content(size, '\0');
    for (auto& byte : content)
        byte = static_cast<char>(random());
    return content;
}

inline struct stat stat_of(const std::string& path)
{
    struct stat status { };
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// The two folders of the track store inside `root`: resource/ (with music/) and data/.
inline Folders folders_in(const TempFolder& root) { return Folders { root / "resource", root / "data" }; }

struct ChildOutcome {
    int status { 0 };
    std::string output; // what the child wrote with `say`
};

// Runs `body` in a forked child; `say` sends text back. The child ends with _exit, never returning into the test.
inline ChildOutcome run_in_child(const std::function<void(const std::function<void(std::string_view)>& say)>& body)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        auto say = [fd = pipe_ends[1]](std::string_view text) {
            while (!text.empty()) {
                ssize_t written = ::write(fd, text.data(), text.size());
                if (written <= 0)
                    break;
                text.remove_prefix(static_cast<std::size_t>(written));
            }
        };
        body(say);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    ChildOutcome outcome;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        outcome.output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipe_ends[0]);
    ::waitpid(child, &outcome.status, 0);
    return outcome;
}

} // namespace kelvo::tracks::testing
