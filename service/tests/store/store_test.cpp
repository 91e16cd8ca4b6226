/*
 * Tests the Store interface from end to end: accounts, tokens, collections, tracks, votes, PIN
 * versions, audio claims, orders, referrals and sign-in throttling. A test builds its data through
 * the fixture's helpers, calls the store with explicit times instead of a clock, and reads the
 * outcome back through other store calls. Results have two layers: checked unwraps a database
 * failure, and what remains is a value or a refusal that the test compares. Many tables run in
 * order on one store, so a row can depend on the rows before it. The last tests go below the
 * interface to prepare old, newer or broken databases.
 */
#include "store/postgres_schema.hpp"
#include "store/schema.hpp"
#include "store/store.hpp"
#include "store_test_support.hpp"

#include <cctype>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>

namespace {

using namespace kelvo;
using namespace kelvo::service;
using namespace kelvo::service::testing;

// Opens one store on a new database for each test. The helpers expect success and use fixed times,
// so a test that needs a refusal, a quota or an expiry calls the store itself.
class ServiceStore : public ::testing::Test {
protected:
    void SetUp() override { store = storage.open(); }

    fs::path database() const { return folder.path() / "service.sqlite"; }

    // Name and password hash are derived from the login, so a test can tell whose data it got
    // back. An empty referrer code means that nobody invited the account.
    Account member(const std::string& login, const std::string& referrer_code = "")
    {
        auto made = checked(store->create_account({ .login = login,
                                                      .name = login + " name",
                                                      .password_hash = "hash of " + login,
                                                      .referrer_code = referrer_code },
            at(1000)));
        EXPECT_TRUE(made.ok()) << login;
        return made.value();
    }

    // The account kind makes this the house owner. A database takes just one, so call this once in
    // a test.
    Account owner()
    {
        auto made = checked(store->create_account(
            { .login = "owner", .name = "Owner", .password_hash = "h", .kind = AccountKind::house_owner }, at(1000)));
        EXPECT_TRUE(made.ok());
        return made.value();
    }

    // Passes no limit on the number of collections, so this cannot be refused as too many.
    Collection collection_of(const Account& account, const std::string& name = "Songs")
    {
        auto made = checked(store->create_collection(account.id, name, std::nullopt, at(1100)));
        EXPECT_TRUE(made.ok());
        return made.value();
    }

    // Passes no quota. Every track gets the same creation time, 1200, and the returned copy is the
    // track as it was when added, without later votes.
    Track publish(const Account& uploader, const std::string& collection_id, int seed = 1, std::int64_t bytes = 1000)
    {
        auto added
            = checked(store->add_track(uploader.id, new_track(collection_id, seed, bytes), std::nullopt, at(1200)));
        EXPECT_TRUE(added.ok());
        return added.value();
    }

    // Everything that varies follows the seed: seed 2 gives "song 2.mp3", "Song 2", digest(2) and,
    // being even, permission to download. The same seed twice gives two tracks with the same
    // content. Tracks for the house collection are marked protected.
    static NewTrack new_track(const std::string& collection_id, int seed, std::int64_t bytes = 1000)
    {
        return NewTrack {
            .collection_id = collection_id,
            .filename = "song " + std::to_string(seed) + ".mp3",
            .title = "Song " + std::to_string(seed),
            .artist = "Artist",
            .is_protected = collection_id == house_collection_id,
            .allow_download = seed % 2 == 0,
            .bytes = bytes,
            .sha256 = digest(seed),
            .expires = std::nullopt,
        };
    }

    // The ids in the order the catalogue lists them, so a comparison checks order as well as
    // content.
    std::vector<std::string> catalogue_ids()
    {
        std::vector<std::string> ids;
        for (const auto& track : checked(store->catalogue()).tracks)
            ids.push_back(track.id);
        return ids;
    }

    // Order matters both ways: the database path is built from the folder, and the store closes
    // before the database and the folder go.
    TempFolder folder;
    TestDatabase storage { database() };
    std::unique_ptr<Store> store;
};

TEST_F(ServiceStore, LoginsAreUniqueIgnoringLetterCase)
{
    member("Alice");
    struct Case {
        std::string login;
        bool taken;
    };
    // Rows marked false really create their account. The trailing space in "Alice " makes it
    // another login, so logins are not trimmed.
    const Case cases[] = { { "Alice", true }, { "alice", true }, { "ALICE", true }, { "alice2", false },
        { "Alice ", false }, { "bob", false } };
    for (const auto& [login, taken] : cases) {
        auto made = checked(store->create_account({ .login = login, .name = "n", .password_hash = "h" }, at(2000)));
        // Success becomes an empty optional and a refusal its reason, so one comparison checks
        // both that it was refused and why.
        EXPECT_EQ(made.ok() ? std::nullopt : std::optional { made.refusal() },
            taken ? std::optional { AccountRefusal::login_taken } : std::nullopt)
            << login;
    }

    auto found = checked(store->find_account_by_login("aLiCe"));
    ASSERT_TRUE(found);
    // The lookup ignores case but answers with the spelling used at registration.
    EXPECT_EQ(found->login, "Alice");
    EXPECT_EQ(found->name, "Alice name");
    EXPECT_EQ(found->password_hash, "hash of Alice");
    EXPECT_EQ(found->role, free_plan);
    EXPECT_FALSE(found->house_owner);
    EXPECT_FALSE(checked(store->find_account_by_login("nobody")));
}

TEST_F(ServiceStore, TokensFindTheirAccountByHashOnly)
{
    auto alice = member("alice");
    auto bob = member("bob");
    checked(store->add_token(alice.id, digest(1), at(1)));
    checked(store->add_token(alice.id, digest(2), at(2)));
    checked(store->add_token(bob.id, digest(3), at(3)));

    struct Case {
        std::string hash;
        std::optional<AccountId> account;
    };
    const Case cases[] = { { digest(1), alice.id }, { digest(2), alice.id }, { digest(3), bob.id },
        { digest(4), std::nullopt }, { "", std::nullopt } };
    // Alice holds two tokens at once and both find her: adding the second does not replace the
    // first. A digest that was never stored and an empty text find nobody, without an error.
    for (const auto& [hash, account] : cases) {
        auto found = checked(store->account_for_token_hash(hash));
        EXPECT_EQ(found ? std::optional { found->id } : std::nullopt, account) << hash;
    }

    // Each text breaks the form of 64 lowercase hexadecimal digits in one way: too short, upper
    // case, a letter past f, one character too long.
    for (const std::string& bad :
        { std::string("abc"), std::string(64, 'A'), std::string(64, 'g'), std::string(65, 'a') })
        EXPECT_FALSE(store->add_token(alice.id, bad, at(4)).ok()) << bad;
    // The hash is well formed this time; it fails because Alice already holds it.
    EXPECT_FALSE(store->add_token(bob.id, digest(1), at(5)).ok()) << "a hash belongs to one account";
}

TEST_F(ServiceStore, TheHouseOwnerOwnsTheHouseCollectionAndIsUnique)
{
    auto house = owner();
    EXPECT_TRUE(house.house_owner);
    EXPECT_EQ(house.role, owner_role);
    // No create_collection call came before: the house collection is there, and belongs to the
    // owner, once that account is made.
    auto collection = checked(store->collection(house_collection_id));
    ASSERT_TRUE(collection);
    EXPECT_EQ(collection->owner, house.id);
    EXPECT_EQ(collection->name, house_collection_name);
    EXPECT_EQ(checked(store->house_owner())->id, house.id);

    auto second = checked(store->create_account(
        { .login = "other", .name = "n", .password_hash = "h", .kind = AccountKind::house_owner }, at(2000)));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.refusal(), AccountRefusal::house_owner_exists);
    // The login was free, so this shows that the refusal over the house owner left no account row.
    EXPECT_FALSE(checked(store->find_account_by_login("other"))) << "a refused account leaves nothing behind";
}

