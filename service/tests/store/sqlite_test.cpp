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
    const Case cases[] = { { 1, "one" }, { 2, std::nullopt }, { 3, "" }, { 4, std::string("nul\0inside", 10) } };
    for (const auto& [n, s] : cases)
        checked(connection->change("INSERT INTO t (n, s) VALUES (?, ?)", n, s));
    for (const auto& [n, s] : cases) {
        // A query left unfinished must not leave its row or bindings to the next use.
        auto query = checked(connection->query("SELECT s, s IS NULL FROM t WHERE n = ?", n));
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
    auto rows = connection->change("SELECT 1");
    ASSERT_FALSE(rows.ok());
}

} // namespace
