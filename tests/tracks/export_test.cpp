/*
 * Checks copying a stored track out to a path the caller names. Set-up imports a real file into a
 * private music folder under a temporary root, and the tests export that stored copy, then inspect
 * the destination and its folder. Outcomes are compared as text: "null" for success, otherwise the
 * error message. The folder listings also show that no temporary file stays behind, even after a
 * copy that fails.
 */
#include "base/json.hpp"
#include "track_test_support.hpp"
#include "tracks/export.hpp"
#include "tracks/import.hpp"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace kelvo;
using namespace kelvo::tracks;
using namespace kelvo::tracks::testing;

// The file this entry names is not put in place, so its id is known but the export finds nothing
// to copy.
constexpr std::string_view catalogue
    = R"([{ "file": "House 320.mp3", "title": "House", "artist": "Tarvine", "id": "tarvine-00000000000000000001" }])";

class Export : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 200 KiB is well over the 64 KiB that the part-way test allows, so the copy there cannot
        // finish.
        content = sample_content(200 * 1024, 11);
        write_file(root / "source/Song.mp3", content);
        auto records = import_tracks(folders_in(root), { root / "source/Song.mp3" }, {});
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // empty id.
        ASSERT_TRUE(records) << records.error();
        id = records->at(0)["id"];
        track_file = records->at(0)["path"];
        fs::create_directories(out());
    }

    // An empty track stands for the one imported in set-up, so an empty id cannot be tried through
    // this helper.
    Result<Json> run(const std::string& destination, std::string_view track = {})
    {
        return export_track(folders_in(root), track.empty() ? id : track, destination, catalogue);
    }
    std::string out(std::string_view name = {}) const { return (root.path() / "out" / name).string(); }
    std::vector<std::string> names_in(const std::string& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified, so sorting is needed before comparing lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder root;
    std::string content;
    std::string id;
    std::string track_file;
};

std::string outcome(const Result<Json>& result) { return result ? dump_json(*result) : result.error(); }

TEST_F(Export, CopiesTheTrackToANewFile)
{
    EXPECT_EQ(outcome(run(out("Saved.mp3"))), "null");
    EXPECT_EQ(read_file(out("Saved.mp3")), content);
    auto original = stat_of(track_file);
    auto copy = stat_of(out("Saved.mp3"));
    // Mode and modification time, down to the nanosecond, must come from the stored file and not
    // from the moment of export.
    EXPECT_EQ(copy.st_mode & 0777, original.st_mode & 0777);
    EXPECT_EQ(copy.st_mtim.tv_sec, original.st_mtim.tv_sec);
    EXPECT_EQ(copy.st_mtim.tv_nsec, original.st_mtim.tv_nsec);
    EXPECT_EQ(names_in(out()), std::vector<std::string> { "Saved.mp3" }); // no temporary file left
}

TEST_F(Export, ReplacesAnotherFile)
{
    write_file(out("Existing.mp3"), "something else");
    EXPECT_EQ(outcome(run(out("Existing.mp3"))), "null");
    EXPECT_EQ(read_file(out("Existing.mp3")), content);
    EXPECT_EQ(names_in(out()), std::vector<std::string> { "Existing.mp3" });
}

TEST_F(Export, OntoTheTracksOwnFileCopiesNothing)
{
    fs::create_symlink(track_file, out("link.mp3"));
    fs::create_hard_link(track_file, out("hard.mp3"));
    // Taken after the hard link is made, since linking changes the file's link count and change
    // time.
    const auto before = stat_of(track_file);
    // The same file under four names: its own path, a symbolic link, a hard link and a path
    // through "..". Comparing path strings would miss the last three.
    for (const auto& destination : { track_file, out("link.mp3"), out("hard.mp3"),
             (root.path() / "data/music/../music").string() + "/" + fs::path(track_file).filename().string() }) {
        EXPECT_EQ(outcome(run(destination)), "null") << destination;
    }
    const auto after = stat_of(track_file);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Writing to the file or changing its mode would move the change time, so an equal value shows
    // it was left alone. The two links counted next are the track's own name and hard.mp3.
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_TRUE(fs::is_symlink(out("link.mp3")));
    EXPECT_EQ(names_in(out()), (std::vector<std::string> { "hard.mp3", "link.mp3" }));
}

TEST_F(Export, ALinkToAnotherFileStaysALink)
{
    write_file(out("target.mp3"), "old");
    fs::create_symlink(out("target.mp3"), out("link.mp3"));
    EXPECT_EQ(outcome(run(out("link.mp3"))), "null");
    EXPECT_TRUE(fs::is_symlink(out("link.mp3")));
    // The copy goes through the link: the target gets the new content while the link keeps
    // pointing to it.
    EXPECT_EQ(read_file(out("target.mp3")), content);
}

TEST_F(Export, DestinationsThatCannotTakeTheCopy)
{
    fs::create_directories(out("folder.mp3"));
    struct Case {
        std::string destination;
        std::string error;
    };
    const Case cases[] = {
        { out("missing/Saved.mp3"), "No such file or directory (os error 2)" },
        { out("folder.mp3"), "Is a directory (os error 21)" },
        { "", "No such file or directory (os error 2)" },
    };
    for (const auto& test : cases)
        EXPECT_EQ(outcome(run(test.destination)), test.error) << test.destination;
    // A missing parent folder is reported, not created.
    EXPECT_FALSE(fs::exists(out("missing")));
    EXPECT_TRUE(fs::is_empty(out("folder.mp3")));
    EXPECT_EQ(names_in(out()), std::vector<std::string> { "folder.mp3" });
}

TEST_F(Export, TracksThatCannotBeFoundAnswerTheStoresText)
{
    // Three different answers: an id of no known form, a well-formed local id that is not stored,
    // and a catalogue id whose file is absent.
    EXPECT_EQ(outcome(run(out("a.mp3"), "nonsense")), "Unknown track");
    EXPECT_EQ(outcome(run(out("a.mp3"), "local-0000000000000000")), "Track not found");
    EXPECT_EQ(outcome(run(out("a.mp3"), "tarvine-00000000000000000001")), "Bundled file not found");
    EXPECT_TRUE(fs::is_empty(out()));
}

TEST_F(Export, ACopyThatFailsPartWayLeavesTheReplacedFileAsItWas)
{
    write_file(out("Keep.mp3"), "the user's own file");
    // The child may write 64 KiB per file at most: the copy fails part-way, as on a full disk.
    auto child = run_in_child([&](const auto& say) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Ignoring SIGXFSZ turns the limit into a failed write with error 27; by default the
        // signal would kill the process. The child keeps the lowered limit away from the other
        // tests.
        struct rlimit limit {
            64 * 1024, 64 * 1024
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        say(outcome(run(out("Keep.mp3"))));
    });
    EXPECT_EQ(child.output, "File too large (os error 27)");
    // The old content survives whole, so the export must not write into the existing file before
    // the copy is complete.
    EXPECT_EQ(read_file(out("Keep.mp3")), "the user's own file");
    EXPECT_EQ(names_in(out()), std::vector<std::string> { "Keep.mp3" });
}

} // namespace
