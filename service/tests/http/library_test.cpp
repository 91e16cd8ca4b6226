/*
 * Tests votes, pin versions, collections, withdrawals and plans that run out, each on a service of
 * its own. Tracks, orders and pin resets are written straight into the store, which lets a test
 * choose expiry and payment times, while the effects are read back over HTTP from /catalog, /mine
 * and /me. Tables of refused requests are followed by a read that shows nothing has changed.
 */
#include "http/text_rules.hpp"
#include "members.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kelvo;
using namespace kelvo::service;
using namespace kelvo::service::testing;

// Uses EXPECT because ASSERT works only in functions that return nothing. A refusal therefore
// fails the test but does not stop it, and the id comes back empty if the answer has none.
std::string new_collection(RunningService& service, const Member& member, const std::string& name)
{
    auto reply = service.post("/collection", { { "name", name } }, member.headers());
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.body.value("id", "");
}

// A published track straight through the store: these tests are about what happens after an upload.
std::string publish(RunningService& service, const Member& member, const std::string& collection,
    const std::string& title, int seed = 1, std::optional<Time> expires = std::nullopt)
{
    // The seed goes into both the size and the digest; the default of 1 gives 1001 bytes. The file
    // name is the title with ".mp3", which the test of the hidden list relies on.
    auto added = checked(service.store->add_track(member.id,
        { .collection_id = collection,
            .filename = title + ".mp3",
            .title = title,
            .artist = "Певица",
            .bytes = 1000 + seed,
            .sha256 = digest(seed),
            .expires = expires },
        std::nullopt, now_seconds()));
    // There are two results, one inside the other: checked deals with the outer one, and this asks
    // whether the store took the track.
    EXPECT_TRUE(added.ok());
    return added.value().id;
}

// Gives a copy of the track's entry as an anonymous caller sees it, or a null value if the
// catalogue does not list it. Callers test for that with is_null().
Json catalogue_track(RunningService& service, const std::string& id)
{
    const auto catalogue = service.get("/catalog").body;
    for (const auto& track : catalogue["tracks"]) {
        if (track["id"] == id)
            return track;
    }
    return nullptr;
}

// The version is JSON and not a number so that a test can also send it with the wrong type, as
// text.
Json withdrawal(const std::string& id, Json version) { return { { "id", id }, { "pinVersion", std::move(version) } }; }

TEST(Library, EachAccountVotesOncePerTrack)
{
    RunningService service;
    auto singer = join(service, "singer");
    auto listener = join(service, "listener");
    const auto track = publish(service, singer, new_collection(service, singer, "Альбом"), "Песня");

    auto first = service.post("/vote", { { "id", track } }, listener.headers());
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body, Json({ { "votes", 1 } }));
    auto again = service.post("/vote", { { "id", track } }, listener.headers());
    EXPECT_EQ(again.status, 409);
    error_text(again);
    // The limit is per account, so a second account takes the total to 2; that this one published
    // the track does not matter.
    EXPECT_EQ(service.post("/vote", { { "id", track } }, singer.headers()).body["votes"], 2);
    EXPECT_EQ(catalogue_track(service, track)["votes"], 2) << "the catalogue shows the new total at once";

    struct Case {
        const char* what;
        Json body;
        httplib::Headers headers;
        int status;
    };
    // A missing id, an id of the wrong type and a body that is no object are all 400. An id that
    // is text but belongs to no track is 404, and without a token the answer is 401.
    const Case refusals[] = {
        { "no token", { { "id", track } }, {}, 401 },
        { "an unknown track", { { "id", "t0000000000000000" } }, listener.headers(), 404 },
        { "no track", Json::object(), listener.headers(), 400 },
        { "an id that is a number", { { "id", 7 } }, listener.headers(), 400 },
        { "a list for a body", Json::array({ track }), listener.headers(), 400 },
    };
    for (const auto& [what, body, headers, status] : refusals) {
        auto reply = service.post("/vote", body, headers);
        EXPECT_EQ(reply.status, status) << what << ": " << reply.body;
        error_text(reply);
    }
    EXPECT_EQ(catalogue_track(service, track)["votes"], 2) << "refusals count nothing";
}