TEST_F(ServiceStore, TracksGoOnlyIntoTheUploadersOwnCollections)
{
    auto alice = member("alice");
    auto bob = member("bob");
    auto house = owner();
    auto songs = collection_of(alice);

    struct Case {
        const char* what;
        AccountId uploader;
        std::string collection;
        std::optional<TrackRefusal> refusal;
    };
    const Case cases[] = {
        { "own collection", alice.id, songs.id, std::nullopt },
        { "someone else's", bob.id, songs.id, TrackRefusal::not_your_collection },
        { "house by a member", alice.id, std::string(house_collection_id), TrackRefusal::not_your_collection },
        { "house by its owner", house.id, std::string(house_collection_id), std::nullopt },
        { "unknown", alice.id, "c0000", TrackRefusal::unknown_collection },
    };
    int seed = 0;
    // Every row uploads new content, so a refusal cannot come from a repeated digest. The house
    // collection is closed to Alice just as Alice's is to Bob, while an unknown id gets its own
    // answer.
    for (const auto& [what, uploader, collection, refusal] : cases) {
        auto added = checked(store->add_track(uploader, new_track(collection, ++seed), std::nullopt, at(3000)));
        EXPECT_EQ(added.ok() ? std::nullopt : std::optional { added.refusal() }, refusal) << what;
    }
    // One track for each of the two rows without a refusal; the three refused uploads stored
    // nothing.
    EXPECT_EQ(catalogue_ids().size(), 2u);
}

TEST_F(ServiceStore, TheCatalogueListsPublishedTracksInOrderWithEveryField)
{
    auto alice = member("alice");
    auto songs = collection_of(alice, " Мои песни ");
    std::vector<std::string> published;
    for (int seed = 1; seed <= 5; ++seed)
        published.push_back(publish(alice, songs.id, seed, 1000 + seed).id);
    // All five tracks were created at the same time, 1200, so ordering by creation time alone
    // would not be enough to pass.
    EXPECT_EQ(catalogue_ids(), published);

    auto catalogue = checked(store->catalogue());
    // Position 1 holds seed 2: its size is 1000 + 2 = 1002 bytes, and its even seed allows
    // downloading.
    const auto& track = catalogue.tracks.at(1);
    EXPECT_TRUE(track.id.starts_with("t")) << track.id;
    EXPECT_EQ(track.collection_id, songs.id);
    EXPECT_EQ(track.filename, "song 2.mp3");
    EXPECT_EQ(track.title, "Song 2");
    EXPECT_EQ(track.artist, "Artist");
    EXPECT_FALSE(track.is_protected);
    EXPECT_TRUE(track.allow_download);
    EXPECT_EQ(track.bytes, 1002);
    EXPECT_EQ(track.sha256, digest(2));
    EXPECT_EQ(track.votes, 0);
    EXPECT_EQ(track.created, at(1200));
    ASSERT_EQ(catalogue.collections.size(), 1u);
    // The name comes back unchanged, with its outer spaces and its letters beyond ASCII.
    EXPECT_EQ(catalogue.collections[0].name, " Мои песни ");
    EXPECT_TRUE(catalogue.hidden_house_tracks.empty());

    for (const auto& id : published) {
        EXPECT_FALSE(id.starts_with("local-") || id.starts_with("tarvine-")) << id;
        // The single lookup has to agree with the list for each track.
        EXPECT_EQ(checked(store->published_track(id))->id, id);
    }
    EXPECT_FALSE(checked(store->published_track("t-unknown")));
}

TEST_F(ServiceStore, EachAccountVotesOncePerTrack)
{
    auto alice = member("alice");
    auto bob = member("bob");
    auto songs = collection_of(alice);
    auto first = publish(alice, songs.id, 1);
    auto second = publish(alice, songs.id, 2);

    struct Case {
        AccountId voter;
        std::string track;
        std::int64_t total;
        bool counted;
    };
    // The rows build on each other. The first track goes 1, 1, 2, 2 and the second 1, 2; a
    // repeated vote answers with the unchanged total and counted false.
    const Case cases[] = {
        { alice.id, first.id, 1, true },
        { alice.id, first.id, 1, false },
        { bob.id, first.id, 2, true },
        { bob.id, second.id, 1, true },
        { bob.id, first.id, 2, false },
        { alice.id, second.id, 2, true },
    };
    for (const auto& [voter, track, total, counted] : cases) {
        auto vote = checked(store->cast_vote(voter, track, at(4000)));
        ASSERT_TRUE(vote);
        EXPECT_EQ(vote->total, total);
        EXPECT_EQ(vote->counted, counted);
    }
    // The totals stored with the tracks match the answers given while voting.
    auto catalogue = checked(store->catalogue());
    EXPECT_EQ(catalogue.tracks.at(0).votes, 2);
    EXPECT_EQ(catalogue.tracks.at(1).votes, 2);
    // Voting for an unknown track answers empty, which differs from a repeated vote: that one
    // still has a total.
    EXPECT_FALSE(checked(store->cast_vote(alice.id, "t-unknown", at(4000))));
}

