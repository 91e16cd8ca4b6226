/*
 * Gives tests that store files under XDG_DATA_HOME a fixture, plus helpers to plant, read back and
 * inspect those files. SetUp remembers XDG_DATA_HOME and HOME and TearDown puts both back, so a
 * test may change or unset either one. The folders below the root are not made in advance; a test
 * or the code under test creates them.
 */
#pragma once

// A fresh per-user data folder for each test: XDG_DATA_HOME points at a new temporary folder, removed afterwards.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kelvo::testing {

class DataHomeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kelvo-data-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_saved_data_home = saved("XDG_DATA_HOME");
        m_saved_home = saved("HOME");
        ::setenv("XDG_DATA_HOME", m_root.c_str(), 1);
    }

    void TearDown() override
    {
        restore("XDG_DATA_HOME", m_saved_data_home);
        restore("HOME", m_saved_home);
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    const std::string& root() const { return m_root; }
    // The administrator build's data folder, where the vault keeps its files.
    std::string vault_folder() const { return m_root + "/com.tarvine.kelvoplay.admin"; }
    std::string key_path() const { return vault_folder() + "/owner-session.key"; }

    static std::string read_file(const std::string& path)
    {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    static void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0600)
    {
        {
            // The inner scope closes the stream, flushing its bytes, before the mode is set. chmod
            // then applies the exact mode whatever the umask, also on a file that already existed.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << bytes;
            ASSERT_TRUE(out.good()) << path;
        }
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }

    static std::vector<std::string> names_in(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified, so sorting lets callers compare with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    static mode_t mode_of(const std::string& path)
    {
        // lstat looks at a link itself, not its target. The mask drops the file type: 0100600
        // becomes 0600.
        struct stat status { };
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }

private:
    static std::optional<std::string> saved(const char* name)
    {
        const char* value = std::getenv(name);
        // nullopt keeps an unset variable apart from one set to empty.
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::string m_root;
    std::optional<std::string> m_saved_data_home;
    std::optional<std::string> m_saved_home;
};

} // namespace kelvo::testing
