/*
 * Exercises the audio import against temporary folders and checks both the JSON records it answers
 * and the files it leaves in the private music folder. One test drives the folder walk alone. The
 * others go through a fixture that lays out sources and copies under one root, so each test writes
 * its source files first, runs the import, then reads the disk back. Expected ids are computed
 * from the canonical source path with path_digest_linux and local_track_id instead of being
 * written out, which ties the records to those functions.
 */
#include "base/json.hpp"
#include "platform/files.hpp"
#include "track_test_support.hpp"
#include "tracks/import.hpp"
#include "tracks/names.hpp"
#include "tracks/path_digest.hpp"
#include "tracks/track_id.hpp"
#include "tracks/track_store.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace {

using namespace kelvo;
using namespace kelvo::tracks;
using namespace kelvo::tracks::testing;

// UTF-8 form of U+FFFD, expected wherever a file name held bytes that are not valid UTF-8.
const std::string fffd = "\xef\xbf\xbd";

// Starts from an empty list because collect_audio_files appends to the list it is given and does
// not clear it.
std::vector<std::string> collect(const std::string& path)
{
    std::vector<std::string> list;
    collect_audio_files(path, list);
    return list;
}

// Drops order and duplicates, so a comparison through it needs a size check beside it to notice a
// file collected twice.
std::set<std::string> as_set(const std::vector<std::string>& list) { return { list.begin(), list.end() }; }

TEST(CollectAudioFiles, WalksFoldersDepthFirstAndSkipsLinksInside)
{
    TempFolder root;
    const std::string picked = root / "picked";
    // Twelve files, seven of them audio. "Track.mp4" and "h.opus.txt" fail on their last
    // extension, and ".mp3" has none because its only dot comes first. "named.mp3" is a folder
    // that looks like an audio file: it must be entered, not listed.
    for (auto name : { "b.MP3", "Track.FLAC", "Track.Opus", "notes.txt", "Track.mp4", ".mp3", "sub/c.ogg",
             "sub/deeper/d.wav", "sub/deeper/e.txt", "named.mp3/f.m4a", "g.aac", "h.opus.txt" })
        write_file(picked + "/" + name, name);
    // The link targets exist and have audio names, so a walk that followed the links would collect
    // extra entries and fail the set comparison.
    write_file(root / "other/x.mp3", "x");
    fs::create_directory_symlink(root / "other", picked + "/link-to-folder");
    fs::create_symlink(root / "other/x.mp3", picked + "/link-to-file.mp3");
    fs::create_symlink(root / "missing.mp3", picked + "/dangling.mp3");
    // Lies outside the picked folder, so it adds nothing to the walk but can be picked itself
    // further down.
    fs::create_directory_symlink(picked, root / "link-to-picked");

    auto walked = collect(picked);
    // Compared as a set because the order in which a directory lists its entries is not specified.
    EXPECT_EQ(as_set(walked),
        (std::set<std::string> { picked + "/b.MP3", picked + "/Track.FLAC", picked + "/Track.Opus",
            picked + "/sub/c.ogg", picked + "/sub/deeper/d.wav", picked + "/named.mp3/f.m4a", picked + "/g.aac" }));
    EXPECT_EQ(walked.size(), 7u);
    // Depth first: a folder's files follow one another, nothing from outside it in between.
    auto position
        = [&](const std::string& path) { return std::find(walked.begin(), walked.end(), path) - walked.begin(); };
    // Under "sub" these two are the only audio files, so they are neighbours whichever the walk
    // meets first. A breadth-first walk could put "named.mp3/f.m4a" between them.
    EXPECT_EQ(std::abs(position(picked + "/sub/c.ogg") - position(picked + "/sub/deeper/d.wav")), 1);

    struct Case {
        std::string path;
        std::vector<std::string> collected;
    };
    // The links skipped by the walk above are accepted here, because the skipping applies to
    // entries found inside a folder and not to the pick itself. A pick that is neither a folder
    // nor an audio name gives an empty list, not an error.
    const Case cases[] = {
        // A picked folder is walked even when the pick is a link; its files keep the picked spelling.
        { root / "link-to-picked/sub/deeper", { root / "link-to-picked/sub/deeper/d.wav" } },
        { picked + "/link-to-folder", { picked + "/link-to-folder/x.mp3" } },
        { picked + "/link-to-file.mp3", { picked + "/link-to-file.mp3" } },
        // A picked file is taken by its name alone, whether or not it exists.
        { root / "missing.MP3", { root / "missing.MP3" } },
        { picked + "/notes.txt", {} },
        { picked + "/.mp3", {} },
        { root / "missing-folder", {} },
    };
    for (const auto& test : cases)
        EXPECT_EQ(collect(test.path), test.collected) << test.path;

    // Several picks append in order.
    std::vector<std::string> both;
    collect_audio_files(picked + "/g.aac", both);
    collect_audio_files(picked + "/sub/deeper", both);
    EXPECT_EQ(both, (std::vector<std::string> { picked + "/g.aac", picked + "/sub/deeper/d.wav" }));
}

