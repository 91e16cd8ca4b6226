#pragma once

#include "audio/audio_files.hpp"
#include "store/postgres_cluster.hpp"
#include "store/store.hpp"
#include "support/temp_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <optional>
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

// A whole file, or empty text (and a failed test) when it cannot be read.
inline std::string read_bytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.is_open()) << path;
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

#ifdef KELVO_SERVICE_FIXTURES
// A file of the test fixtures (a short tone as MP3, WAV, FLAC…).
inline std::string fixture_bytes(const std::string& name)
{
    return read_bytes(fs::path(KELVO_SERVICE_FIXTURES) / name);
}
#endif

// Ends the test with the store's text when a call faults (GoogleTest reports the exception); yields the value.
template <typename T> T checked(Result<T> result)
{
    if (!result.ok())
        throw std::runtime_error(result.error());
    return std::move(result).value();
}

// Audio the folder kept; a refusal (as if the disk were full) fails the test.
inline StoredAudio stored(Result<Outcome<StoredAudio, AudioRefusal>> result)
{
    auto outcome = checked(std::move(result));
    EXPECT_TRUE(outcome.ok()) << "refused as if the disk were full";
    return outcome.ok() ? outcome.value() : StoredAudio {};
}

// Where a test's store keeps its data: the SQLite file given, or a fresh database of the program's PostgreSQL
// cluster when the program runs against PostgreSQL. Each open() is another store on the same data, as another
// process would open it.
class TestDatabase {
public:
    explicit TestDatabase(fs::path sqlite_file)
        : m_sqlite_file(std::move(sqlite_file))
    {
        if (testing_postgres())
            m_uri = PostgresCluster::shared().create_database(m_name);
    }
    ~TestDatabase()
    {
        if (m_uri)
            PostgresCluster::shared().drop_database(m_name);
    }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    Result<std::unique_ptr<Store>> try_open() const
    {
        return m_uri ? open_postgres_store(*m_uri) : open_sqlite_store(m_sqlite_file);
    }
    std::unique_ptr<Store> open() const { return checked(try_open()); }

    // The PostgreSQL URI, for a command's --database; none for SQLite.
    const std::optional<std::string>& uri() const { return m_uri; }
    const fs::path& sqlite_file() const { return m_sqlite_file; }

private:
    fs::path m_sqlite_file;
    std::string m_name;
    std::optional<std::string> m_uri;
};

} // namespace kelvo::service::testing