TEST_F(ServiceStore, WithdrawingNeedsTheOwnerAndTheCurrentPinVersion)
{
    auto alice = member("alice");
    auto bob = member("bob");
    auto songs = collection_of(alice);
    auto track = publish(alice, songs.id, 1);
    checked(store->cast_vote(bob.id, track.id, at(4000)));
    // A new account's PIN version starts at 1, which is why 1 is the right version in the table
    // below.
    ASSERT_EQ(checked(store->pin_scope_for(alice.id)).version, 1);

    struct Case {
        const char* what;
        AccountId account;
        std::string track;
        std::int64_t pin_version;
        Withdrawal answer;
    };
    // Each row has one thing wrong. Bob's own PIN version is also 1, so he is refused for not
    // owning the track and not for the version.
    const Case refused[] = {
        { "another account", bob.id, track.id, 1, Withdrawal::not_yours },
        { "wrong version", alice.id, track.id, 2, Withdrawal::stale_pin_version },
        { "unknown track", alice.id, "t-unknown", 1, Withdrawal::not_found },
    };
    for (const auto& [what, account, id, pin_version, answer] : refused) {
        EXPECT_EQ(checked(store->withdraw_track(account, id, pin_version)), answer) << what;
        EXPECT_EQ(catalogue_ids(), std::vector { track.id }) << what << " changes nothing";
    }

    // After a PIN reset the version the page held is stale.
    EXPECT_EQ(checked(store->bump_pin_version("acct:" + std::to_string(alice.id)))->version, 2);
    // The version that was right before the reset now fails and leaves the track in place, so the
    // next call can withdraw it with version 2.
    EXPECT_EQ(checked(store->withdraw_track(alice.id, track.id, 1)), Withdrawal::stale_pin_version);
    EXPECT_EQ(checked(store->withdraw_track(alice.id, track.id, 2)), Withdrawal::withdrawn);
    EXPECT_TRUE(catalogue_ids().empty());
    EXPECT_FALSE(checked(store->published_track(track.id)));
    EXPECT_TRUE(checked(store->catalogue()).hidden_house_tracks.empty()) << "only house tracks are kept hidden";
    // The PIN version is still right, so a second withdrawal fails because the track is gone.
    EXPECT_EQ(checked(store->withdraw_track(alice.id, track.id, 2)), Withdrawal::not_found) << "twice";
    // The vote Bob cast did not hold the track back, and its audio is no longer referenced.
    EXPECT_TRUE(checked(store->referenced_audio()).empty());
}

TEST_F(ServiceStore, WithdrawnHouseTracksMoveToTheHiddenList)
{
    auto house = owner();
    auto alice = member("alice");
    auto songs = collection_of(alice);
    auto kept = publish(house, std::string(house_collection_id), 1);
    auto by_owner = publish(house, std::string(house_collection_id), 2);
    auto by_operator = publish(house, std::string(house_collection_id), 3);
    auto members_track = publish(alice, songs.id, 4);

    EXPECT_EQ(checked(store->withdraw_track(house.id, by_owner.id, 1)), Withdrawal::withdrawn);
    // This call takes no account and no PIN version, unlike withdraw_track, but the track ends up
    // in the same hidden list.
    EXPECT_EQ(checked(store->hide_house_track(by_operator.id)), Withdrawal::withdrawn);
    struct Case {
        const char* what;
        std::string track;
    };
    // Anything that is not a visible house track gets the same answer, so the call cannot take a
    // member's track away.
    const Case not_hideable[] = { { "already hidden", by_operator.id }, { "a member's track", members_track.id },
        { "unknown", "t-unknown" } };
    for (const auto& [what, id] : not_hideable)
        EXPECT_EQ(checked(store->hide_house_track(id)), Withdrawal::not_found) << what;

    auto catalogue = checked(store->catalogue());
    // The remaining tracks keep their order of publication.
    EXPECT_EQ(catalogue_ids(), (std::vector { kept.id, members_track.id }));
    ASSERT_EQ(catalogue.hidden_house_tracks.size(), 2u);
    EXPECT_EQ(catalogue.hidden_house_tracks[0].id, by_owner.id);
    EXPECT_EQ(catalogue.hidden_house_tracks[0].filename, "song 2.mp3");
    EXPECT_TRUE(catalogue.hidden_house_tracks[0].is_protected);
    EXPECT_EQ(catalogue.hidden_house_tracks[1].id, by_operator.id);
    EXPECT_FALSE(checked(store->cast_vote(alice.id, by_owner.id, at(5000)))) << "no votes for hidden tracks";
    EXPECT_EQ(checked(store->tracks_of(house.id)).size(), 1u);
    // Two of the three house tracks are hidden and no longer count towards the owner's usage,
    // although their audio is still kept.
    EXPECT_EQ(checked(store->usage(house.id)).tracks, 1);
    // One digest for each of the four tracks: the visible house track, the two hidden ones and
    // Alice's.
    EXPECT_EQ(checked(store->referenced_audio()).size(), 4u) << "hidden house tracks keep their audio";
}

TEST_F(ServiceStore, PinScopesHaveTheirOwnVersions)
{
    auto alice = member("alice");
    auto bob = member("bob");
    const auto alice_scope = "acct:" + std::to_string(alice.id);
    EXPECT_EQ(checked(store->pin_scope_for(std::nullopt)).scope, anonymous_pin_scope);
    EXPECT_EQ(checked(store->pin_scope_for(alice.id)).scope, alice_scope);

    // Starting from 1, two resets bring Alice to 3 and one brings the anonymous scope to 2, while
    // Bob stays at 1.
    EXPECT_EQ(checked(store->bump_pin_version(alice_scope))->version, 2);
    EXPECT_EQ(checked(store->bump_pin_version(alice_scope))->version, 3);
    EXPECT_EQ(checked(store->bump_pin_version(anonymous_pin_scope))->version, 2);
    EXPECT_EQ(checked(store->pin_scope_for(alice.id)).version, 3);
    EXPECT_EQ(checked(store->pin_scope_for(bob.id)).version, 1);
    EXPECT_EQ(checked(store->pin_scope_for(std::nullopt)).version, 2);

    // The scope has to be spelled exactly. A lenient number parser would take "acct:01" or
    // "acct:1x" for account 1 and reset somebody's PIN.
    for (std::string_view unknown : { "acct:999", "acct:", "acct:01", "acct:-1", "acct:1x", "anon ", "", "other" })
        EXPECT_FALSE(checked(store->bump_pin_version(unknown))) << unknown;
}

