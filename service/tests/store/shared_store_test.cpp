// Several instances of the service on one database: what one writes, the others see and respect. Runs against
// both backends; the PostgreSQL-only cases (its schema table, its connection URIs) skip under SQLite.

#include "store/postgres.hpp"
#include "store/postgres_schema.hpp"
#include "store_test_support.hpp"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace kelvo;
using namespace kelvo::service;
using namespace kelvo::service::testing;

// Two stores open on one database, with an account and a collection made through the first. Tests
// write through one and read through the other.
class SharedStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        first = storage.open();
        second = storage.open();
        owner = checked(first->create_account({ .login = "alice", .name = "Alice", .password_hash = "h" }, at(1000)))
                    .value();
        songs = checked(first->create_collection(owner.id, "Songs", std::nullopt, at(1000))).value().id;
    }

    // Different seeds name different content, while the size stays at 100 bytes.
    NewTrack track(int seed) const
    {
        return { .collection_id = songs, .title = "Song", .bytes = 100, .sha256 = digest(seed) };
    }

    // Destruction runs upwards from the last member, so both stores close before the database and
    // its folder go.
    TempFolder folder;
    TestDatabase storage { folder.path() / "service.sqlite" };
    std::unique_ptr<Store> first;
    std::unique_ptr<Store> second;
    Account owner;
    std::string songs;
};

TEST_F(SharedStore, AWriteThroughOneInstanceChangesTheOthersStamp)
{
    const auto before = checked(first->change_stamp());
    EXPECT_EQ(checked(first->change_stamp()), before) << "reading changes nothing";
    EXPECT_EQ(checked(first->catalogue()).stamp, before);

    struct Case {
        const char* what;
        std::function<void()> write;
    };
    const Case cases[] = {
        { "a track", [&] { checked(second->add_track(owner.id, track(1), std::nullopt, at(2000))); } },
        { "a PIN reset", [&] { checked(second->bump_pin_version(anonymous_pin_scope)); } },
        { "a token", [&] { checked(second->add_token(owner.id, digest(9), at(2000))); } },
    };
    auto stamp = before;
    for (const auto& [what, write] : cases) {
        write();
        const auto after = checked(first->change_stamp());
        // Compared with the stamp after the previous write, not with the first one, so a write
        // that leaves the stamp alone fails even when an earlier write changed it.
        EXPECT_NE(after, stamp) << what;
        EXPECT_EQ(checked(first->catalogue()).stamp, after) << what;
        stamp = after;
    }
}

