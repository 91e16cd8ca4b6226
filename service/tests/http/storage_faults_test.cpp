// What the routes answer when the storage under them fails: a data folder deleted while the service runs.

#include "members.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kelvo;
using namespace kelvo::service;
using namespace kelvo::service::testing;

TEST(StorageFaults, WritesAfterTheDataFolderWasDeletedFail)
{
    RunningService service;
    const auto singer = join(service, "singer");
    const auto collection = service.post("/collection", { { "name", "Альбом" } }, singer.headers());
    ASSERT_EQ(collection.status, 200) << collection.body;
    // Added straight through the store with a made-up size and digest, so the vote below has a
    // real track id without any audio being uploaded.
    const auto track = checked(service.store->add_track(singer.id,
        { .collection_id = collection.body["id"], .title = "Песня", .bytes = 10, .sha256 = digest(1) }, std::nullopt,
        now_seconds()));
    // Everything above had to be stored first; from here the service runs on with its data folder
    // gone from under it.
    fs::remove_all(service.folder.path());

    // Each would answer 200 and be lost at the next start.
    struct Case {
        const char* what;
        std::string path;
        Json body;
    };
    // The first case registers a new login, so it cannot be refused merely because the name is
    // taken.
    const Case cases[] = {
        { "register", "/register", { { "login", "fresh" }, { "password", "correct horse" } } },
        { "sign in", "/login", { { "login", "singer" }, { "password", "correct horse" } } },
        { "a collection", "/collection", { { "name", "Второй" } } },
        { "a vote", "/vote", { { "id", track.value().id } } },
        { "an order", "/orders", { { "product", "artist" }, { "period", "month" }, { "provider", "yookassa" } } },
    };
    for (const auto& [what, path, body] : cases) {
        const auto reply = service.post(path, body, singer.headers());
        // Any 5xx will do, as long as error_text() finds a message in the answer.
        EXPECT_GE(reply.status, 500) << what << ": " << reply.body;
        error_text(reply);
    }
    // The token issued before the deletion must still be accepted for reading.
    EXPECT_EQ(service.get("/me", singer.token).status, 200) << "what was stored can still be read";
}

} // namespace
