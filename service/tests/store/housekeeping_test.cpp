#include "audio/audio_files.hpp"
#include "audio/claimed_audio.hpp"
#include "housekeeping.hpp"
#include "live_process.hpp"
#include "store_test_support.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kelvo;
using namespace kelvo::service;
using namespace kelvo::service::testing;

// A process id no system gives out (above the largest pid_max), so the process it names is always gone.
constexpr auto gone_process = "4194999.5";

// A store and an audio folder, as the server and an operator's command each open them.
class Housekeeping : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = open_store();
        audio.emplace(checked(AudioFiles::open(folder.path() / "audio")));
        owner = checked(store->create_account({ .login = "alice", .name = "Alice", .password_hash = "h" }, at(1000)))
                    .value();
        songs = checked(store->create_collection(owner.id, "Songs", std::nullopt, at(1000))).value().id;
    }

    std::unique_ptr<Store> open_store() const { return storage.open(); }

    Track add_track(Store& to, const StoredAudio& stored) const
    {
        return checked(to.add_track(owner.id,
                           { .collection_id = songs, .title = "Song", .bytes = stored.bytes, .sha256 = stored.sha256 },
                           std::nullopt, at(1000)))
            .value();
    }

    bool kept(const StoredAudio& stored) const { return fs::exists(audio->path_of(stored.sha256)); }

    TempFolder folder;
    TestDatabase storage { folder.path() / "db.sqlite" };
    std::unique_ptr<Store> store;
    std::optional<AudioFiles> audio;
    Account owner;
    std::string songs;
};

TEST_F(Housekeeping, NoTidyRemovesWhatAnotherWriterIsStoring)
{
    // Another process (here a second store) has stored audio and not yet added its track.
    auto operator_store = open_store();
    ClaimedAudio storing(*operator_store, *audio);
    const auto song = stored(storing.store("a song being published", at(1000)));

    checked(tidy_at_start(*store, *audio, at(2000)));
    checked(tidy(*store, *audio, at(2000)));
    EXPECT_TRUE(kept(song)) << "the server's start removed audio another process was storing";

    add_track(*operator_store, song);
    checked(storing.release());
    checked(tidy_at_start(*store, *audio, at(3000)));
    EXPECT_TRUE(kept(song)) << "the track names it now";
}

TEST_F(Housekeeping, AudioNothingNamesGoesAtOnce)
{
    // Refused: stored, but its track was never added.
    ClaimedAudio refused(*store, *audio);
    const auto lost = stored(refused.store("refused", at(1000)));
    EXPECT_TRUE(kept(lost));
    checked(refused.release());
    EXPECT_FALSE(kept(lost));

    // Published twice with the same content, then withdrawn one at a time.
    std::vector<Track> tracks;
    StoredAudio song;
    for (int copy = 0; copy < 2; ++copy) {
        ClaimedAudio upload(*store, *audio);
        song = stored(upload.store("the same song", at(1000)));
        tracks.push_back(add_track(*store, song));
        checked(upload.release());
    }
    ASSERT_EQ(checked(store->withdraw_track(owner.id, tracks[0].id, 1)), Withdrawal::withdrawn);
    EXPECT_EQ(checked(remove_unused_audio(*store, *audio)), 0);
    EXPECT_TRUE(kept(song)) << "the other track still names it";
    ASSERT_EQ(checked(store->withdraw_track(owner.id, tracks[1].id, 1)), Withdrawal::withdrawn);
    EXPECT_EQ(checked(remove_unused_audio(*store, *audio)), 1);
    EXPECT_FALSE(kept(song));

    // A claim dropped without a release (an early return) still lets its content go.
    StoredAudio abandoned;
    {
        ClaimedAudio dropped(*store, *audio);
        abandoned = stored(dropped.store("abandoned", at(1000)));
    }
    EXPECT_FALSE(kept(abandoned));
}

TEST_F(Housekeeping, WhatAKilledProcessLeftIsRemoved)
{
    // A killed process's claim and file; another, live, writer's claim on other content.
    const auto left = stored(audio->store("left by a killed upload"));
    checked(store->claim_audio(left.sha256, gone_process, at(1000)));
    const auto live = stored(audio->store("being stored right now"));
    checked(store->claim_audio(live.sha256, this_process_tag(), at(1000)));
    // A file no claim or track names, as a build without claims left it: only a start removes it.
    const auto old = stored(audio->store("left by an older build"));
    const auto named = stored(audio->store("published"));
    add_track(*store, named);

    checked(tidy(*store, *audio, at(2000)));
    EXPECT_FALSE(kept(left));
    EXPECT_TRUE(kept(live));
    EXPECT_TRUE(kept(old));
    ASSERT_EQ(checked(store->audio_claims()).size(), 1u);
    EXPECT_EQ(checked(store->audio_claims())[0].holder, this_process_tag());

    checked(tidy_at_start(*store, *audio, at(2000)));
    EXPECT_FALSE(kept(old));
    EXPECT_TRUE(kept(live));
    EXPECT_TRUE(kept(named));
}

TEST_F(Housekeeping, AClaimOfAnotherMachineIsReleasedOnlyWhenOld)
{
    // Instances on several machines share the database and the audio folder: here, a process of another machine is
    // storing this content.
    const auto elsewhere = stored(audio->store("stored on another machine"));
    checked(store->claim_audio(elsewhere.sha256, "elsewhere.example:4194999.5", at(1000)));
    checked(tidy_at_start(*store, *audio, at(1000) + abandoned_claim_age - std::chrono::seconds(1)));
    EXPECT_TRUE(kept(elsewhere));
    checked(tidy(*store, *audio, at(1000) + abandoned_claim_age));
    EXPECT_FALSE(kept(elsewhere)) << "no write takes a day";
}

TEST_F(Housekeeping, UploadsOfTheSameContentAndTidyingRaceSafely)
{
    // One connection uploads, adds, withdraws and removes the same content over and over; another tidies meanwhile
    // as a second process would. Whenever a track is added its file must be there.
    auto tidier = open_store();
    std::atomic<bool> done { false };
    std::vector<std::string> faults;
    std::thread tidying([&] {
        while (!done) {
            if (auto tidied = tidy_at_start(*tidier, *audio, at(2000)); !tidied.ok()) {
                faults.push_back(tidied.error());
                return;
            }
        }
    });
    int missing = 0;
    for (int round = 0; round < 150; ++round) {
        ClaimedAudio upload(*store, *audio);
        const auto song = stored(upload.store("the same song every time", at(1000)));
        const auto track = add_track(*store, song);
        checked(upload.release());
        missing += kept(song) ? 0 : 1;
        ASSERT_EQ(checked(store->withdraw_track(owner.id, track.id, 1)), Withdrawal::withdrawn);
        checked(remove_unused_audio(*store, *audio));
    }
    done = true;
    tidying.join();
    EXPECT_EQ(faults, std::vector<std::string> {});
    EXPECT_EQ(missing, 0) << "a published track lost its audio to a tidy";
    EXPECT_EQ(checked(audio->stored_digests()), std::vector<std::string> {});
}

} // namespace