class Import : public ::testing::Test {
protected:
    // Most tests leave progress out, so import_tracks has to work with a default-constructed
    // ImportProgress.
    Result<Json> run(const std::vector<std::string>& paths, const ImportProgress& progress = {})
    {
        return import_tracks(folders_in(root), paths, progress);
    }
    // An empty name gives the source folder itself with a trailing slash, which some tests use to
    // pick everything in it.
    std::string source(std::string_view name) const { return (root.path() / "source" / name).string(); }
    std::string private_music() const { return root / "data/music"; }
    // Sorted so that two listings can be compared. directory_iterator throws when the folder does
    // not exist, so call this only once something has created it.
    std::vector<std::string> private_names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(private_music()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder root;
};

// Dereferences the digest unchecked. Callers pass the result of fs::canonical, since any other
// spelling of the path would give a different id.
std::string id_of(const std::string& canonical) { return local_track_id(*path_digest_linux(canonical)); }

TEST_F(Import, AnswersOneRecordPerFileWithItsCopyInPlace)
{
    write_file(source("Album/Song 320.mp3"), "song");
    write_file(source("Album/Other-320.OGG"), "other");
    fs::create_symlink(source("Album/Song 320.mp3"), source("alias.mp3"));

    // Picks are answered in order, so the link's record is the third, while the two files of the
    // folder may come in either order.
    auto records = run({ source("Album"), source("alias.mp3") });
    ASSERT_TRUE(records) << records.error();
    ASSERT_EQ(records->size(), 3u);

    const std::string song = fs::canonical(source("Album/Song 320.mp3")).string();
    const std::string song_id = id_of(song);
    std::map<std::string, Json> by_file;
    for (const auto& record : *records)
        by_file[record["file"].get<std::string>()] = record;
    // Comparing the dumped text also checks the order of the members. The title loses its " 320"
    // ending, but "file" and the copy's name keep it, and the id in front keeps copies of equally
    // named sources apart.
    EXPECT_EQ(dump_json(by_file["Song 320.mp3"]),
        dump_json(
            Json { { "id", song_id }, { "title", "Song" }, { "artist", "Локальная музыка" }, { "file", "Song 320.mp3" },
                { "path", private_music() + "/" + song_id + "-Song 320.mp3" }, { "album", "Album" } }));
    EXPECT_EQ(read_file(private_music() + "/" + song_id + "-Song 320.mp3"), "song");
    // The link is canonicalised: the same file, the same record.
    EXPECT_EQ(dump_json(records->at(2)), dump_json(by_file["Song 320.mp3"]));
    EXPECT_EQ(by_file["Other-320.OGG"]["title"], "Other");

    // Members in this order, always.
    std::vector<std::string> keys;
    for (const auto& [key, value] : records->at(0).items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "title", "artist", "file", "path", "album" }));

    // Copies carry permissions and modification time; no partial file is left.
    auto original = stat_of(source("Album/Song 320.mp3"));
    auto copy = stat_of(private_music() + "/" + song_id + "-Song 320.mp3");
    // The mask drops the file type and leaves the nine permission bits.
    EXPECT_EQ(copy.st_mode & 0777, original.st_mode & 0777);
    EXPECT_EQ(copy.st_mtim.tv_sec, original.st_mtim.tv_sec);
    EXPECT_EQ(copy.st_mtim.tv_nsec, original.st_mtim.tv_nsec);
    // Three records but two copies, as the link leads to a file already copied. A left-over
    // partial file would raise the count.
    EXPECT_EQ(private_names().size(), 2u);
}

TEST_F(Import, TheIdComesFromTheCanonicalPathHoweverTheFileIsReached)
{
    write_file(source("real/Album/a.mp3"), "a");
    fs::create_directory_symlink(source("real"), source("via-link"));
    const std::string expected = id_of(fs::canonical(source("real/Album/a.mp3")).string());
    // Five spellings of one file: a folder, a link to it, a folder below the link with a trailing
    // slash, a "." piece, and a file reached through the link. An id or album taken from the
    // picked spelling would differ between them.
    for (const auto& picked : { source("real"), source("via-link"), source("via-link/Album/"),
             source("real/./Album/a.mp3"), source("via-link/Album/a.mp3") }) {
        auto records = run({ picked });
        ASSERT_TRUE(records) << records.error();
        ASSERT_EQ(records->size(), 1u) << picked;
        EXPECT_EQ(records->at(0)["id"], expected) << picked;
        EXPECT_EQ(records->at(0)["album"], "Album") << picked;
    }
    // The copy's name is built from the id and the file name, so later runs arrive at the same
    // name and add nothing.
    EXPECT_EQ(private_names().size(), 1u);
}

