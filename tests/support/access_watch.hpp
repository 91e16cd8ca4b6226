#pragma once

// Tells whether anything opened or read a file since the watch began: for checks that a file is never read.

#include "base/unique_fd.hpp"

#include <gtest/gtest.h>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace kelvo::testing {

class AccessWatch {
public:
    explicit AccessWatch(const std::string& path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(m_fd.get(), 0);
        EXPECT_GE(::inotify_add_watch(m_fd.get(), path.c_str(), IN_OPEN | IN_ACCESS), 0);
    }
    bool touched() const
    {
        alignas(inotify_event) char events[4096];
        return ::read(m_fd.get(), events, sizeof events) > 0;
    }

private:
    UniqueFd m_fd;
};

} // namespace kelvo::testing
