/*
 * Checks how a track id is turned into the path of a playable file, and where the folders come
 * from. Built-in ids go through the catalogue JSON, then a rule on the file name, then a look at
 * the file under resource/music; local ids are matched against the names in data/music. The
 * fixture fills the resource folder before each test but leaves data/music to the tests, so that
 * its absence can be tested too. Failures are compared by message, which also shows which step
 * refused first.
 */
#include "base/system_error.hpp"
#include "platform/files.hpp"
#include "track_test_support.hpp"
#include "tracks/track_store.hpp"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace kelvo;
using namespace kelvo::tracks;
using namespace kelvo::tracks::testing;

// The id's last digit picks the case: 2 names a file that is not on disk, 3 to 5 break the
// one-component rule, 6 is a folder, 7 a link and 8 is "..". The last entry repeats the first id
// with a file that does exist, so taking the last match would be noticed. In the raw string
// "a\\b.mp3" keeps both backslashes, which JSON reads as one.
constexpr std::string_view catalogue = R"([
  { "file": "Song 320.mp3", "title": "Song", "artist": "Tarvine", "id": "tarvine-00000000000000000001" },
  { "file": "gone.mp3", "title": "Gone", "artist": "Tarvine", "id": "tarvine-00000000000000000002" },
  { "file": "sub/x.mp3", "title": "X", "artist": "Tarvine", "id": "tarvine-00000000000000000003" },
  { "file": "a\\b.mp3", "title": "B", "artist": "Tarvine", "id": "tarvine-00000000000000000004" },
  { "file": "/etc/passwd", "title": "P", "artist": "Tarvine", "id": "tarvine-00000000000000000005" },
  { "file": "folder.mp3", "title": "F", "artist": "Tarvine", "id": "tarvine-00000000000000000006" },
  { "file": "linked.mp3", "title": "L", "artist": "Tarvine", "id": "tarvine-00000000000000000007" },
  { "file": "..", "title": "Up", "artist": "Tarvine", "id": "tarvine-00000000000000000008" },
  { "file": "second.mp3", "title": "Dup", "artist": "Tarvine", "id": "tarvine-00000000000000000001" }
])";

class TrackStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_file(music("Song 320.mp3"), "house");
        write_file(music("second.mp3"), "second");
        // The nested file really exists, so refusing "sub/x.mp3" must come from the name rule and
        // not from a missing file.
        write_file(music("sub/x.mp3"), "nested");
        // A folder with an audio name passes every check on the name; only a look at its type can
        // refuse it.
        fs::create_directories(music("folder.mp3"));
        fs::create_symlink(music("Song 320.mp3"), music("linked.mp3"));
    }

    std::string music(std::string_view name) const { return (root.path() / "resource/music" / name).string(); }
    std::string private_music(std::string_view name) const { return (root.path() / "data/music" / name).string(); }

    Result<std::string> resolve(std::string_view id) const
    {
        return resolve_track_path(folders_in(root), id, catalogue);
    }

    TempFolder root;
};

// Folds success and failure into one text so that a table can hold both. The "path " prefix keeps
// a returned path from being mistaken for a message.
std::string outcome(const Result<std::string>& result) { return result ? "path " + *result : result.error(); }

TEST_F(TrackStore, BuiltinTracksAreFoundThroughTheCatalogue)
{
    struct Case {
        std::string id;
        std::string expected;
    };
    // Ids are compared whole, so a trailing space is enough to miss. "tarvine-" has the built-in
    // form but no entry, and ends in the same message as an id of neither form.
    const Case cases[] = {
        { "tarvine-00000000000000000001", "path " + music("Song 320.mp3") }, // the first entry with the id
        { "tarvine-00000000000000000007", "path " + music("linked.mp3") }, // links are followed, not resolved
        { "tarvine-00000000000000000002", "Bundled file not found" },
        { "tarvine-00000000000000000006", "Bundled file not found" }, // a folder
        { "tarvine-00000000000000000008", "Bundled file not found" }, // ".." is one component: music/.. is a folder
        { "tarvine-00000000000000000003", "Invalid filename" },
        { "tarvine-00000000000000000004", "Invalid filename" }, // "\" separates too
        { "tarvine-00000000000000000005", "Invalid filename" },
        { "tarvine-99999999999999999999", "Unknown track" },
        { "tarvine-", "Unknown track" },
        { "tarvine-00000000000000000001 ", "Unknown track" },
        { "local-00000000000000zz", "Unknown track" },
        { "", "Unknown track" },
    };
    for (const auto& test : cases)
        EXPECT_EQ(outcome(resolve(test.id)), test.expected) << test.id;
}