TEST_F(Import, ALeftOverPartialFileIsReplaced)
{
    write_file(source("Song.mp3"), "whole song");
    const std::string id = id_of(fs::canonical(source("Song.mp3")).string());
    // The partial name is the copy's own name with the extension replaced, so this file sits
    // exactly where the import will want to write.
    write_file(private_music() + "/" + id + "-Song.partial", "half");
    // Without write permission an ordinary user cannot reopen the file for writing, so truncating
    // it in place is not enough.
    fs::permissions(private_music() + "/" + id + "-Song.partial", fs::perms::owner_read);
    auto records = run({ source("Song.mp3") });
    ASSERT_TRUE(records) << records.error();
    EXPECT_EQ(private_names(), std::vector<std::string> { id + "-Song.mp3" });
    EXPECT_EQ(read_file(private_music() + "/" + id + "-Song.mp3"), "whole song");
}

TEST_F(Import, NothingCollectedStillCreatesThePrivateFolder)
{
    std::vector<std::pair<std::size_t, std::size_t>> told;
    // The picked file does not exist, but its name is not an audio name either, so it is passed
    // over without an error.
    auto records
        = run({ source("nothing.txt") }, [&](std::size_t done, std::size_t total) { told.emplace_back(done, total); });
    ASSERT_TRUE(records) << records.error();
    EXPECT_EQ(dump_json(*records), "[]");
    EXPECT_TRUE(fs::is_directory(private_music()));
    // Calling back() needs at least one report, so even an empty import must announce 0 of 0.
    EXPECT_EQ(told.back(), (std::pair<std::size_t, std::size_t> { 0, 0 }));
}

TEST_F(Import, ASecondImportCopiesNothing)
{
    write_file(source("a.mp3"), "a");
    write_file(source("b.flac"), "b");
    auto first = run({ source("") });
    ASSERT_TRUE(first) << first.error();
    std::map<std::string, struct stat> before;
    for (const auto& name : private_names())
        before[name] = stat_of(private_music() + "/" + name);

    auto second = run({ source("") });
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(dump_json(*second), dump_json(*first));
    ASSERT_EQ(private_names().size(), before.size());
    for (const auto& [name, status] : before) {
        auto now = stat_of(private_music() + "/" + name);
        // A new file renamed over the old one would have another inode.
        EXPECT_EQ(now.st_ino, status.st_ino) << name;
        EXPECT_EQ(now.st_mtim.tv_nsec, status.st_mtim.tv_nsec) << name;
        // The change time moves on any write, chmod or timestamp update and cannot be set back by
        // a program, so equal values show that the copy was not even touched up.
        EXPECT_EQ(now.st_ctim.tv_sec, status.st_ctim.tv_sec) << name;
        EXPECT_EQ(now.st_ctim.tv_nsec, status.st_ctim.tv_nsec) << name;
    }
}

TEST_F(Import, TheSameSourceTwiceIsCopiedOnceAndAnsweredTwice)
{
    write_file(source("a.mp3"), "a");
    // The middle pick reaches the file by walking the folder, the other two name it directly.
    auto records = run({ source("a.mp3"), source("."), source("a.mp3") });
    ASSERT_TRUE(records) << records.error();
    ASSERT_EQ(records->size(), 3u);
    EXPECT_EQ(records->at(0), records->at(1));
    EXPECT_EQ(records->at(0), records->at(2));
    EXPECT_EQ(private_names().size(), 1u);
}

TEST_F(Import, AFilePickedFromThePrivateFolderGetsANewId)
{
    write_file(source("a.mp3"), "a");
    auto first = run({ source("a.mp3") });
    ASSERT_TRUE(first) << first.error();
    const std::string copy = first->at(0)["path"];

    // The copy has a canonical path of its own and so another digest. Its name already carries the
    // first id, so the second copy's name holds both ids, the new one in front.
    auto second = run({ copy });
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second->at(0)["id"], first->at(0)["id"]);
    EXPECT_EQ(second->at(0)["file"], fs::path(copy).filename().string());
    EXPECT_EQ(second->at(0)["album"], "music");
    EXPECT_EQ(read_file(second->at(0)["path"]), "a");
    EXPECT_EQ(private_names().size(), 2u);
}