TEST_F(SharedStore, UploadsAtOnceThroughTwoInstancesNeverPassTheQuotaTogether)
{
    constexpr int uploads = 12;
    // Twelve uploads of 100 bytes come to 1,200 bytes, far below the byte limit, so the limit of
    // five tracks is what refuses.
    const Quota quota { .bytes = 1'000'000, .tracks = 5 };
    std::atomic<int> accepted { 0 };
    std::atomic<int> refused { 0 };
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    std::vector<std::thread> threads;
    for (int n = 0; n < uploads; ++n) {
        threads.emplace_back([&, n] {
            // Even numbers go through one instance and odd ones through the other, six uploads
            // each.
            auto& store = n % 2 == 0 ? *first : *second;
            auto added = store.add_track(owner.id, track(n), quota, at(3000));
            // The outer result tells of a database failure, the inner one of an accepted or
            // refused track. Lock contention surfacing as an error would land in failures and not
            // pass for a refusal.
            if (!added.ok()) {
                std::scoped_lock lock { failures_mutex };
                failures.push_back(added.error());
            } else if (added->ok()) {
                ++accepted;
            } else {
                EXPECT_EQ(added->refusal(), TrackRefusal::over_quota);
                ++refused;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<std::string> {});
    // Both counts are exact: more than five accepted means two uploads read the same usage before
    // either wrote, fewer means a refusal with room left.
    EXPECT_EQ(accepted, quota.tracks);
    EXPECT_EQ(refused, uploads - quota.tracks);
    EXPECT_EQ(checked(second->usage(owner.id)).tracks, quota.tracks);
}

TEST_F(SharedStore, VotesAtOnceThroughTwoInstancesAreEachCountedOnce)
{
    const auto voted = checked(first->add_track(owner.id, track(1), std::nullopt, at(2000))).value();
    constexpr int voters = 8;
    std::vector<AccountId> accounts;
    for (int n = 0; n < voters; ++n) {
        accounts.push_back(
            checked(first->create_account(
                        { .login = "voter" + std::to_string(n), .name = "v", .password_hash = "h" }, at(2000)))
                .value()
                .id);
    }
    std::atomic<int> counted { 0 };
    std::vector<std::thread> threads;
    // Every voter votes through both instances at once: one of the two counts.
    for (int n = 0; n < voters * 2; ++n) {
        // Half of n picks the voter and its parity the instance: 6 and 7 are both voter 3, once
        // through each store.
        threads.emplace_back([&, n] {
            auto& store = n % 2 == 0 ? *first : *second;
            auto vote = store.cast_vote(accounts[static_cast<std::size_t>(n / 2)], voted.id, at(3000));
            EXPECT_TRUE(vote.ok()) << vote.error();
            // An empty vote means no such track, and a repeated vote comes back with counted
            // false; neither adds here.
            if (vote.ok() && *vote && (*vote)->counted)
                ++counted;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counted, voters);
    EXPECT_EQ(checked(second->published_track(voted.id))->votes, voters);
}

// ---- PostgreSQL alone ----

class PostgresStore : public SharedStore {
protected:
    // The skip returns from SetUp before the base class opens any store, and GoogleTest then
    // leaves out the test body.
    void SetUp() override
    {
        if (!testing_postgres())
            GTEST_SKIP() << "runs where the program runs against PostgreSQL";
        SharedStore::SetUp();
    }

    // A plain connection beside the stores, for looking at or changing tables directly. The URI is
    // dereferenced, so this needs a PostgreSQL run.
    postgres::Connection connection() const { return checked(postgres::Connection::open(*storage.uri())); }
};

TEST_F(PostgresStore, ADatabaseFromANewerBuildIsRefused)
{
    auto db = connection();
    checked(db.change("UPDATE kelvo_schema SET version = 99"));
    // try_open hands back the error that this test wants to read.
    auto reopened = storage.try_open();
    ASSERT_FALSE(reopened.ok());
    EXPECT_NE(reopened.error().find("schema version 99"), std::string::npos) << reopened.error();
}

TEST_F(PostgresStore, InstancesStartingAtOnceMigrateOnce)
{
    // SetUp has already opened the fixture's own database, so the race needs one that no store has
    // opened yet.
    TestDatabase fresh { folder.path() / "unused" };
    std::vector<std::thread> starting;
    for (int n = 0; n < 4; ++n)
        starting.emplace_back([&] {
            auto opened = fresh.try_open();
            EXPECT_TRUE(opened.ok()) << opened.error();
        });
    for (auto& thread : starting)
        thread.join();
    auto db = checked(postgres::Connection::open(*fresh.uri()));
    auto versions = checked(db.query("SELECT version FROM kelvo_schema"));
    // A second migration that added its own version row would show up here.
    ASSERT_EQ(versions.size(), 1);
    EXPECT_EQ(versions.integer(0, 0), current_postgres_schema_version());
}

TEST_F(PostgresStore, ErrorsNeverRepeatThePassword)
{
    const std::string password = "Secret-Word-123";
    const auto& uri = *storage.uri();
    // Keeps the running server's socket folder, so the first two URIs reach a real server and fail
    // on the database name. The others fail on the socket, an unknown option, a broken percent
    // escape and the scheme.
    const auto host = uri.substr(uri.find("?host="));
    const std::string uris[] = {
        "postgresql://postgres:" + password + "@/no_such_database" + host,
        "postgres://postgres:" + password + "@/no_such_database" + host,
        "postgresql://postgres:" + password + "@/x?host=/nonexistent/socket/folder",
        "postgresql://postgres:" + password + "@/x?no_such_option=1",
        "postgresql://postgres:" + password + "%zz@/x",
        "mysql://postgres:" + password + "@/x",
    };
    for (const auto& bad : uris) {
        auto opened = open_postgres_store(bad);
        ASSERT_FALSE(opened.ok()) << bad;
        EXPECT_EQ(opened.error().find(password), std::string::npos) << opened.error();
        // Catches a message that quotes just the first part of the password, which the whole-word
        // search above would miss.
        EXPECT_EQ(opened.error().find("Secret"), std::string::npos) << opened.error();
    }
}

} // namespace
