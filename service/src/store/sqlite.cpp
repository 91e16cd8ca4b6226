#include "store/sqlite.hpp"

#include "base/system_error.hpp"

#include <cerrno>
#include <chrono>
#include <sys/stat.h>

namespace kelvo::service::sqlite {

namespace {

// Long enough for an administrator's command to wait out a server's write, and the other way round.
constexpr std::chrono::milliseconds busy_timeout { 10'000 };

} // namespace

Error database_error(sqlite3* database, std::string text)
{
    // The low byte of an extended code is the primary one: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xff is 10, SQLITE_IOERR. Comparing the unmasked code would miss such variants.
    const int code = sqlite3_extended_errcode(database);
    const int system_code = sqlite3_system_errno(database);
    // SQLite reports a full disk as SQLITE_FULL; a failed write it could not tell apart is an I/O error whose system
    // error says so.
    const bool full = (code & 0xff) == SQLITE_FULL
        || ((code & 0xff) == SQLITE_IOERR && error_kind_of(system_code) == ErrorKind::no_space);
    return make_error(full ? ErrorKind::no_space : ErrorKind::other, std::move(text));
}

// The statement belongs to the connection's cache, so it is reset here and not finalised. A
// moved-from Query holds null and does nothing.
Query::~Query()
{
    // The analyser, following a failed Result<Query> into std::variant, takes it for a Query never constructed.
    if (m_statement) { // NOLINT(clang-analyzer-core.uninitialized.Branch)
        // A SELECT left partly read would otherwise keep its read snapshot open. The reset does
        // not drop bound values, hence the separate call after it.
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
}

// Quotes the SQL with its placeholders, so bound values do not show up in the message.
Error Query::failure(std::string_view doing) const
{
    return database_error(m_database,
        "sqlite: " + std::string(doing) + ": " + sqlite3_errmsg(m_database) + " in \"" + sqlite3_sql(m_statement)
            + "\"");
}

Result<void> Query::bind_integer(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK)
        return failure("bind");
    return {};
}

Result<void> Query::bind_one(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes now, because the Query returned by
    // Connection::query() can outlive the arguments it was given.
    if (sqlite3_bind_text64(m_statement, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return failure("bind");
    return {};
}

Result<void> Query::bind_one(int index, std::nullopt_t)
{
    if (sqlite3_bind_null(m_statement, index) != SQLITE_OK)
        return failure("bind");
    return {};
}

// Stop after false: stepping a finished statement again would run it from the start.
Result<bool> Query::step()
{
    switch (sqlite3_step(m_statement)) {
    case SQLITE_ROW:
        return true;
    case SQLITE_DONE:
        return false;
    default:
        return failure("step");
    }
}

Result<void> Query::run()
{
    if (KELVO_TRY(step()))
        return make_error(
            "sqlite: a statement that changes rows answered one: " + std::string(sqlite3_sql(m_statement)));
    return {};
}

std::optional<std::int64_t> Query::optional_integer(int column) const
{
    // integer() gives 0 for NULL, so without this test an unset paid_until would look like a
    // stored 0.
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
        return std::nullopt;
    return integer(column);
}

std::string Query::text(int column) const
{
    // The text is fetched before its length, because sqlite3_column_bytes then counts the UTF-8
    // form just produced. NULL comes back as an empty string.
    auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                 : std::string();
}

Result<Connection> Connection::open(const std::filesystem::path& path)
{
    sqlite3* raw = nullptr;
    int status = sqlite3_open_v2(
        path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // Takes ownership before the status is looked at, since SQLite usually hands out a handle even
    // when opening fails and that handle must be closed too.
    Connection connection { UniqueDatabase { raw } };
    if (status != SQLITE_OK)
        return make_error(
            "sqlite: cannot open " + path.string() + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(status)));
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout.count()));
    // WAL lets readers go on while one writer writes; NORMAL sync keeps the file consistent after a crash and
    // only a power cut can lose the last commits.
    KELVO_TRY(connection.execute("PRAGMA journal_mode = WAL"));
    KELVO_TRY(connection.execute("PRAGMA synchronous = NORMAL"));
    // Applies per connection and is ignored inside a transaction, so it is set at each open.
    // Without it the schema's REFERENCES and ON DELETE CASCADE clauses have no effect.
    KELVO_TRY(connection.execute("PRAGMA foreign_keys = ON"));
    // The file exists now: what it is (device and inode) is what every later write checks.
    struct stat file { };
    if (::stat(path.c_str(), &file) != 0)
        return system_error("sqlite: cannot look at " + path.string(), errno);
    // A relative path is resolved afresh at each check, so the working directory must not change
    // while the connection is in use.
    connection.m_path = path;
    connection.m_device = file.st_dev;
    connection.m_inode = file.st_ino;
    return connection;
}

Result<void> Connection::check_file_in_place() const
{
    struct stat status { };
    if (::stat(m_path.c_str(), &status) != 0) {
        // A missing file or folder falls through to the "removed or replaced" error; other
        // failures, such as denied permission, keep their system error.
        if (errno != ENOENT && errno != ENOTDIR)
            return system_error("sqlite: cannot look at " + m_path.string(), errno);
    } else if (status.st_dev == m_device && status.st_ino == m_inode) {
        return {};
    }
    return make_error("sqlite: the database file " + m_path.string()
        + " was removed or replaced while in use; nothing more is written to it");
}

Error Connection::failure(std::string_view doing) const
{
    return database_error(m_database.get(), "sqlite: " + std::string(doing) + ": " + sqlite3_errmsg(m_database.get()));
}

Result<void> Connection::execute(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_database.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(m_database.get());
        // The message was allocated by SQLite, so it is freed here, after being copied.
        sqlite3_free(message);
        return database_error(m_database.get(), "sqlite: " + text);
    }
    return {};
}

// The cache is keyed by the pointer, not the characters, so a buffer refilled with other SQL would
// get the old statement. Two live Query objects for one literal share a statement; the first must
// end before the second starts.
Result<sqlite3_stmt*> Connection::prepared(const char* sql)
{
    if (auto found = m_statements.find(sql); found != m_statements.end())
        return found->second.get();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(m_database.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK)
        return failure("prepare \"" + std::string(sql) + "\"");
    UniqueStatement statement { raw };
    return m_statements.emplace(sql, std::move(statement)).first->second.get();
}

Result<void> Connection::begin(TransactionKind kind)
{
    if (kind == TransactionKind::write)
        KELVO_TRY(check_file_in_place());
    // IMMEDIATE waits for the write lock here, up to the busy timeout; DEFERRED takes no lock
    // until the first read.
    return execute(kind == TransactionKind::write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Result<void> Connection::commit() { return execute("COMMIT"); }

void Connection::rollback()
{
    // SQLite may already have rolled back by itself, after a full disk for instance, and a second
    // ROLLBACK would be an error.
    if (!sqlite3_get_autocommit(m_database.get()))
        sqlite3_exec(m_database.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<Transaction> Transaction::begin(Connection& connection, TransactionKind kind)
{
    KELVO_TRY(connection.begin(kind));
    // Keeps the connection's address, so the connection must neither move nor end before the
    // transaction does.
    return Transaction { connection };
}

Result<void> Transaction::commit()
{
    // Cleared first so the destructor will not roll back as well; commit() can therefore be called
    // just once.
    auto* connection = std::exchange(m_connection, nullptr);
    auto committed = connection->commit();
    // A COMMIT that fails can leave the transaction open. The error was built before this
    // rollback, so it still describes the commit.
    if (!committed)
        connection->rollback();
    return committed;
}

} // namespace kelvo::service::sqlite
