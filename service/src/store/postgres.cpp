/*
 * Runs SQL through libpq and turns its outcomes into Result values. A store takes a Lease from the
 * Pool and sends statements over its Connection, where query() and change() both pass through
 * run(), and reads the answer from Rows. Failed statements go through failure(), which also notes
 * whether the transaction may be tried again. When the Lease ends, give_back() rolls back what was
 * left open and keeps or drops the connection, so the Pool must outlive its leases.
 */
#include "store/postgres.hpp"

#include <charconv>
#include <cstring>

namespace kelvo::service::postgres {

namespace {

// SQLSTATEs after which the same transaction, run again, may well succeed.
constexpr std::string_view serialization_failure = "40001";
constexpr std::string_view deadlock_detected = "40P01";
constexpr std::string_view disk_full = "53100";

// libpq's messages end in a line break and may run over several lines; the service logs one line.
std::string one_line(std::string_view text)
{
    // Each run of blanks becomes one space, and those at either end are dropped: "ERROR:  no\n"
    // becomes "ERROR: no".
    std::string line;
    for (char c : text) {
        const bool blank = c == '\n' || c == '\t' || c == ' ';
        if (!blank)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// What a connection failure says, with any password of `uri` blanked out in case the server or libpq repeats it.
std::string without_password(std::string text, const std::string& uri)
{
    char* problem = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &problem);
    PQfreemem(problem);
    if (!options)
        return text;
    for (auto* option = options; option->keyword; ++option) {
        if (std::strcmp(option->keyword, "password") != 0 || !option->val || !*option->val)
            continue;
        const std::string password = option->val;
        for (auto at = text.find(password); at != std::string::npos; at = text.find(password, at))
            text.replace(at, password.size(), "***");
    }
    PQconninfoFree(options);
    return text;
}

} // namespace

bool is_connection_uri(std::string_view text)
{
    return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

std::string Rows::text(int row, int column) const
{
    // Built from the reported length. SQL NULL also reads as an empty string, so a caller who must
    // tell them apart asks is_null() first.
    return std::string(
        PQgetvalue(m_result.get(), row, column), static_cast<std::size_t>(PQgetlength(m_result.get(), row, column)));
}

std::int64_t Rows::integer(int row, int column) const
{
    const char* text = PQgetvalue(m_result.get(), row, column);
    // from_chars leaves the value alone when it fails, so NULL, text without a leading number and
    // a number out of range read as 0. Use optional_integer() where NULL matters.
    std::int64_t value = 0;
    std::from_chars(text, text + PQgetlength(m_result.get(), row, column), value);
    return value;
}

std::optional<std::int64_t> Rows::optional_integer(int row, int column) const
{
    if (is_null(row, column))
        return std::nullopt;
    return integer(row, column);
}

// The text form is "t" or "f"; NULL is an empty string, whose first character is the terminator,
// and so reads as false.
bool Rows::boolean(int row, int column) const { return PQgetvalue(m_result.get(), row, column)[0] == 't'; }

std::int64_t Rows::changed() const
{
    // PQcmdTuples answers an empty string for statements that count no rows, such as CREATE TABLE,
    // which gives 0 here.
    const char* text = PQcmdTuples(m_result.get());
    std::int64_t value = 0;
    std::from_chars(text, text + std::strlen(text), value);
    return value;
}

Result<Connection> Connection::open(const std::string& uri)
{
    if (!is_connection_uri(uri))
        return make_error("postgresql: a database is named by a URI starting postgresql:// or postgres://");
    // Parsed once before connecting, so an unreadable URI gets a fixed message instead of libpq's
    // own.
    char* problem = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &problem);
    PQfreemem(problem); // its text may quote the URI
    if (!options)
        return make_error("postgresql: the database URI cannot be read");
    PQconninfoFree(options);

    Connection connection { UniqueConnection { PQconnectdb(uri.c_str()) } };
    if (!connection.m_connection)
        return make_error("postgresql: out of memory while connecting");
    if (PQstatus(connection.m_connection.get()) != CONNECTION_OK)
        return make_error("postgresql: cannot connect: "
            + without_password(one_line(PQerrorMessage(connection.m_connection.get())), uri));
    // Times and texts are the service's own; the server's notices go nowhere.
    PQsetNoticeProcessor(
        connection.m_connection.get(), [](void*, const char*) {}, nullptr);
    KELVO_TRY(connection.execute("SET client_encoding = 'UTF8'"));
    return connection;
}

Error Connection::failure(const PGresult* result, const char* sql)
{
    // A null result, as when libpq runs out of memory, has no SQLSTATE: it is not marked for
    // retry, and the message comes from the connection.
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    m_may_retry = state && (state == serialization_failure || state == deadlock_detected);
    std::string message = result ? PQresultErrorMessage(result) : "";
    if (message.empty())
        message = PQerrorMessage(m_connection.get());
    // The server's disk is full: the service answers that as it answers its own full disk.
    const bool no_space = state && std::string_view(state) == disk_full;
    return make_error(
        no_space ? ErrorKind::no_space : ErrorKind::other, "postgresql: " + one_line(message) + " in \"" + sql + "\"");
}

Result<void> Connection::execute(const char* sql)
{
    // Cleared for each statement, so may_retry() must be asked before the next one is sent.
    // rollback() goes straight to PQexec and leaves the answer standing.
    m_may_retry = false;
    UniqueResult result { PQexec(m_connection.get(), sql) };
    const auto status = PQresultStatus(result.get());
    if (!result || (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK))
        return failure(result.get(), sql);
    return {};
}

Result<Rows> Connection::run(const char* sql, const std::vector<Parameter>& parameters)
{
    m_may_retry = false;
    for (const auto& value : parameters) {
        // libpq takes text parameters up to their first NUL; PostgreSQL's text holds none.
        if (value && value->find('\0') != std::string::npos)
            return make_error(std::string("postgresql: a text with a NUL character in \"") + sql + "\"");
    }
    // These pointers borrow from the parameters, which outlive the call; a null pointer is SQL
    // NULL.
    std::vector<const char*> values;
    values.reserve(parameters.size());
    for (const auto& value : parameters)
        values.push_back(value ? value->c_str() : nullptr);
    // The null arrays leave the parameter types to the server and mark the values as text, and the
    // final 0 asks for text results, which Rows relies on.
    UniqueResult result { PQexecParams(
        m_connection.get(), sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0) };
    const auto status = PQresultStatus(result.get());
    if (!result || (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK))
        return failure(result.get(), sql);
    return Rows { std::move(result) };
}

void Connection::rollback()
{
    if (PQtransactionStatus(m_connection.get()) != PQTRANS_IDLE)
        UniqueResult { PQexec(m_connection.get(), "ROLLBACK") };
}

Result<Pool::Lease> Pool::take()
{
    std::unique_lock lock { m_mutex };
    // m_open counts connections that are idle, lent or still being opened, so with a size of 4 and
    // 4 lent, a fifth caller waits here.
    m_returned.wait(lock, [this] { return !m_idle.empty() || m_open < m_size; });
    if (!m_idle.empty()) {
        auto connection = std::move(m_idle.back());
        m_idle.pop_back();
        return Lease { *this, std::move(connection) };
    }
    // The place is reserved before unlocking, so other callers cannot exceed the size while this
    // one connects, and they need not wait for the network. A failed attempt hands the place back
    // and wakes a waiter.
    ++m_open;
    lock.unlock();
    auto opened = Connection::open(m_uri);
    if (!opened.ok()) {
        lock.lock();
        --m_open;
        m_returned.notify_one();
        return std::move(opened).take_error();
    }
    return Lease { *this, std::make_unique<Connection>(std::move(opened).value()) };
}

void Pool::give_back(std::unique_ptr<Connection> connection)
{
    // Done before locking, since it may wait for the server. It undoes uncommitted work, so the
    // next borrower starts outside a transaction, and it can reveal a lost connection to the check
    // below.
    connection->rollback();
    std::scoped_lock lock { m_mutex };
    if (connection->broken())
        --m_open;
    else
        m_idle.push_back(std::move(connection));
    // Needed in both cases: a waiter can take the returned connection or open a new one in the
    // place of a broken one.
    m_returned.notify_one();
}

} // namespace kelvo::service::postgres
