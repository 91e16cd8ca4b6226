#pragma once

// Thin owners for libpq: a connection, the rows of one statement, and a small pool of connections for a store
// called from several threads. Statements are sent with $n parameters in text form, never with values spliced
// into the SQL.

#include "base/result.hpp"
#include "base/unique_handle.hpp"

#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <libpq-fe.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::service::postgres {

struct FinishConnection {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct ClearResult {
    void operator()(PGresult* result) const { PQclear(result); }
};
using UniqueConnection = UniqueHandle<PGconn*, FinishConnection>;
using UniqueResult = UniqueHandle<PGresult*, ClearResult>;

// True for the URI forms the service takes: postgresql://… and postgres://….
bool is_connection_uri(std::string_view text);

// The rows a statement answered, read as text.
class Rows {
public:
    explicit Rows(UniqueResult result)
        : m_result(std::move(result))
    {
    }
    int size() const { return PQntuples(m_result.get()); }
    bool is_null(int row, int column) const { return PQgetisnull(m_result.get(), row, column) != 0; }
    std::string text(int row, int column) const;
    std::int64_t integer(int row, int column) const;
    std::optional<std::int64_t> optional_integer(int row, int column) const;
    bool boolean(int row, int column) const;
    // Rows an INSERT, UPDATE or DELETE changed.
    std::int64_t changed() const;

private:
    UniqueResult m_result;
};

// One row of a Rows, for the functions that turn a row into a value.
struct Row {
    const Rows& rows;
    int index;
    std::string text(int column) const { return rows.text(index, column); }
    std::int64_t integer(int column) const { return rows.integer(index, column); }
    std::optional<std::int64_t> optional_integer(int column) const { return rows.optional_integer(index, column); }
    bool boolean(int column) const { return rows.boolean(index, column); }
};

// A parameter in libpq's text form; nullopt is SQL NULL.
using Parameter = std::optional<std::string>;

template <std::integral T>
requires(!std::same_as<T, bool>) Parameter parameter(T value) { return std::to_string(value); }
inline Parameter parameter(bool value) { return std::string(value ? "t" : "f"); }
inline Parameter parameter(std::string_view value) { return std::string(value); }
inline Parameter parameter(const std::string& value) { return value; }
inline Parameter parameter(const char* value) { return std::string(value); }
inline Parameter parameter(std::nullopt_t) { return std::nullopt; }
template <typename T> Parameter parameter(const std::optional<T>& value)
{
    return value ? parameter(*value) : std::nullopt;
}

class Connection {
public:
    // Connects with a libpq connection URI. Error texts never repeat the URI: it may hold a password.
    static Result<Connection> open(const std::string& uri);

    // Runs SQL text without parameters: transaction control and the schema.
    Result<void> execute(const char* sql);

    template <typename... Values> Result<Rows> query(const char* sql, const Values&... values)
    {
        return run(sql, { parameter(values)... });
    }

    // Runs a statement that answers no rows and returns how many rows it changed.
    template <typename... Values> Result<std::int64_t> change(const char* sql, const Values&... values)
    {
        return KELVO_TRY(run(sql, { parameter(values)... })).changed();
    }

    // The last failure was a serialization failure or a deadlock: the whole transaction may be tried again.
    bool may_retry() const { return m_may_retry; }
    // The server went away; the connection is of no further use.
    bool broken() const { return PQstatus(m_connection.get()) != CONNECTION_OK; }
    void rollback();

private:
    explicit Connection(UniqueConnection connection)
        : m_connection(std::move(connection))
    {
    }
    Result<Rows> run(const char* sql, const std::vector<Parameter>& parameters);
    Error failure(const PGresult* result, const char* sql);

    UniqueConnection m_connection;
    bool m_may_retry {};
};

// At most `size` connections, opened when first needed; a caller waits for a free one.
class Pool {
public:
    Pool(std::string uri, std::size_t size)
        : m_uri(std::move(uri))
        , m_size(size)
    {
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // A connection lent until the lease ends; a broken one is closed then instead of going back.
    class Lease {
    public:
        Lease(Pool& pool, std::unique_ptr<Connection> connection)
            : m_pool(&pool)
            , m_connection(std::move(connection))
        {
        }
        Lease(Lease&& other) noexcept = default;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease()
        {
            if (m_connection)
                m_pool->give_back(std::move(m_connection));
        }
        Connection& operator*() const { return *m_connection; }
        Connection* operator->() const { return m_connection.get(); }

    private:
        Pool* m_pool;
        std::unique_ptr<Connection> m_connection;
    };

    Result<Lease> take();

private:
    void give_back(std::unique_ptr<Connection> connection);

    std::string m_uri;
    std::size_t m_size;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<Connection>> m_idle;
    std::size_t m_open {};
};

} // namespace kelvo::service::postgres