TEST(Library, PinStateNamesTheCallersScopeAndFollowsResets)
{
    RunningService service;
    auto singer = join(service, "singer");

    // Asking without a token is allowed here, unlike for /mine, and gives the scope shared by all
    // anonymous callers. Versions start at 1.
    auto anonymous = service.get("/pin/state");
    ASSERT_EQ(anonymous.status, 200) << anonymous.body;
    EXPECT_EQ(anonymous.body, Json({ { "scope", "anon" }, { "version", 1 } }));
    EXPECT_EQ(anonymous.header("Cache-Control"), "no-store");

    auto own = service.get("/pin/state", singer.token);
    ASSERT_EQ(own.status, 200) << own.body;
    const auto scope = own.body["scope"].get<std::string>();
    EXPECT_EQ(scope, "acct:" + std::to_string(singer.id));
    EXPECT_EQ(own.body["version"], 1);

    EXPECT_EQ(service.get("/pin/state", std::string(64, 'f')).body["scope"], "anon")
        << "a token the service does not know reads as no account";

    // The scope in the answer is also the key under which the store keeps the version, so it can
    // be passed on as it is.
    ASSERT_TRUE(checked(service.store->bump_pin_version(scope)));
    EXPECT_EQ(service.get("/pin/state", singer.token).body["version"], 2);
    EXPECT_EQ(service.get("/pin/state").body["version"], 1) << "a reset touches one scope";
}

TEST(Library, CollectionsAndMineBelongToTheirAccount)
{
    RunningService service;
    auto singer = join(service, "singer");
    auto other = join(service, "other");

    auto created = service.post("/collection", { { "name", "  Первый альбом  " } }, singer.headers());
    ASSERT_EQ(created.status, 200) << created.body;
    const auto collection = created.body["id"].get<std::string>();
    // The spaces around the name are cut off before it is stored.
    EXPECT_EQ(created.body["name"], "Первый альбом");
    // The seed is spelled out in the next call only because the expiry comes after it.
    const auto expires = now_seconds() + std::chrono::days(7);
    const auto track = publish(service, singer, collection, "Песня", 1, expires);

    auto mine = service.get("/mine", singer.token);
    ASSERT_EQ(mine.status, 200) << mine.body;
    EXPECT_EQ(mine.body["collections"], Json::array({ { { "id", collection }, { "name", "Первый альбом" } } }));
    ASSERT_EQ(mine.body["tracks"].size(), 1u) << mine.body;
    const auto& entry = mine.body["tracks"][0];
    EXPECT_EQ(entry["id"], track);
    EXPECT_EQ(entry["title"], "Песня");
    // 1000 plus the seed of 1 from publish.
    EXPECT_EQ(entry["bytes"], 1001);
    EXPECT_EQ(entry["collection_id"], collection);
    EXPECT_EQ(entry["expires"], http::iso_time(expires));
    EXPECT_EQ(mine.body["tarvineOwner"], false);

    auto others = service.get("/mine", other.token);
    EXPECT_EQ(others.body["collections"], Json::array());
    EXPECT_EQ(others.body["tracks"], Json::array());
    EXPECT_EQ(service.get("/mine").status, 401);

    // The free plan keeps one collection of its own.
    auto second = service.post("/collection", { { "name", "Второй" } }, singer.headers());
    EXPECT_EQ(second.status, 403);
    error_text(second);
    // Names every listener sees hold nothing that hides or reorders text.
    for (const auto& name : { Json("   "), Json(""), Json(12), Json(std::string(101, 'x')),
             Json(std::string("Аль\0бом", 13)), Json("Аль\tбом"), Json("Альбом\u007f"), Json("\u202eмобьлА"),
             Json("Альбом\u2069"), Json("\u200eАльбом"), Json("Аль\u061cбом") }) {
        // This caller owns no collection yet, so the plan's limit cannot be what refuses the name,
        // and 400 must come from the name itself. The name with a NUL is built with its length, 13
        // bytes for six two-byte letters and the NUL, because a bare literal would end at the NUL.
        auto reply = service.post("/collection", { { "name", name } }, other.headers());
        EXPECT_EQ(reply.status, 400) << name;
        error_text(reply);
    }
    EXPECT_EQ(service.get("/mine", other.token).body["collections"], Json::array()) << "refusals create nothing";
}

