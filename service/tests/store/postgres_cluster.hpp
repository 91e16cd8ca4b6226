#pragma once

// A throwaway PostgreSQL cluster for one test program, started when a test first asks for a database: initdb into a
// temporary folder, the server listening only on a Unix socket in that folder. A watchdog process stops it and
// removes the folder when the program ends, however it ends. initdb refuses root, so as root the cluster runs as
// `nobody`.

#include "store/postgres.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvo::service::testing {

// Whether this run of a test program is against PostgreSQL: CTest registers the storage and HTTP programs a second
// time with KELVO_TEST_STORE=postgresql.
inline bool testing_postgres()
{
    const char* store = std::getenv("KELVO_TEST_STORE");
    return store && std::string_view(store) == "postgresql";
}

class PostgresCluster {
public:
    static PostgresCluster& shared()
    {
        static PostgresCluster cluster;
        return cluster;
    }

    // A new, empty database; answers its connection URI.
    std::string create_database(std::string& name)
    {
        std::scoped_lock lock { m_mutex };
        start();
        name = "kelvo_" + std::to_string(++m_databases);
        admin_execute("CREATE DATABASE " + name);
        return uri(name);
    }

    void drop_database(const std::string& name)
    {
        std::scoped_lock lock { m_mutex };
        admin_execute("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    }

    // Stops the server and removes its folder: the watchdog sees its pipe close.
    void stop()
    {
        std::scoped_lock lock { m_mutex };
        if (m_watchdog <= 0)
            return;
        ::close(m_watchdog_pipe);
        int status = 0;
        ::waitpid(m_watchdog, &status, 0);
        m_watchdog = -1;
    }

private:
    PostgresCluster() = default;

    static std::string bin(const char* program)
    {
        const char* folder = std::getenv("KELVO_TEST_POSTGRES_BIN");
        return std::string(folder ? folder : "/usr/lib/postgresql/15/bin") + "/" + program;
    }

    std::string uri(const std::string& database) const
    {
        return "postgresql://postgres@/" + database + "?host=" + m_folder;
    }

    // As root, every command of the cluster runs as nobody.
    std::string as_owner() const
    {
        return m_owner ? "setpriv --reuid=" + std::to_string(m_owner->first)
                + " --regid=" + std::to_string(m_owner->second) + " --clear-groups -- "
                       : std::string();
    }

    void run(const std::string& command) const
    {
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("the test cluster failed: " + command);
    }

    void start()
    {
        if (m_watchdog > 0)
            return;
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-pg-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        m_folder = pattern;
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody)
                throw std::runtime_error("running as root, the test cluster needs the user nobody");
            m_owner = std::pair { nobody->pw_uid, nobody->pw_gid };
            if (::chown(m_folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
                throw std::runtime_error(std::string("chown: ") + std::strerror(errno));
        }
        const std::string data = m_folder + "/data";
        start_watchdog(data);
        make_data_folder(data);
        run("cd " + m_folder + " && " + as_owner() + bin("pg_ctl") + " -D " + data + " -l " + m_folder
            + "/server.log -w -s -o \"-c listen_addresses='' -c unix_socket_directories=" + m_folder
            + " -c fsync=off -c synchronous_commit=off -c full_page_writes=off\" start");
    }

    // initdb takes seconds and every test program of a run needs the same empty cluster: the first one made is kept
    // beside the build (KELVO_TEST_POSTGRES_CACHE) and copied.
    void make_data_folder(const std::string& data)
    {
#ifdef KELVO_TEST_POSTGRES_CACHE
        const std::string cache = KELVO_TEST_POSTGRES_CACHE;
        if (!std::filesystem::exists(cache + "/PG_VERSION")) {
            const int lock = ::open((cache + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
            if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
                throw std::runtime_error(std::string("the test cluster's cache lock: ") + std::strerror(errno));
            if (!std::filesystem::exists(cache + "/PG_VERSION")) {
                initdb(data);
                run("rm -rf " + cache + ".new && cp -a " + data + " " + cache + ".new && mv " + cache + ".new "
                    + cache);
            }
            ::close(lock);
            if (std::filesystem::exists(data + "/PG_VERSION"))
                return;
        }
        run("cp -a " + cache + " " + data);
#else
        initdb(data);
#endif
    }

    void initdb(const std::string& data) const
    {
        run("cd " + m_folder + " && " + as_owner() + bin("initdb") + " -D " + data
            + " -U postgres -A trust -E UTF8 --locale=C -N >" + m_folder + "/initdb.log 2>&1");
    }

    // A child that waits for the end of a pipe only this process writes to, then stops the server and removes the
    // folder.
    void start_watchdog(const std::string& data)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        const std::string script = "cat >/dev/null; cd /; " + as_owner() + bin("pg_ctl") + " -D " + data
            + " -m immediate -w -s stop >/dev/null 2>&1; rm -rf " + m_folder;
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(ends[0], STDIN_FILENO);
            ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ends[0]);
        if (child < 0)
            throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        m_watchdog = child;
        m_watchdog_pipe = ends[1];
    }

    void admin_execute(const std::string& sql)
    {
        auto connection = postgres::Connection::open(uri("postgres"));
        if (!connection.ok())
            throw std::runtime_error(connection.error());
        if (auto done = connection->execute(sql.c_str()); !done.ok())
            throw std::runtime_error(done.error());
    }

    std::mutex m_mutex;
    std::string m_folder;
    std::optional<std::pair<uid_t, gid_t>> m_owner;
    pid_t m_watchdog { -1 };
    int m_watchdog_pipe { -1 };
    int m_databases {};
};

// Stops the cluster once every test ran, if one was started.
class PostgresClusterEnvironment : public ::testing::Environment {
public:
    void TearDown() override { PostgresCluster::shared().stop(); }
};

inline ::testing::Environment* const postgres_cluster_environment
    = ::testing::AddGlobalTestEnvironment(new PostgresClusterEnvironment);

} // namespace kelvo::service::testing
