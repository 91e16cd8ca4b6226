// An artist's whole path through the service, over HTTP only, as the player walks it.

#include "members.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kelvo;
using namespace kelvo::service;
using namespace kelvo::service::testing;

// One body serves both /register and /login, so the two calls cannot differ in login or password.
Json sign_in_body(const std::string& login)
{
    return { { "name", "Певица" }, { "login", login }, { "password", "correct horse" }, { "ref", "" } };
}

// The steps build on each other and cannot be reordered: the token opens the collection, its id
// goes into the upload, and the id and sha256 of the upload lead to the catalogue entry, the audio
// and the file on disk.
TEST(Flow, RegisterPublishListenVoteAndWithdraw)
{
    RunningService service;
    ASSERT_EQ(service.post("/register", sign_in_body("singer")).status, 200);
    auto signed_in = service.post("/login", sign_in_body("singer"));
    ASSERT_EQ(signed_in.status, 200) << signed_in.body;
    // No step below names the account by its id, so only the token is taken from the answer.
    const Member singer { .token = signed_in.body["token"], .id = 0 };

    auto collection = service.post("/collection", { { "name", "Первый альбом" } }, singer.headers());
    ASSERT_EQ(collection.status, 200) << collection.body;
    const auto collection_id = collection.body["id"].get<std::string>();

    // The same bytes are the yardstick for the upload, the size in the catalogue, the whole
    // download and the part of it.
    const auto tone = fixture_bytes("tone.mp3");
    auto published = upload(service, singer.token,
        { { "collection", collection_id, "", "" }, { "title", "Тон", "", "" }, { "artist", "Певица", "", "" },
            { "audio", tone, "Тон 320.mp3", "audio/mpeg" }, { "allow_download", "0", "", "" } });
    ASSERT_EQ(published.status, 200) << published.body;
    const auto id = published.body["id"].get<std::string>();

    const auto catalogue = service.get("/catalog").body;
    ASSERT_EQ(catalogue["tracks"].size(), 1u) << catalogue;
    const auto& entry = catalogue["tracks"][0];
    EXPECT_EQ(entry["id"], id);
    EXPECT_EQ(entry["title"], "Тон");
    EXPECT_EQ(entry["artist"], "Певица");
    EXPECT_EQ(entry["collection_id"], collection_id);
    // Sent as the text "0" in the form, but listed as a number.
    EXPECT_EQ(entry["allow_download"], 0);
    EXPECT_EQ(entry["protected"], 0);
    EXPECT_EQ(entry["bytes"], tone.size());
    EXPECT_EQ(catalogue["collections"], Json::array({ { { "id", collection_id }, { "name", "Первый альбом" } } }));
    EXPECT_EQ(service.get("/mine", singer.token).body["tracks"][0]["id"], id);

    const auto whole = fetch(service, "GET", "/audio/" + id);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, tone);
    const auto part = fetch(service, "GET", "/audio/" + id, { { "Range", "bytes=100-199" } });
    EXPECT_EQ(part.status, 206);
    // Both ends of a byte range are included, so 100-199 is 100 bytes.
    EXPECT_EQ(part.body, tone.substr(100, 100));

    auto listener = join(service, "listener");
    EXPECT_EQ(service.post("/vote", { { "id", id } }, listener.headers()).body["votes"], 1);

    auto pin = service.get("/pin/state", singer.token).body;
    // Kept as JSON so that it goes back in the withdrawal just as the service gave it.
    const auto version = pin["version"];
    auto stale = service.request("DELETE", "/track",
        dump_json({ { "id", id }, { "pinVersion", version.get<std::int64_t>() + 1 } }), singer.headers());
    EXPECT_EQ(stale.status, 409) << stale.body;
    EXPECT_EQ(service.get("/catalog").body["tracks"].size(), 1u) << "a wrong version withdraws nothing";
    // The version is right this time, so the 403 can only be about the caller.
    auto someone_else = service.request(
        "DELETE", "/track", dump_json({ { "id", id }, { "pinVersion", version } }), listener.headers());
    EXPECT_EQ(someone_else.status, 403) << someone_else.body;
    // The path is worked out, and the file seen to exist, before the withdrawal; otherwise its
    // absence afterwards would prove nothing.
    const auto audio_file = service.audio->path_of(published.body["sha256"].get<std::string>());
    EXPECT_TRUE(fs::exists(audio_file));
    auto withdrawn
        = service.request("DELETE", "/track", dump_json({ { "id", id }, { "pinVersion", version } }), singer.headers());
    EXPECT_EQ(withdrawn.status, 200) << withdrawn.body;
    EXPECT_FALSE(fs::exists(audio_file)) << "withdrawn audio leaves the disk at once";

    // The track must be gone from both lists, and both routes that take its id must answer 404.
    EXPECT_EQ(service.get("/catalog").body["tracks"], Json::array());
    EXPECT_EQ(fetch(service, "GET", "/audio/" + id).status, 404);
    EXPECT_EQ(fetch(service, "GET", "/track/" + id).status, 404);
    EXPECT_EQ(service.get("/mine", singer.token).body["tracks"], Json::array());
}

} // namespace