TEST(Library, TheOwnersMineHoldsTheHouseCollection)
{
    RunningService service;
    auto owner = house_owner(service);
    // The house collection has a fixed id and is there without being created by the test.
    const auto house_track = publish(service, owner, "tarvine", "Северный ветер");
    auto mine = service.get("/mine", owner.token);
    ASSERT_EQ(mine.status, 200) << mine.body;
    EXPECT_EQ(mine.body["tarvineOwner"], true);
    EXPECT_EQ(mine.body["collections"], Json::array({ { { "id", "tarvine" }, { "name", "Tarvine" } } }));
    ASSERT_EQ(mine.body["tracks"].size(), 1u);
    EXPECT_EQ(mine.body["tracks"][0]["id"], house_track);
    // Published without an expiry, so the key is left out and not sent as null.
    EXPECT_FALSE(mine.body["tracks"][0].contains("expires"));

    auto listener = join(service, "listener");
    // The owner already sees one collection in /mine, the house's. This one still succeeds,
    // although a free account is refused its second.
    const auto own = new_collection(service, owner, "Сторонний проект");
    EXPECT_FALSE(own.empty()) << "the house collection does not count against the owner's collections";
    auto refused = service.request("DELETE", "/track", dump_json(withdrawal(house_track, 1)), listener.headers());
    EXPECT_EQ(refused.status, 403) << "nobody else withdraws a house track";
}

TEST(Library, WithdrawingNeedsTheOwnerAndTheCurrentPinVersion)
{
    RunningService service;
    auto singer = join(service, "singer");
    auto other = join(service, "other");
    const auto track = publish(service, singer, new_collection(service, singer, "Альбом"), "Песня");
    // The body goes along as dumped JSON, since DELETE is sent through the general request call.
    const auto remove = [&](const Member& member, const Json& body) {
        return service.request("DELETE", "/track", dump_json(body), member.headers());
    };

    struct Case {
        const char* what;
        const Member& member;
        Json body;
        int status;
    };
    // Each row breaks one condition and leaves the others met, so the status shows which check
    // refused it. A version of the right type that does not match is 409, while a missing one or
    // one sent as text is 400.
    const Case refusals[] = {
        { "another account", other, withdrawal(track, 1), 403 },
        { "an older version", singer, withdrawal(track, 0), 409 },
        { "the version as text", singer, withdrawal(track, "1"), 400 },
        { "no version", singer, { { "id", track } }, 400 },
        { "no track", singer, { { "pinVersion", 1 } }, 400 },
        { "an unknown track", singer, withdrawal("t0000000000000000", 1), 404 },
    };
    for (const auto& [what, member, body, status] : refusals) {
        auto reply = remove(member, body);
        EXPECT_EQ(reply.status, status) << what << ": " << reply.body;
        error_text(reply);
    }
    EXPECT_FALSE(catalogue_track(service, track).is_null()) << "refusals change nothing";

    // After a reset the version the player held is stale.
    ASSERT_TRUE(checked(service.store->bump_pin_version("acct:" + std::to_string(singer.id))));
    // The reset took the version from 1 to 2, so the value that was good before is refused and
    // only 2 goes through.
    EXPECT_EQ(remove(singer, withdrawal(track, 1)).status, 409);
    auto done = remove(singer, withdrawal(track, 2));
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_TRUE(catalogue_track(service, track).is_null());
    EXPECT_EQ(service.get("/mine", singer.token).body["tracks"], Json::array());
    // Sends the very request that has just succeeded, so a repeat is answered as an unknown track.
    EXPECT_EQ(remove(singer, withdrawal(track, 2)).status, 404) << "a withdrawn track is gone";
}