TEST_F(Import, AFailingFileEndsTheImportAfterTheFinishedCopiesAreInPlace)
{
    write_file(source("a.mp3"), "a");
    write_file(source("b.mp3"), "b");
    // Neither "vanished.mp3" nor "c.mp3" exists, yet both are collected, because a picked file is
    // taken by name. The error shows up only when the import reaches the first of them, after two
    // finished copies.
    auto records = run({ source("a.mp3"), source("b.mp3"), source("vanished.mp3"), source("c.mp3") });
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error(), "No such file or directory (os error 2)");
    // No partial file, and both finished copies under their final names, so a later import reuses them.
    auto names = private_names();
    ASSERT_EQ(names.size(), 2u);
    for (const auto& name : names)
        EXPECT_EQ(extension_of(name), "mp3") << name;

    auto again = run({ source("a.mp3"), source("b.mp3") });
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(private_names(), names);
}

TEST_F(Import, ACopyThatFailsLeavesNoPartialFileAndKeepsTheFinishedOnes)
{
    write_file(source("1-small.mp3"), "small");
    write_file(source("2-big.mp3"), sample_content(256 * 1024, 2));
    // The child may write 64 KiB per file at most: the big copy fails as on a full disk.
    auto child = run_in_child([&](const auto& say) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit applies to the whole process, hence the child. Ignoring SIGXFSZ comes first
        // because its default action would kill the child; with it ignored, the write fails with
        // EFBIG and the import can clean up.
        struct rlimit limit {
            64 * 1024, 64 * 1024
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto records = run({ source("1-small.mp3"), source("2-big.mp3") });
        // The child's memory is not shared with the test, so the outcome is sent back as text.
        say(records ? "ok" : records.error());
    });
    EXPECT_EQ(child.output, "File too large (os error 27)");
    auto names = private_names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].ends_with("-1-small.mp3"));
}

TEST_F(Import, NamesThatAreNotUtf8BecomeTextWithReplacementCharacters)
{
    const std::string folder = source("alb\xff");
    // 0xe9 would start a three-byte sequence, but a space follows, so it becomes one replacement
    // character and the space survives. The " 320" ending is therefore still recognised for the
    // title.
    write_file(folder + "/caf\xe9 320.mp3", "latin-1");
    auto records = run({ folder });
    ASSERT_TRUE(records) << records.error();
    ASSERT_EQ(records->size(), 1u);
    const auto& record = records->at(0);
    EXPECT_EQ(record["file"], "caf" + fffd + " 320.mp3");
    EXPECT_EQ(record["title"], "caf" + fffd);
    EXPECT_EQ(record["album"], "alb" + fffd);
    // The copy is named with that text and holds the file.
    const std::string path = record["path"];
    EXPECT_TRUE(path.ends_with("-caf" + fffd + " 320.mp3"));
    EXPECT_EQ(read_file(path), "latin-1");
    // The catalogue is empty, so the path can only come from the private folder.
    auto found = resolve_track_path(folders_in(root), record["id"].get<std::string>(), "[]");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, path);
    // dump() throws on invalid UTF-8 by default, so this covers the strings of the whole record.
    EXPECT_NO_THROW((void)records->dump());
}

TEST_F(Import, TellsItsProgress)
{
    for (int i = 0; i < 5; ++i)
        write_file(source("t" + std::to_string(i) + ".mp3"), "x");
    std::vector<std::pair<std::size_t, std::size_t>> told;
    auto records = run({ source("") }, [&](std::size_t done, std::size_t total) { told.emplace_back(done, total); });
    ASSERT_TRUE(records) << records.error();
    // Only the first and last reports are fixed; how many come between is left open.
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told.front(), (std::pair<std::size_t, std::size_t> { 0, 5 }));
    EXPECT_EQ(told.back(), (std::pair<std::size_t, std::size_t> { 5, 5 }));
    // Pairs compare by their first member, so the done count must not go backwards.
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
}

TEST_F(Import, FailuresOfTheFolders)
{
    write_file(source("a.mp3"), "a");
    Folders unknown { make_error("unknown path"), make_error("unknown path") };
    auto no_folder = import_tracks(unknown, { source("a.mp3") }, {});
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "unknown path");

    // With the "music" name itself taken the error is EEXIST; with its parent being a file, as
    // further down, it is ENOTDIR.
    write_file(root / "data/music", "a file where the private folder should be");
    auto taken = run({ source("a.mp3") });
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "File exists (os error 17)");

    // The step above made "data" a folder, which must go before a file can take its name.
    fs::remove_all(root / "data");
    write_file(root / "data", "a file where the data folder should be");
    auto blocked = run({ source("a.mp3") });
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

} // namespace
