#pragma once

#include "store/store.hpp"
#include "support/temp_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace kelvo::service::testing {

namespace fs = std::filesystem;

using ::kelvo::testing::TempFolder;

inline Time at(std::int64_t seconds) { return Time { std::chrono::seconds { seconds } }; }

// A token hash or audio digest that differs by `seed`.
inline std::string digest(int seed)
{
    std::string text = std::to_string(seed);
    return std::string(64 - text.size(), 'a') + text;
}

// Ends the test with the store's text when a call faults (GoogleTest reports the exception); yields the value.
template <typename T> T checked(Result<T> result)
{
    if (!result.ok())
        throw std::runtime_error(result.error());
    return std::move(result).value();
}

} // namespace kelvo::service::testing