TEST_F(ServiceStore, QuotasAndCollectionLimitsAreCheckedWhenWriting)
{
    auto alice = member("alice");
    auto house = owner();
    auto songs = collection_of(alice);
    const Quota quota { .bytes = 3000, .tracks = 2 };

    struct Case {
        std::int64_t bytes;
        bool accepted;
    };
    // With 3,000 bytes allowed: 2,000 fits, 1,001 more would make 3,001 and is refused, 1,000 more
    // lands exactly on the limit and is accepted. The last byte then breaks both limits. The third
    // row passes only if the refused second one was not counted.
    const Case cases[] = { { 2000, true }, { 1001, false }, { 1000, true }, { 1, false } };
    int seed = 0;
    for (const auto& [bytes, accepted] : cases) {
        auto added = checked(store->add_track(alice.id, new_track(songs.id, ++seed, bytes), quota, at(3000)));
        EXPECT_EQ(added.ok() ? std::nullopt : std::optional { added.refusal() },
            accepted ? std::nullopt : std::optional { TrackRefusal::over_quota })
            << bytes;
    }
    auto usage = checked(store->usage(alice.id));
    EXPECT_EQ(usage.bytes, 3000);
    EXPECT_EQ(usage.tracks, 2);

    // One own collection at most: Alice has hers; the house collection does not count for the owner.
    for (const auto& account : { alice, house }) {
        // The limit of 1 is passed in by the caller. Alice is refused both times. The house owner
        // gets "second", as the house collection is left out of the count, and is then full for
        // "third".
        auto second = checked(store->create_collection(account.id, "second", 1, at(3000)));
        EXPECT_EQ(second.ok(), account.id == house.id) << account.login;
        auto third = checked(store->create_collection(account.id, "third", 1, at(3000)));
        ASSERT_FALSE(third.ok());
        EXPECT_EQ(third.refusal(), CollectionRefusal::too_many);
    }
    // The house collection is missing from the count against the limit but is still listed, next
    // to "second".
    EXPECT_EQ(checked(store->collections_of(house.id)).size(), 2u);
}