TEST_F(TrackStore, CatalogueThatDoesNotReadGivesTheReadersMessage)
{
    const std::string_view id = "tarvine-00000000000000000001";
    auto unparsable = resolve_track_path(folders_in(root), id, "[{");
    ASSERT_FALSE(unparsable);
    // Only the start is compared, because the rest of the reader's message describes the position
    // and the input.
    EXPECT_TRUE(unparsable.error().starts_with("[json.exception.parse_error.101]")) << unparsable.error();

    // Every entry must be a BundledTrack, also ones after the match.
    auto missing_file = resolve_track_path(
        folders_in(root), id, R"([{"file":"Song 320.mp3","id":"tarvine-00000000000000000001"},{"id":"x"}])");
    ASSERT_FALSE(missing_file);
    EXPECT_NE(missing_file.error().find("'file'"), std::string::npos) << missing_file.error();

    // The object has the members of a valid entry, so only the missing array around it can be the
    // reason for refusal.
    auto not_array = resolve_track_path(folders_in(root), id, R"({"file":"a","id":"b"})");
    EXPECT_FALSE(not_array);
    auto not_string = resolve_track_path(folders_in(root), id, R"([{"file":1,"id":"tarvine-00000000000000000001"}])");
    EXPECT_FALSE(not_string);

    // Ids of neither form never read the catalogue.
    EXPECT_EQ(outcome(resolve_track_path(folders_in(root), "nope", "[{")), "Unknown track");
}

TEST_F(TrackStore, FoldersTheShellCannotResolve)
{
    // Both folders carry an error in place of a path, so any step that needs a folder fails with
    // that text, and an earlier refusal shows by its own message.
    Folders unknown { make_error("unknown path"), make_error("unknown path") };
    EXPECT_EQ(outcome(resolve_track_path(unknown, "tarvine-00000000000000000001", catalogue)), "unknown path");
    EXPECT_EQ(outcome(resolve_track_path(unknown, "local-0123456789abcdef", catalogue)), "unknown path");
    // The catalogue and the file rule come first for house tracks.
    EXPECT_EQ(outcome(resolve_track_path(unknown, "tarvine-00000000000000000003", catalogue)), "Invalid filename");
    // No entry has this id, so the lookup fails before the resource folder is asked for.
    EXPECT_EQ(outcome(resolve_track_path(unknown, "tarvine-12", catalogue)), "Unknown track");
}

TEST_F(TrackStore, LocalIdBeforeAnyImportGivesTheSystemErrorOfTheMissingFolder)
{
    // The first check ties the message to system_error_text, the second fixes its exact wording.
    EXPECT_EQ(outcome(resolve("local-0123456789abcdef")), system_error_text(ENOENT));
    EXPECT_EQ(outcome(resolve("local-0123456789abcdef")), "No such file or directory (os error 2)");
}

TEST_F(TrackStore, LocalTracksAreRegularFilesNamedWithTheIdAndADash)
{
    const std::string id = "local-0123456789abcdef";
    // None of these may be handed out: a folder, links (to a file and dangling), an unfinished copy, near names.
    fs::create_directories(private_music(id + "-folder.mp3"));
    // The link's target is a regular file, so following the link would succeed. Links count in the
    // resource folder but not here.
    write_file(private_music("elsewhere.mp3"), "elsewhere");
    fs::create_symlink(private_music("elsewhere.mp3"), private_music(id + "-link.mp3"));
    fs::create_symlink(private_music("nowhere.mp3"), private_music(id + "-dangling.mp3"));
    write_file(private_music(id + "-Song.partial"), "half");
    write_file(private_music(id + ".mp3"), "no dash");
    write_file(private_music("local-0123456789ABCDEF-upper.mp3"), "upper");
    write_file(private_music("x" + id + "-inner.mp3"), "inner");
    EXPECT_EQ(outcome(resolve(id)), "Track not found");
    // The name is matched byte for byte against the id as given: the upper-case id finds this
    // file, and the lower-case id above did not.
    EXPECT_EQ(outcome(resolve("local-0123456789ABCDEF")), "path " + private_music("local-0123456789ABCDEF-upper.mp3"));
    EXPECT_EQ(outcome(resolve("local-0123456789abcdee")), "Track not found");

    // The first proper match for this id, with all the near misses still beside it, so the search
    // has to pass over them and not stop at one.
    write_file(private_music(id + "-Song.mp3"), "whole");
    EXPECT_EQ(outcome(resolve(id)), "path " + private_music(id + "-Song.mp3"));
}

TEST_F(TrackStore, PrivateFolderThatCannotBeListed)
{
    // A file in the folder's place gives ENOTDIR, which stays distinct from the ENOENT of a folder
    // not yet created.
    write_file((root.path() / "data/music").string(), "a file where the folder should be");
    EXPECT_EQ(outcome(resolve("local-0123456789abcdef")), "Not a directory (os error 20)");
}

TEST(TrackFolders, FollowTheDataHomeAndTheProgramsFolder)
{
    TempFolder root;
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied before the variable is changed, because setenv may invalidate the pointer that getenv
    // returned.
    std::string saved_value = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", root.path().c_str(), 1);
    auto folders = resolve_folders("com.tarvine.kelvoplay");
    // Restored before the first ASSERT, which would leave the test early and let the changed value
    // reach later tests. A variable that was not set is removed, since an empty one is not the
    // same.
    if (saved)
        ::setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");

    ASSERT_TRUE(folders.local_data_directory);
    EXPECT_EQ(*folders.local_data_directory, root / "com.tarvine.kelvoplay");
    EXPECT_EQ(*private_music_folder(folders), root / "com.tarvine.kelvoplay/music");
    ASSERT_TRUE(folders.resource_directory);
    // /proc/self/exe links to the running program, here the test binary, so the expected folder is
    // wherever that binary was built. This check needs Linux.
    EXPECT_EQ(*folders.resource_directory, fs::read_symlink("/proc/self/exe").parent_path().string());
}

} // namespace
