#pragma once

#include "store/store.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace kelvo::service::testing {

namespace fs = std::filesystem;

// A folder of its own for each test, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "kelvo-service-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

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