TEST(Library, AWithdrawnHouseTrackMovesToTheHiddenList)
{
    RunningService service;
    auto owner = house_owner(service);
    const auto track = publish(service, owner, "tarvine", "Сигнал 7");
    // The house collection's owner withdraws with the same kind of request and pin version as any
    // other account.
    auto done = service.request("DELETE", "/track", dump_json(withdrawal(track, 1)), owner.headers());
    ASSERT_EQ(done.status, 200) << done.body;
    auto catalogue = service.get("/catalog").body;
    EXPECT_EQ(catalogue["tracks"], Json::array());
    // The whole array is compared, so an entry may hold these three fields and nothing else. The
    // file name is the one publish made from the title.
    EXPECT_EQ(catalogue["hiddenTarvine"],
        Json::array({ { { "id", track }, { "filename", "Сигнал 7.mp3" }, { "protected", 0 } } }));
}

TEST(Library, ARunOutPlanKeepsItsStorageButStopsNewCollections)
{
    RunningService service;
    auto singer = join(service, "singer");
    // An order changes the plan only once it is confirmed, and the time given then, not the time
    // of creation, is when the paid month starts. That is how the test can place a payment in the
    // past.
    auto order = checked(service.store->create_order(
        { .account = singer.id, .product = "artist", .provider = "yookassa", .amount = 199, .currency = "RUB" },
        now_seconds()));
    // Paid 40 days ago for 30 days: 10 days into the grace period.
    const auto paid = now_seconds() - std::chrono::days(40);
    ASSERT_EQ(checked(service.store->confirm_order(order.id, paid)), OrderChange::done);

    auto me = service.get("/me", singer.token).body;
    EXPECT_EQ(me["role"], "artist");
    // Paid 40 days ago, the month ended 10 days ago and the grace period has 20 days left. The
    // role stays "artist" all that time, and the date in "until" already lies in the past.
    EXPECT_EQ(me["until"], http::iso_time(paid + month_length));
    EXPECT_EQ(me["grace"], http::iso_time(paid + month_length + std::chrono::days(30)));
    EXPECT_EQ(me["quota"], 2'000'000'000) << "the paid storage is kept while in grace";
    auto refused = service.post("/collection", { { "name", "Новый" } }, singer.headers());
    // The singer owns no collection here, so it is the grace period that refuses and not a count;
    // even a free account may have one.
    EXPECT_EQ(refused.status, 403);
    error_text(refused);

    // Past the grace period the account is on the free plan again.
    auto late = checked(service.store->create_order(
        { .account = singer.id, .product = "artist", .provider = "yookassa", .amount = 199, .currency = "RUB" },
        now_seconds()));
    // A second account is used so that the singer stays in the grace period, with the new order
    // unpaid, until the end of the test.
    auto other = join(service, "other");
    auto long_ago = checked(service.store->create_order(
        { .account = other.id, .product = "artist", .provider = "yookassa", .amount = 199, .currency = "RUB" },
        now_seconds()));
    // 30 paid days and 30 days of grace make 60, so a payment 90 days old ran out for good 30 days
    // ago.
    ASSERT_EQ(
        checked(service.store->confirm_order(long_ago.id, now_seconds() - std::chrono::days(90))), OrderChange::done);
    auto lapsed = service.get("/me", other.token).body;
    EXPECT_EQ(lapsed["role"], "free");
    // Both dates are left out on the free plan, not sent as null or as past dates.
    EXPECT_FALSE(lapsed.contains("grace"));
    EXPECT_FALSE(lapsed.contains("until"));

    // Paying again ends the grace period.
    ASSERT_EQ(checked(service.store->confirm_order(late.id, now_seconds())), OrderChange::done);
    EXPECT_FALSE(service.get("/me", singer.token).body.contains("grace"));
    // The same request that was refused during the grace period now passes.
    EXPECT_EQ(service.post("/collection", { { "name", "Новый" } }, singer.headers()).status, 200);
}

} // namespace
