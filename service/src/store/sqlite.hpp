#pragma once

// Thin owners for an SQLite connection and its statements. Statements are prepared once per
// connection and reused; a Query binds one use of a statement and resets it when it ends.

#include "base/result.hpp"
#include "base/unique_handle.hpp"

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>

namespace kelvo::service::sqlite {

struct CloseDatabase {
    void operator()(sqlite3* database) const { sqlite3_close_v2(database); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using UniqueDatabase = UniqueHandle<sqlite3*, CloseDatabase>;
using UniqueStatement = UniqueHandle<sqlite3_stmt*, FinalizeStatement>;

// One use of a prepared statement: parameters bound, rows read, then reset for the next use.
class Query {
public:
    Query(sqlite3* database, sqlite3_stmt* statement)
        : m_database(database)
        , m_statement(statement)
    {
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    Query(Query&& other) noexcept
        : m_database(other.m_database)
        , m_statement(std::exchange(other.m_statement, nullptr))
    {
    }
    Query& operator=(Query&&) = delete;
    ~Query();

    // Binds parameters 1, 2, … in order.
    template <typename... Values> Result<void> bind(const Values&... values)
    {
        [[maybe_unused]] int index = 0;
        Result<void> result;
        ((result = result ? bind_one(++index, values) : std::move(result)), ...);
        return result;
    }

    // True while there is a row to read; false when the statement is done.
    Result<bool> step();
    // Runs a statement that answers no rows.
    Result<void> run();

    std::int64_t integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    std::optional<std::int64_t> optional_integer(int column) const;
    std::string text(int column) const;

private:
    template <std::integral T>
    requires(!std::same_as<T, bool>) Result<void> bind_one(int index, T value)
    {
        return bind_integer(index, static_cast<std::int64_t>(value));
    }
    Result<void> bind_integer(int index, std::int64_t value);
    Result<void> bind_one(int index, std::string_view value);
    Result<void> bind_one(int index, const std::string& value) { return bind_one(index, std::string_view { value }); }
    Result<void> bind_one(int index, const char* value) { return bind_one(index, std::string_view { value }); }
    Result<void> bind_one(int index, std::nullopt_t);
    template <typename T> Result<void> bind_one(int index, const std::optional<T>& value)
    {
        return value ? bind_one(index, *value) : bind_one(index, std::nullopt);
    }
    Error failure(std::string_view doing) const;

    sqlite3* m_database;
    sqlite3_stmt* m_statement;
};

enum class TransactionKind {
    read, // a consistent snapshot for several reads
    write, // takes the write lock at once, so a read never has to be upgraded under contention
};

class Connection {
public:
    // Opens (creating if needed) the database file with WAL, foreign keys and a busy timeout.
    static Result<Connection> open(const std::filesystem::path& path);

    // Runs SQL text without parameters: pragmas and the schema.
    Result<void> execute(const char* sql);

    // Prepares `sql` once per connection; the text must live as long as the connection (a literal).
    template <typename... Values> Result<Query> query(const char* sql, const Values&... values)
    {
        auto statement = KELVO_TRY(prepared(sql));
        Query query { m_database.get(), statement };
        KELVO_TRY(query.bind(values...));
        return query;
    }

    // Runs a statement that answers no rows and returns how many rows it changed.
    template <typename... Values> Result<std::int64_t> change(const char* sql, const Values&... values)
    {
        // Outside a transaction the statement is a write of its own: the file is checked as begin() checks it.
        if (sqlite3_get_autocommit(m_database.get()))
            KELVO_TRY(check_file_in_place());
        auto query = KELVO_TRY(this->query(sql, values...));
        KELVO_TRY(query.run());
        return std::int64_t { sqlite3_changes64(m_database.get()) };
    }

    std::int64_t last_insert_id() const { return sqlite3_last_insert_rowid(m_database.get()); }
    // Rows changed through this connection since it opened.
    std::int64_t total_changes() const { return sqlite3_total_changes64(m_database.get()); }

    // A write transaction first checks that the file opened is still the one at its path (see check_file_in_place).
    Result<void> begin(TransactionKind kind);
    Result<void> commit();
    void rollback();

    // Fails when the database file was removed or replaced since it was opened (its folder deleted, say): writes to
    // the open handle would succeed and be lost, so nothing more is written.
    Result<void> check_file_in_place() const;

    Error failure(std::string_view doing) const;

private:
    explicit Connection(UniqueDatabase database)
        : m_database(std::move(database))
    {
    }
    Result<sqlite3_stmt*> prepared(const char* sql);

    // Statements are finalised before the connection closes: members end in reverse order.
    UniqueDatabase m_database;
    std::unordered_map<const char*, UniqueStatement> m_statements;
    std::filesystem::path m_path;
    dev_t m_device {};
    ino_t m_inode {};
};

// The error of the last failed call on `database`, led by `text`: a full disk is ErrorKind::no_space.
Error database_error(sqlite3* database, std::string text);

// Rolls back unless committed; every change of several rows goes through one.
class Transaction {
public:
    static Result<Transaction> begin(Connection& connection, TransactionKind kind);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction(Transaction&& other) noexcept
        : m_connection(std::exchange(other.m_connection, nullptr))
    {
    }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction()
    {
        if (m_connection)
            m_connection->rollback();
    }

    // A failed commit rolls back too, so the connection never stays inside a transaction.
    Result<void> commit();

private:
    explicit Transaction(Connection& connection)
        : m_connection(&connection)
    {
    }
    Connection* m_connection;
};

} // namespace kelvo::service::sqlite
