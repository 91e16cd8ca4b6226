/*
 * Exercises the SQLite wrapper directly, below the store: statements and their reuse, transactions
 * that roll back when they go out of scope, and the kinds and texts of errors. Each test gets a
 * new file with one table whose NOT NULL column gives an easy way to make a change fail. Two tests
 * take the file's room or the file itself away under an open connection.
 */
#include "store/sqlite.hpp"
#include "store_test_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kelvo;
using namespace kelvo::service;
using namespace kelvo::service::testing;
using sqlite::Connection;
using sqlite::Transaction;
using sqlite::TransactionKind;

// The folder is declared before the connection, so the connection closes before the folder is
// removed. The connection is optional because it is opened in SetUp, where a failure can be
// reported.
class SqliteConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection.emplace(checked(Connection::open(folder.path() / "db.sqlite")));
        checked(connection->execute("CREATE TABLE t (n INTEGER NOT NULL, s TEXT)"));
    }

    std::int64_t rows()
    {
        auto query = checked(connection->query("SELECT count(*) FROM t"));
        checked(query.step());
        return query.integer(0);
    }

    TempFolder folder;
    std::optional<Connection> connection;
};

TEST_F(SqliteConnection, TransactionsRollBackUnlessCommitted)
{
    {
        auto transaction = checked(Transaction::begin(*connection, TransactionKind::write));
        checked(connection->change("INSERT INTO t (n) VALUES (?)", 1));
    }
    // The transaction left its scope without a commit, so its destructor has already undone the
    // insert.
    EXPECT_EQ(rows(), 0);
    {
        auto transaction = checked(Transaction::begin(*connection, TransactionKind::write));
        checked(connection->change("INSERT INTO t (n) VALUES (?)", 1));
        checked(connection->change("INSERT INTO t (n) VALUES (?)", 2));
        checked(transaction.commit());
    }
    EXPECT_EQ(rows(), 2);
    {
        auto transaction = checked(Transaction::begin(*connection, TransactionKind::write));
        checked(connection->change("INSERT INTO t (n) VALUES (?)", 3));
        // A null breaks the column's rule. The insert of 3 before it had succeeded, and it goes
        // too, since the scope ends without a commit.
        EXPECT_FALSE(connection->change("INSERT INTO t (n) VALUES (?)", std::nullopt).ok()) << "NOT NULL";
    }
    EXPECT_EQ(rows(), 2) << "a failed change takes the whole transaction back";
}

TEST_F(SqliteConnection, AReusedStatementStartsAfreshEachTime)
{
    struct Case {
        std::int64_t n;
        std::optional<std::string> s;
    };
    // The explicit length of 10 keeps the text after the zero byte: 3 letters, the zero and 6
    // more. The empty string and the null are separate rows because both read back as empty text,
    // and the IS NULL column tells them apart.
    const Case cases[] = { { 1, "one" }, { 2, std::nullopt }, { 3, "" }, { 4, std::string("nul\0inside", 10) } };
    for (const auto& [n, s] : cases)
        checked(connection->change("INSERT INTO t (n, s) VALUES (?, ?)", n, s));
    for (const auto& [n, s] : cases) {
        // A query left unfinished must not leave its row or bindings to the next use.
        auto query = checked(connection->query("SELECT s, s IS NULL FROM t WHERE n = ?", n));
        // One step reads the row but not the end of the results, so each query is dropped
        // unfinished before the next one asks for the same SQL.
        ASSERT_TRUE(checked(query.step())) << n;
        EXPECT_EQ(query.integer(1) != 0, !s.has_value()) << n;
        EXPECT_EQ(query.text(0), s.value_or("")) << n;
    }
}

TEST_F(SqliteConnection, ErrorsNameTheStatement)
{
    auto missing = connection->query("SELECT nothing FROM nowhere");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("nowhere"), std::string::npos) << missing.error();
    // A statement that returns rows is refused where a change is expected.
    auto rows = connection->change("SELECT 1");
    ASSERT_FALSE(rows.ok());
}

TEST_F(SqliteConnection, AFullDatabaseIsANoSpaceError)
{
    // The database may not grow past its current pages: the next page it needs fails as a full disk does.
    auto pages = checked(connection->query("PRAGMA page_count"));
    ASSERT_TRUE(checked(pages.step()));
    const auto most = "PRAGMA max_page_count = " + std::to_string(pages.integer(0));
    checked(connection->execute(most.c_str()));
    // 65,536 bytes is SQLite's largest page size, so with its header the row cannot fit on one
    // page and needs new ones.
    const std::string row(64 * 1024, 'x');
    auto full = connection->change("INSERT INTO t (n, s) VALUES (?, ?)", 1, row);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error_kind(), ErrorKind::no_space) << full.error();
    // The lambda gives KELVO_TRY a function to return from. The error kind has to survive that
    // return, whether the insert or the commit reports it.
    auto in_transaction = [&]() -> Result<void> {
        auto transaction = KELVO_TRY(Transaction::begin(*connection, TransactionKind::write));
        KELVO_TRY(connection->change("INSERT INTO t (n, s) VALUES (?, ?)", 2, row));
        return transaction.commit();
    }();
    ASSERT_FALSE(in_transaction.ok());
    EXPECT_EQ(in_transaction.error_kind(), ErrorKind::no_space) << in_transaction.error();
    // This fails on the null and not for want of room, though the page limit still holds.
    auto broken = connection->change("INSERT INTO t (n) VALUES (?)", std::nullopt);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error_kind(), ErrorKind::other) << "other failures stay faults";
}

TEST_F(SqliteConnection, NothingIsWrittenOnceTheFileIsRemovedOrReplaced)
{
    const auto path = folder.path() / "db.sqlite";
    checked(connection->change("INSERT INTO t (n) VALUES (?)", 1));
    for (const auto* suffix : { "", "-wal", "-shm" })
        fs::remove(path.string() + suffix);

    // A removed file stays writable through a descriptor that is already open, so without a check
    // the insert would succeed into a file nobody can open again.
    auto single = connection->change("INSERT INTO t (n) VALUES (?)", 2);
    ASSERT_FALSE(single.ok());
    EXPECT_NE(single.error().find("removed or replaced"), std::string::npos) << single.error();
    // A write transaction is refused at its beginning, before any change is tried.
    auto transaction = Transaction::begin(*connection, TransactionKind::write);
    ASSERT_FALSE(transaction.ok());
    EXPECT_NE(transaction.error().find(path.string()), std::string::npos) << transaction.error();
    EXPECT_TRUE(Transaction::begin(*connection, TransactionKind::read).ok()) << "what was read can still be read";

    // Another database under the same name is another file.
    auto other = checked(Connection::open(path));
    checked(other.execute("CREATE TABLE t (n INTEGER NOT NULL, s TEXT)"));
    // The path exists again here, so a check for mere existence would let this write through to
    // the removed file.
    EXPECT_FALSE(connection->change("INSERT INTO t (n) VALUES (?)", 3).ok());
    EXPECT_TRUE(other.change("INSERT INTO t (n) VALUES (?)", 3).ok());
}

} // namespace
