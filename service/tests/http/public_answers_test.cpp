/*
 * Checks the answers that need no token, /plans and /catalog, down to the field names and number
 * types that the player depends on. Tests fill the catalogue by writing to a store directly, then
 * read it back over HTTP. The last one writes both through a separate connection and through the
 * server, reading after each change, so an answer kept from before a change would show.
 */
#include "service_fixture.hpp"

#include <gtest/gtest.h>
#include <set>

namespace {

using namespace kelvo;
using namespace kelvo::service;
using namespace kelvo::service::testing;

TEST(PublicAnswers, PlansListEveryOrderablePlanWithPrices)
{
    RunningService service;
    auto reply = service.get("/plans");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body["testMode"], true);
    std::vector<std::string> ids;
    for (const auto& plan : reply.body["plans"]) {
        ids.push_back(plan["id"]);
        // The free plan is included, so it too must carry all the prices as numbers rather than
        // leave them out.
        for (const auto* field : { "bytes", "month", "year", "monthXTR", "yearXTR" })
            EXPECT_TRUE(plan[field].is_number()) << plan;
        EXPECT_GT(plan["bytes"].get<std::int64_t>(), 0) << plan;
    }
    // Compares the order as well as the set, so moving a plan in the answer fails here.
    EXPECT_EQ(ids, (std::vector<std::string> { "free", "artist", "artist_pro", "extra" }));
}

TEST(PublicAnswers, TheCatalogueNamesEveryFieldThePlayerReads)
{
    RunningService service;
    auto& store = *service.store;
    auto house = checked(store.create_account(
        { .login = "house", .name = "Tarvine", .password_hash = "unused", .kind = AccountKind::house_owner },
        at(1000)));
    ASSERT_TRUE(house.ok());
    // The seed makes each track distinct and its values predictable: 1 gives "house 1.mp3", 1001
    // bytes and digest(1), which the expected answer below repeats.
    const auto house_track = [&](int seed) {
        auto added = checked(store.add_track(house.value().id,
            { .collection_id = std::string(house_collection_id),
                .filename = "house " + std::to_string(seed) + ".mp3",
                .title = "Дом " + std::to_string(seed),
                .artist = "Tarvine",
                .is_protected = true,
                .allow_download = false,
                .bytes = 1000 + seed,
                .sha256 = digest(seed) },
            std::nullopt, at(1100)));
        // Not an ASSERT, since those return without a value and cannot be used in a lambda that
        // returns the track.
        EXPECT_TRUE(added.ok());
        return added.value();
    };
    auto kept = house_track(1);
    auto hidden = house_track(2);
    ASSERT_EQ(checked(store.hide_house_track(hidden.id)), Withdrawal::withdrawn);

    auto reply = service.get("/catalog");
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_EQ(reply.body["tracks"].size(), 1u) << reply.body;
    const auto& track = reply.body["tracks"][0];
    // The whole object is compared, so an extra field fails as surely as a missing one. The flags
    // set as true and false above must come out as 1 and 0.
    EXPECT_EQ(track,
        (Json { { "id", kept.id }, { "filename", "house 1.mp3" }, { "title", "Дом 1" }, { "artist", "Tarvine" },
            { "collection_id", "tarvine" }, { "protected", 1 }, { "allow_download", 0 }, { "bytes", 1001 },
            { "sha256", digest(1) }, { "votes", 0 } }));
    // The comparison above would let 1.0 pass for 1, as the JSON library compares numbers by
    // value; this requires real integers.
    EXPECT_TRUE(track["protected"].is_number_integer() && track["allow_download"].is_number_integer())
        << "the player compares these with numbers";
    EXPECT_EQ(reply.body["collections"], (Json::array({ { { "id", "tarvine" }, { "name", "Tarvine" } } })));
    // A hidden track leaves the main list but is still named here, with three fields only.
    EXPECT_EQ(reply.body["hiddenTarvine"],
        (Json::array({ { { "id", hidden.id }, { "filename", "house 2.mp3" }, { "protected", 1 } } })));
}

TEST(PublicAnswers, AnEmptyCatalogueStillHasEveryList)
{
    RunningService service;
    auto reply = service.get("/catalog");
    ASSERT_EQ(reply.status, 200);
    // A list that was missing or null would fail is_array(), so the player can go through all
    // three without checking first.
    for (const auto* list : { "tracks", "collections", "hiddenTarvine" })
        EXPECT_TRUE(reply.body[list].is_array() && reply.body[list].empty()) << list;
}

TEST(PublicAnswers, TheSharedCatalogueFollowsEveryChangeWhoeverMakesIt)
{
    RunningService service;
    // More than a check of the start: it makes the server answer once before anything is written,
    // so the reads below would reveal an answer that was kept too long.
    EXPECT_EQ(service.get("/catalog").body["collections"], Json::array());

    // The operator's commands write through a connection of their own while the server runs.
    auto operator_store = service.database.open();
    auto house = checked(operator_store->create_account(
        { .login = "house", .name = "Tarvine", .password_hash = "unused", .kind = AccountKind::house_owner },
        at(1000)));
    ASSERT_TRUE(house.ok());
    auto track = checked(operator_store->add_track(house.value().id,
        { .collection_id = "tarvine",
            .filename = "a.mp3",
            .title = "А",
            .artist = "Tarvine",
            .bytes = 1,
            .sha256 = digest(1) },
        std::nullopt, at(1001)));
    ASSERT_TRUE(track.ok());
    auto seen = service.get("/catalog").body;
    EXPECT_EQ(seen["collections"].size(), 1u) << seen;
    ASSERT_EQ(seen["tracks"].size(), 1u) << seen;
    EXPECT_EQ(seen["tracks"][0]["votes"], 0);

    // And through the server's own.
    const auto voter = service.register_account("listener");
    EXPECT_EQ(
        service.post("/vote", { { "id", track.value().id } }, { { "Authorization", "Bearer " + voter } }).status, 200);
    // The count was 0 in the read just before the vote, so the 1 must come from this vote reaching
    // the catalogue.
    EXPECT_EQ(service.get("/catalog").body["tracks"][0]["votes"], 1);
    // Back to the operator's connection after a write by the server, so that changes from both
    // sides are seen in turn.
    ASSERT_EQ(checked(operator_store->hide_house_track(track.value().id)), Withdrawal::withdrawn);
    EXPECT_EQ(service.get("/catalog").body["tracks"], Json::array());
}

} // namespace
