/*
 * Owns a POSIX file descriptor, with -1 meaning none held.
 */
#pragma once

#include "base/unique_handle.hpp"

#include <unistd.h>

namespace kelvo {

struct CloseFd {
    void operator()(int fd) const { ::close(fd); }
};

using UniqueFd = UniqueHandle<int, CloseFd, -1>;

} // namespace kelvo