TEST_F(ServiceStore, ExpiredTracksAreRemovedWithTheirVotes)
{
    auto alice = member("alice");
    auto songs = collection_of(alice);
    auto lasting = publish(alice, songs.id, 1);
    auto track = new_track(songs.id, 2);
    track.expires = at(10'000);
    // Added directly, since publish cannot set an expiry. The vote on the next line makes sure
    // that a track with votes can be removed as well.
    auto expiring = checked(store->add_track(alice.id, track, std::nullopt, at(3000))).value();
    checked(store->cast_vote(alice.id, expiring.id, at(3000)));
    EXPECT_EQ(checked(store->tracks_of(alice.id)).at(1).expires, at(10'000));

    // The expiry moment itself counts as expired: at 9,999 the track stays, at 10,000 it goes.
    EXPECT_EQ(checked(store->remove_expired_tracks(at(9'999))), 0);
    EXPECT_EQ(checked(store->remove_expired_tracks(at(10'000))), 1);
    EXPECT_EQ(catalogue_ids(), std::vector { lasting.id });
    // The expired track's digest(2) is no longer referenced once the track is gone.
    EXPECT_EQ(checked(store->referenced_audio()), std::vector { digest(1) });
}

TEST_F(ServiceStore, APaidPlanKeepsWhatTheFreePlanWouldHaveLetExpire)
{
    auto alice = member("alice");
    auto bob = member("bob");
    auto track = new_track(collection_of(alice).id, 1);
    track.expires = at(10'000);
    checked(store->add_track(alice.id, track, std::nullopt, at(3000)));
    auto other = new_track(collection_of(bob, "Bob's").id, 2);
    other.expires = at(10'000);
    checked(store->add_track(bob.id, other, std::nullopt, at(3000)));

    // Paid at 5000, before the expiry at 10,000, so the track still exists when the plan starts.
    auto order = checked(store->create_order(
        { .account = alice.id, .product = "artist", .period = Period::month, .provider = "yookassa", .amount = 1 },
        at(4000)));
    ASSERT_EQ(checked(store->confirm_order(order.id, at(5000))), OrderChange::done);
    // The expiry is cleared when the order is confirmed; it does not wait for the next removal to
    // look at the plan.
    EXPECT_EQ(checked(store->tracks_of(alice.id)).at(0).expires, std::nullopt);
    EXPECT_EQ(checked(store->tracks_of(bob.id)).at(0).expires, at(10'000)) << "another account's tracks keep theirs";
    // Both tracks had the same expiry, so the single removal at 20,000 is Bob's.
    EXPECT_EQ(checked(store->remove_expired_tracks(at(20'000))), 1);
    EXPECT_EQ(checked(store->tracks_of(alice.id)).size(), 1u);
}

// Removing unused audio through a remover that only notes what it was asked to remove.
std::vector<std::string> removed_audio(Store& store, std::vector<std::string> candidates = {})
{
    std::vector<std::string> removed;
    // The candidates are offered in addition to what the store has noted as released, so an empty
    // list still removes released audio.
    const auto answered = checked(store.remove_unused_audio(candidates, [&](std::string_view sha256) -> Result<void> {
        removed.emplace_back(sha256);
        return {};
    }));
    // The answer lists what the remover was called with, in the same order, so a caller can rely
    // on it to know what went.
    EXPECT_EQ(answered, removed);
    return removed;
}

TEST_F(ServiceStore, AudioIsUnusedOnlyOnceItsLastTrackAndClaimAreGone)
{
    auto alice = member("alice");
    auto songs = collection_of(alice);
    auto first = publish(alice, songs.id, 1);
    // Two tracks share digest(1), so withdrawing one of them must not release the content.
    auto same_content = publish(alice, songs.id, 1);
    auto other = publish(alice, songs.id, 2);
    auto expiring_track = new_track(songs.id, 3);
    expiring_track.expires = at(5000);
    checked(store->add_track(alice.id, expiring_track, std::nullopt, at(1200)));
    EXPECT_EQ(removed_audio(*store), std::vector<std::string> {}) << "nothing released yet";

    // A digest a track still names stays, however often it is offered.
    ASSERT_EQ(checked(store->withdraw_track(alice.id, first.id, 1)), Withdrawal::withdrawn);
    // Neither candidate may go: digest(1) is still named by the second copy and digest(2) by the
    // other track.
    EXPECT_EQ(removed_audio(*store, { digest(1), digest(2) }), std::vector<std::string> {});
    ASSERT_EQ(checked(store->withdraw_track(alice.id, same_content.id, 1)), Withdrawal::withdrawn);
    // No candidate is passed here: the withdrawal itself noted the digest as released.
    EXPECT_EQ(removed_audio(*store), std::vector { digest(1) }) << "the last track that named it went";
    EXPECT_EQ(removed_audio(*store), std::vector<std::string> {}) << "removed once";

    // A claim keeps a digest no track names, as long as it is held; released, it lets the content go.
    const auto claim = checked(store->claim_audio(digest(4), "123.456", at(1300)));
    // Two holders can claim the same digest. These are two claims with their own ids, and
    // releasing one leaves the other in force.
    const auto second_claim = checked(store->claim_audio(digest(4), "789.1", at(1300)));
    EXPECT_EQ(claim.sha256, digest(4));
    EXPECT_EQ(claim.holder, "123.456");
    EXPECT_EQ(claim.taken, at(1300));
    EXPECT_EQ(checked(store->audio_claims()).size(), 2u);
    EXPECT_EQ(removed_audio(*store, { digest(4) }), std::vector<std::string> {});
    checked(store->release_audio_claim(claim.id));
    EXPECT_EQ(removed_audio(*store), std::vector<std::string> {}) << "another claim still holds it";
    checked(store->release_audio_claim(second_claim.id));
    EXPECT_EQ(checked(store->audio_claims()).size(), 0u);
    // Releasing the last claim notes the digest for removal, although no track ever named it.
    EXPECT_EQ(removed_audio(*store), std::vector { digest(4) });

    // A claim on content a track names releases nothing; an expired track and a track pointed elsewhere do.
    checked(store->release_audio_claim(checked(store->claim_audio(digest(2), "123.456", at(1300))).id));
    // The expired track was the only one that named digest(3), so that digest is now released.
    EXPECT_EQ(checked(store->remove_expired_tracks(at(5000))), 1);
    // Moves the track from digest(2) to digest(5), which leaves digest(2) without a track. The
    // next line shows that an unknown track is answered with false and not with an error.
    ASSERT_TRUE(checked(store->replace_track_audio(other.id, digest(5), 1234)));
    EXPECT_FALSE(checked(store->replace_track_audio("t-unknown", digest(5), 1234)));
    EXPECT_EQ(checked(store->published_track(other.id))->sha256, digest(5));
    EXPECT_EQ(checked(store->published_track(other.id))->bytes, 1234);
    EXPECT_EQ(removed_audio(*store), (std::vector { digest(2), digest(3) }));
    EXPECT_EQ(checked(store->referenced_audio()), std::vector { digest(5) });

    // Offered content no track or claim names goes; text that is no digest is never offered to the remover.
    EXPECT_EQ(removed_audio(*store, { digest(6), "../x", digest(5) }), std::vector { digest(6) });
    // A claim refuses text that is not a digest, where the removal above passed over it without
    // failing.
    EXPECT_FALSE(store->claim_audio("../x", "123.456", at(1300)).ok());
}

TEST_F(ServiceStore, AClaimKeepsTheContentOfAWithdrawnTrack)
{
    // Another process claimed the content to store it again while its last track is withdrawn: the withdrawal
    // releases the digest, the removal finds the claim and keeps the file, and the claim's release lets it go.
    auto alice = member("alice");
    auto songs = collection_of(alice);
    const auto track = publish(alice, songs.id, 7);
    const auto claim = checked(store->claim_audio(digest(7), "123.456", at(1300)));
    ASSERT_EQ(checked(store->withdraw_track(alice.id, track.id, 1)), Withdrawal::withdrawn);
    // The withdrawal released the digest, but the claim still keeps it from the remover.
    EXPECT_EQ(removed_audio(*store), std::vector<std::string> {});
    checked(store->release_audio_claim(claim.id));
    // Having been passed over once does not lose the digest: it is handed out after the claim
    // ends.
    EXPECT_EQ(removed_audio(*store), std::vector { digest(7) });
}

TEST_F(ServiceStore, AFailedRemovalKeepsItsAudioReleased)
{
    auto alice = member("alice");
    auto songs = collection_of(alice);
    // Leaves two digests released and waiting, so the test can tell a call that stops at the first
    // failure from one that goes on.
    for (int seed : { 1, 2 })
        ASSERT_EQ(
            checked(store->withdraw_track(alice.id, publish(alice, songs.id, seed).id, 1)), Withdrawal::withdrawn);
    std::vector<std::string> asked;
    // This remover fails each time. The store has to pass its error on and must not strike the
    // digest off as removed.
    auto failed = store->remove_unused_audio({}, [&](std::string_view sha256) -> Result<void> {
        asked.emplace_back(sha256);
        return make_error("the disk is failing");
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "the disk is failing");
    EXPECT_EQ(asked, std::vector { digest(1) }) << "the first failure ends the call";
    // The first digest, whose removal failed, and the second, which was never tried, are both
    // still waiting.
    EXPECT_EQ(removed_audio(*store), (std::vector { digest(1), digest(2) })) << "asked again next time";
}

TEST_F(ServiceStore, OrdersGoFromPendingToOneFinalStatus)
{
    auto partner = member("partner");
    auto alice = member("alice", partner.referral_code);
    auto bob = member("bob");
    // Every order carries a referral reward of 30, so only its final status decides whether the
    // partner gets it.
    auto order = [&](const Account& account, const std::string& product, Period period) {
        return checked(store->create_order({ .account = account.id,
                                               .product = product,
                                               .period = period,
                                               .provider = "yookassa",
                                               .amount = 299,
                                               .currency = "RUB",
                                               .referral_reward = 30 },
            at(5000)));
    };

    auto first = order(alice, "artist", Period::month);
    EXPECT_GE(first.id.size(), 8u);
    EXPECT_EQ(first.status, OrderStatus::pending);

    struct Case {
        const char* what;
        std::function<Result<OrderChange>()> change;
        OrderChange answer;
    };
    // Each maker returns a call to be run later. The ids are copied into it because the references
    // the maker was given end when it returns.
    auto cancel = [&](const Account& account, const Order& made) {
        return [&, id = made.id, account_id = account.id] { return store->cancel_order(account_id, id, at(5100)); };
    };
    auto confirm = [&](const Order& made) { return [&, id = made.id] { return store->confirm_order(id, at(6000)); }; };
    auto reject = [&](const Order& made) { return [&, id = made.id] { return store->reject_order(id, at(6000)); }; };
    auto second = order(alice, "artist", Period::year);
    auto third = order(alice, "artist_pro", Period::month);
    // The rows run from top to bottom. Each order reaches one final status, and the later attempts
    // on it must answer not_pending. Bob's attempt on the first order is told not_found, so he
    // does not learn that it exists.
    const Case cases[] = {
        { "cancel by another account", cancel(bob, first), OrderChange::not_found },
        { "confirm", confirm(first), OrderChange::done },
        { "cancel after confirming", cancel(alice, first), OrderChange::not_pending },
        { "reject after confirming", reject(first), OrderChange::not_pending },
        { "cancel own", cancel(alice, second), OrderChange::done },
        { "confirm after cancelling", confirm(second), OrderChange::not_pending },
        { "reject", reject(third), OrderChange::done },
        { "confirm after rejecting", confirm(third), OrderChange::not_pending },
        { "unknown order", [&] { return store->confirm_order("00000000", at(6000)); }, OrderChange::not_found },
    };
    for (const auto& [what, change, answer] : cases)
        EXPECT_EQ(checked(change()), answer) << what;

    // Listed newest first: third, second, first. All three were created at 5000, so the time alone
    // does not settle the order.
    std::vector<std::pair<std::string, OrderStatus>> statuses;
    for (const auto& listed : checked(store->orders_of(alice.id)))
        statuses.emplace_back(listed.id, listed.status);
    EXPECT_EQ(statuses,
        (std::vector<std::pair<std::string, OrderStatus>> { { third.id, OrderStatus::rejected },
            { second.id, OrderStatus::cancelled }, { first.id, OrderStatus::paid } }));
    EXPECT_TRUE(checked(store->orders_of(bob.id)).empty());

    auto paid = checked(store->find_account_by_login("alice"));
    EXPECT_EQ(paid->role, "artist");
    // The month runs from the confirmation at 6000, not from the creation of the order at 5000.
    EXPECT_EQ(paid->paid_until, at(6000) + month_length);

    // Three orders promised a reward, but the cancelled and the rejected one leave none. The
    // single invitation is Alice's registration.
    auto rewards = checked(store->partner_of(partner.id));
    EXPECT_EQ(rewards.code, partner.referral_code);
    EXPECT_EQ(rewards.invited, 1);
    ASSERT_EQ(rewards.rewards.size(), 1u) << "only the paid order rewards the partner";
    EXPECT_EQ(rewards.rewards[0].amount, 30);
    EXPECT_EQ(rewards.rewards[0].status, "available");
    EXPECT_TRUE(checked(store->partner_of(bob.id)).rewards.empty());
}

TEST_F(ServiceStore, PaidPeriodsExtendWhileTheSamePlanRuns)
{
    auto alice = member("alice");
    // Creates and confirms an order at the same moment, then reads the account again, so the
    // result shows what was stored.
    auto confirmed = [&](const std::string& product, Period period, std::int64_t now) {
        auto made = checked(store->create_order({ .account = alice.id,
                                                    .product = product,
                                                    .period = period,
                                                    .provider = "stars",
                                                    .amount = 1,
                                                    .currency = "XTR" },
            at(now)));
        EXPECT_EQ(checked(store->confirm_order(made.id, at(now))), OrderChange::done);
        return *checked(store->find_account_by_login("alice"));
    };
    const std::int64_t day = 86'400;

    // Paid at time 0, the month of 30 days ends at day 30.
    auto account = confirmed("artist", Period::month, 0);
    EXPECT_EQ(account.paid_until, at(30 * day));
    // On day 10 the same plan still runs until day 30, so the year is added to that end: 30 + 365
    // = day 395, not 375.
    account = confirmed("artist", Period::year, 10 * day);
    EXPECT_EQ(account.paid_until, at(30 * day + 365 * day)) << "the running month is kept";
    // On day 20 a different plan replaces the running one and counts from now: 20 + 30 = day 50.
    // What was left of the earlier plan, up to day 395, is not carried over.
    account = confirmed("artist_pro", Period::month, 20 * day);
    EXPECT_EQ(account.role, "artist_pro");
    EXPECT_EQ(account.paid_until, at(50 * day)) << "another plan starts now";
    // The add-on has an end date of its own, also 20 + 30 = day 50, and does not touch the role.
    account = confirmed("extra", Period::month, 20 * day);
    EXPECT_EQ(account.role, "artist_pro") << "the storage add-on keeps the plan";
    EXPECT_EQ(account.extra_until, at(50 * day));
    // The add-on ended on day 50, so the new month counts from day 100 and ends on day 130; adding
    // to the old end would give day 80, already past.
    account = confirmed("extra", Period::month, 100 * day);
    EXPECT_EQ(account.extra_until, at(130 * day)) << "an ended add-on starts again from now";
}

TEST_F(ServiceStore, ReferralCodesAreMatchedIgnoringCase)
{
    auto partner = member("partner");
    ASSERT_EQ(partner.referral_code.size(), 8u);
    struct Case {
        std::string code;
        std::optional<AccountId> referrer;
    };
    std::string lower = partner.referral_code;
    // The cast is needed because tolower is undefined for a negative char.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An empty code stands for no referrer and is accepted, while the unknown code further down
    // refuses the whole registration.
    const Case cases[] = { { partner.referral_code, partner.id }, { lower, partner.id }, { "", std::nullopt } };
    int n = 0;
    for (const auto& [code, referrer] : cases) {
        auto invited = member("invited" + std::to_string(++n), code);
        EXPECT_EQ(invited.referrer, referrer) << code;
    }
    auto refused = checked(
        store->create_account({ .login = "x", .name = "n", .password_hash = "h", .referrer_code = "NOSUCH22" }, at(1)));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.refusal(), AccountRefusal::unknown_referrer_code);
    // Two of the three accounts gave the partner's code, in either case; the refused registration
    // adds nothing.
    EXPECT_EQ(checked(store->partner_of(partner.id)).invited, 2);
}

TEST_F(ServiceStore, DataSurvivesClosingAndReopening)
{
    auto alice = member("alice");
    checked(store->add_token(alice.id, digest(7), at(1)));
    auto songs = collection_of(alice);
    auto track = publish(alice, songs.id, 1);
    checked(store->cast_vote(alice.id, track.id, at(2)));
    checked(store->bump_pin_version(anonymous_pin_scope));
    auto order = checked(store->create_order({ .account = alice.id, .product = "artist", .currency = "RUB" }, at(3)));

    // The old store is closed before the new one opens, so what is read afterwards comes from the
    // database and not from memory.
    store.reset();
    store = storage.open();

    EXPECT_EQ(checked(store->account_for_token_hash(digest(7)))->id, alice.id);
    auto catalogue = checked(store->catalogue());
    ASSERT_EQ(catalogue.tracks.size(), 1u);
    EXPECT_EQ(catalogue.tracks[0].id, track.id);
    EXPECT_EQ(catalogue.tracks[0].votes, 1);
    EXPECT_EQ(checked(store->pin_scope_for(std::nullopt)).version, 2);
    // The order was never confirmed, so orders that are still pending survive as well.
    EXPECT_EQ(checked(store->orders_of(alice.id)).at(0).id, order.id);
    // The login rule holds after reopening too: "ALICE" is still taken by "alice".
    EXPECT_FALSE(checked(store->create_account({ .login = "ALICE", .name = "n", .password_hash = "h" }, at(4))).ok());
}

TEST_F(ServiceStore, AServerAndAnAdministratorWriteAtTheSameTime)
{
    auto house = owner();
    // A second store on the same database, used from the main thread while the server thread uses
    // the first.
    auto admin = storage.open();
    constexpr int rounds = 150;
    std::vector<std::string> house_tracks;
    house_tracks.reserve(rounds);
    for (int seed = 0; seed < rounds; ++seed)
        house_tracks.push_back(publish(house, std::string(house_collection_id), seed).id);

    // The server registers and votes while the operator hides house tracks and resets PINs on its own connection.
    std::vector<std::string> server_failures;
    // Only this thread adds to server_failures, and the test reads it after the join, so the list
    // needs no lock.
    std::thread server([&] {
        for (int n = 0; n < rounds; ++n) {
            auto made = store->create_account(
                { .login = "voter" + std::to_string(n), .name = "v", .password_hash = "h" }, at(n));
            if (!made.ok() || !made->ok()) {
                server_failures.push_back(made.ok() ? "refused" : made.error());
                // Without an account there is nobody to vote, so the round ends here with its
                // failure noted.
                continue;
            }
            auto vote = store->cast_vote(made->value().id, house_tracks[0], at(n));
            if (!vote.ok())
                server_failures.push_back(vote.error());
        }
    });
    // Starts at 1, because the server thread votes for track 0 and hiding that one would stop the
    // votes.
    for (int n = 1; n < rounds; ++n) {
        // A write that collides with the server thread has to wait its turn; if it gave up as
        // busy, the error would show here.
        auto hidden = admin->hide_house_track(house_tracks[static_cast<std::size_t>(n)]);
        EXPECT_TRUE(hidden.ok()) << hidden.error();
        auto bumped = admin->bump_pin_version(anonymous_pin_scope);
        EXPECT_TRUE(bumped.ok()) << bumped.error();
    }
    server.join();

    EXPECT_EQ(server_failures, std::vector<std::string> {});
    auto catalogue = checked(admin->catalogue());
    ASSERT_EQ(catalogue.tracks.size(), 1u);
    // No write was lost on either side: 150 votes, 149 hidden tracks, and a PIN version that began
    // at 1 and rose 149 times to 150.
    EXPECT_EQ(catalogue.tracks[0].votes, rounds);
    EXPECT_EQ(catalogue.hidden_house_tracks.size(), static_cast<std::size_t>(rounds - 1));
    EXPECT_EQ(checked(store->pin_scope_for(std::nullopt)).version, rounds);
}

TEST_F(ServiceStore, ThrottleCountsStayPerLoginAndAddressUntilForgotten)
{
    const auto ms = [](std::int64_t value) { return PreciseTime { std::chrono::milliseconds { value } }; };
    // The last argument is the time up to which earlier failures no longer count. With the zero
    // time, nothing is forgotten.
    const PreciseTime never {};
    checked(store->record_sign_in_failure("Singer", "10.0.0.1", ms(1'000), never));
    checked(store->record_sign_in_failure("SINGER", "10.0.0.1", ms(2'500), never));
    checked(store->record_sign_in_failure("singer", "10.0.0.2", ms(2'000), never));
    checked(store->record_sign_in_failure("singer", "10.0.0.1", ms(1'500), never)); // another instance, a bit behind
    // The first address has failures at 1,000, 2,500 and 1,500, which makes three. The one that
    // arrived last carries an earlier time and must not move the last failure back.
    auto failures = checked(store->sign_in_failures("singer", "10.0.0.1"));
    ASSERT_TRUE(failures);
    EXPECT_EQ(failures->count, 3) << "logins compare ignoring letter case";
    EXPECT_EQ(failures->last, ms(2'500)) << "the latest failure stays the last";
    EXPECT_EQ(checked(store->sign_in_failures("singer", "10.0.0.2"))->count, 1);
    EXPECT_FALSE(checked(store->sign_in_failures("listener", "10.0.0.1")));

    // A failure after the earlier ones were forgotten starts the count again.
    checked(store->record_sign_in_failure("singer", "10.0.0.2", ms(9'000), ms(2'000)));
    // The only earlier failure for this address was at 2,000, exactly the time given as forgotten,
    // so the limit is inclusive and the count is 1 instead of 2.
    EXPECT_EQ(checked(store->sign_in_failures("singer", "10.0.0.2"))->count, 1);
    // Forgetting ignores the case of the login as well, and touches just this address.
    checked(store->forget_sign_in_failures("SINGER", "10.0.0.2"));
    EXPECT_FALSE(checked(store->sign_in_failures("singer", "10.0.0.2")));

    // Registrations: `most` within the window, the oldest of them answered once full.
    struct Case {
        const char* address;
        std::int64_t at;
        std::optional<PreciseTime> oldest;
    };
    // At most 2 in 10 seconds. The third try, at 3,000, is refused and names 1,000 as the oldest.
    // At 11,000 the window begins at 1,000 and no longer includes it, leaving only 2,000, so there
    // is room. At 11,500 it holds 2,000 and 11,000 and is full. A refused try is not recorded:
    // otherwise 2,000 and 3,000 would fill the window at 11,000.
    const Case registrations[] = {
        { "10.0.0.1", 1'000, std::nullopt },
        { "10.0.0.1", 2'000, std::nullopt },
        { "10.0.0.1", 3'000, ms(1'000) },
        { "10.0.0.2", 3'000, std::nullopt },
        { "10.0.0.1", 11'000, std::nullopt }, // the first left the window (10 s)
        { "10.0.0.1", 11'500, ms(2'000) },
    };
    // An empty answer means the registration was taken and recorded; a time means it was refused.
    for (const auto& [address, at, oldest] : registrations)
        EXPECT_EQ(checked(store->take_registration(address, ms(at), ms(at - 10'000), 2)), oldest) << address << at;

    // What no longer counts is dropped, and only that.
    checked(store->forget_throttle_until(ms(2'000), ms(2'000)));
    // The last failure was at 2,500, after the limit of 2,000, so the whole count stays, including
    // the failures from before the limit.
    EXPECT_TRUE(checked(store->sign_in_failures("singer", "10.0.0.1")));
    // The first limit is for sign-in failures, the second for registrations. Both are inclusive:
    // the failure at 2,500 and the registration at 11,000 go.
    checked(store->forget_throttle_until(ms(2'500), ms(11'000)));
    EXPECT_FALSE(checked(store->sign_in_failures("singer", "10.0.0.1")));
    // With a window from 0 and a limit of 1, a single remaining registration would refuse this
    // one. The try at 11,500 was itself refused, so it left nothing behind.
    EXPECT_EQ(checked(store->take_registration("10.0.0.1", ms(11'600), ms(0), 1)), std::nullopt)
        << "the registration at 11 s was dropped, however wide the window asked";
}

TEST_F(ServiceStore, ADatabaseOfThePreviousSchemaIsBroughtUpToDate)
{
    // A separate database, since SetUp has already brought the fixture's own one up to the current
    // schema.
    TestDatabase earlier { folder.path() / "earlier.sqlite" };
    // As the previous build left it, with an account in it.
    constexpr auto account = "INSERT INTO accounts (login, name, password_hash, role, referral_code, created_at) "
                             "VALUES ('Elder', 'Elder', 'h', 'free', 'ELDER234', 1000)";
    // A URI is there only for PostgreSQL, so this picks the backend. Each branch stops the
    // migration one version short and adds the account with plain SQL, because opening a store
    // would finish the upgrade. The connection closes at the end of its branch, before the store
    // opens.
    if (earlier.uri()) {
        auto db = checked(postgres::Connection::open(*earlier.uri()));
        checked(migrate(db, current_postgres_schema_version() - 1));
        checked(db.change(account));
    } else {
        auto db = checked(sqlite::Connection::open(earlier.sqlite_file()));
        checked(migrate(db, current_schema_version() - 1));
        checked(db.change(account));
    }
    auto upgraded = earlier.open();
    // The row from before the upgrade is found, again ignoring letter case.
    EXPECT_TRUE(checked(upgraded->find_account_by_login("elder")));
    // Beyond keeping the old row, the upgraded database has to serve the throttle calls, which
    // read and write their own records.
    checked(upgraded->record_sign_in_failure("elder", "10.0.0.1", PreciseTime {}, PreciseTime {}));
    EXPECT_EQ(checked(upgraded->sign_in_failures("Elder", "10.0.0.1"))->count, 1);
    EXPECT_EQ(checked(upgraded->take_registration("10.0.0.1", PreciseTime {}, PreciseTime {}, 1)), std::nullopt);
}

TEST_F(ServiceStore, AFileFromANewerBuildIsRefused)
{
    // This test works on the SQLite file whichever backend the program runs against; sqlite3_open
    // creates the file if it is not there.
    store.reset();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(database().c_str(), &raw), SQLITE_OK);
    // Written through the plain SQLite API, because the store offers no way to set a version it
    // does not know.
    EXPECT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    auto reopened = open_sqlite_store(database());
    ASSERT_FALSE(reopened.ok());
    EXPECT_NE(reopened.error().find("schema version 99"), std::string::npos) << reopened.error();
}

TEST_F(ServiceStore, AFileThatIsNotADatabaseIsRefused)
{
    store.reset();
    // The side files go too, so SQLite finds no log from the old database beside the new text.
    // Removing a file that does not exist is no error.
    fs::remove(database());
    fs::remove(database().string() + "-wal");
    fs::remove(database().string() + "-shm");
    {
        std::FILE* file = std::fopen(database().c_str(), "wb");
        ASSERT_TRUE(file);
        std::fputs("this is not an SQLite database, just some text long enough to fill a header page......", file);
        // Closing writes out what stdio still buffers. Before that the file could still be empty,
        // and SQLite takes an empty file for a new database.
        std::fclose(file);
    }
    auto reopened = open_sqlite_store(database());
    ASSERT_FALSE(reopened.ok());
    EXPECT_NE(reopened.error().find("sqlite"), std::string::npos) << reopened.error();
}

} // namespace
