/*
 * Checks the folder that keeps audio under its SHA-256 digest, and the function that tells MP3
 * data from other bytes. The folder tests call AudioFiles on a temporary directory and then look
 * at the files themselves, so a leftover unfinished copy shows up as well as a missing file. They
 * follow a file from an unfinished copy named after its writer to its place in a subfolder, and on
 * to listing and removal; opening the folder again clears abandoned copies. Two kinds of failure
 * are kept apart: a fault fails the outer result, while a refusal, such as a full disk, sits
 * inside a good one.
 */
#include "audio/audio_files.hpp"
#include "live_process.hpp"
#include "store_test_support.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace kelvo;
using namespace kelvo::service;
using namespace kelvo::service::testing;

// SHA-256 of "abc", from the standard's examples.
constexpr auto abc_digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Goes around AudioFiles to plant damaged, abandoned or foreign files. The parent folder must
// exist already, because ofstream does not create it.
void write_bytes(const fs::path& path, std::string_view bytes)
{
    std::ofstream file(path, std::ios::binary);
    file << bytes;
}

// Every file under the folder, by its path relative to it.
std::vector<std::string> files_under(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory())
            names.push_back(fs::relative(entry.path(), folder).string());
    }
    // Directory iteration has no fixed order, so comparisons need the sort. A dot sorts before
    // digits and letters, which puts a .partial- file ahead of the digest folders.
    std::sort(names.begin(), names.end());
    return names;
}

// The temporary folder exists from the start but its audio subfolder does not, so the first open()
// has to create it. Later calls open the same folder again, as another process would.
class AudioFolder : public ::testing::Test {
protected:
    fs::path root() const { return folder.path() / "audio"; }
    AudioFiles open() const { return checked(AudioFiles::open(root())); }

    TempFolder folder;
};

TEST_F(AudioFolder, ContentIsKeptOnceUnderItsDigest)
{
    const auto audio = open();
    struct stat status { };
    ASSERT_EQ(::stat(root().c_str(), &status), 0);
    // st_mode also holds the file type, so the mask keeps only the permission bits.
    EXPECT_EQ(status.st_mode & 0777, 0700u) << "a new folder is the owner's alone";

    const auto first = stored(audio.store("abc"));
    EXPECT_EQ(first.sha256, abc_digest);
    EXPECT_EQ(first.bytes, 3);
    EXPECT_EQ(audio.path_of(abc_digest), root() / "ba" / abc_digest);
    EXPECT_EQ(read_bytes(audio.path_of(abc_digest)), "abc");

    const auto again = stored(audio.store("abc"));
    EXPECT_EQ(again.sha256, first.sha256);
    EXPECT_EQ(again.bytes, first.bytes);

    const auto source = fs::path(KELVO_SERVICE_FIXTURES) / "tone.mp3";
    // The same content given once by path and once from memory must lead to the same digest and
    // the same file.
    const auto from_file = stored(audio.store_file(source));
    const auto from_bytes = stored(audio.store(read_bytes(source)));
    EXPECT_EQ(from_file.sha256, from_bytes.sha256);
    EXPECT_EQ(from_file.bytes, static_cast<std::int64_t>(fs::file_size(source)));
    EXPECT_EQ(read_bytes(audio.path_of(from_file.sha256)), read_bytes(source));
    EXPECT_EQ(stored(audio.store_file(source)).sha256, from_file.sha256);

    // The first two hex digits of a digest name its subfolder. Five stores of two different
    // contents must leave just these two files.
    std::vector<std::string> expected { std::string("ba/") + abc_digest,
        from_file.sha256.substr(0, 2) + "/" + from_file.sha256 };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_under(root()), expected) << "one file per content, and no unfinished file left behind";
}

TEST_F(AudioFolder, ADamagedFileIsReplacedByAGoodCopy)
{
    const auto audio = open();
    fs::create_directories(root() / "ba");
    // The path follows from the digest alone, so a damaged file can be planted there before
    // anything is stored. It has two bytes where the content has three; a store that went by the
    // name only would keep it.
    write_bytes(audio.path_of(abc_digest), "ab");
    EXPECT_EQ(stored(audio.store("abc")).sha256, abc_digest);
    EXPECT_EQ(read_bytes(audio.path_of(abc_digest)), "abc");
}

TEST_F(AudioFolder, OpeningClearsOnlyUnfinishedWritesWithoutAWriter)
{
    // Creates the folder, so that there is somewhere to plant the files.
    open();
    const auto ours = this_process_tag();
    const auto our_id = std::to_string(::getpid());
    struct Case {
        const char* what;
        std::string name;
        bool old;
        bool kept;
    };
    // The part after the dot tells apart processes that had the same id: in the second row the id
    // is alive, but .1 is not its tag. 4194999 lies above the largest process id Linux gives out,
    // 4194304, so that writer cannot exist. A name without a writer can be judged by age only, and
    // age also overrides a writer that is still alive.
    const Case cases[] = {
        { "a write of this running process", ".partial-" + ours + "-Ab12Cd", false, true },
        { "a write whose process id now names another process", ".partial-" + our_id + ".1-Ab12Cd", false, false },
        { "a write of a process that is gone", ".partial-4194999.5-Ab12Cd", false, false },
        { "a recent write of an older build, which named no writer", ".partial-Ab12Cd", false, true },
        { "an old write of an older build", ".partial-Ab12Ce", true, false },
        { "a write left long ago, whatever it names", ".partial-" + ours + "-Zz99Yy", true, false },
        { "a file that is not ours", "notes.txt", true, true },
    };
    // One minute past the age limit, so the old files are clearly beyond it.
    const auto long_ago = fs::file_time_type::clock::now() - abandoned_write_age - std::chrono::minutes(1);
    for (const auto& test : cases) {
        write_bytes(root() / test.name, "half a song");
        if (test.old)
            fs::last_write_time(root() / test.name, long_ago);
    }
    // Opening does the clearing, so the returned object is not needed.
    open();
    for (const auto& test : cases)
        EXPECT_EQ(fs::exists(root() / test.name), test.kept) << test.what;
}

TEST_F(AudioFolder, WritesInFlightNameTheirWriter)
{
    const auto audio = open();
    std::vector<std::string> seen;
    // The callback gets the digest and may still stop the write. This local hides the helper
    // stored(), so the results in this test are unwrapped with checked().
    auto stored = audio.store("abc", [&](std::string_view sha256) -> Result<void> {
        EXPECT_EQ(sha256, abc_digest);
        seen = files_under(root());
        return {};
    });
    EXPECT_EQ(checked(std::move(stored)).value().sha256, abc_digest);
    EXPECT_TRUE(seen.empty()) << "the digest is told before anything is written";

    const auto source = fs::path(KELVO_SERVICE_FIXTURES) / "tone.mp3";
    // With a file as the source the callback runs later than with bytes in memory: the unfinished
    // copy is already in the folder. That makes it the moment to test a second opening.
    auto copied = audio.store_file(source, [&](std::string_view) -> Result<void> {
        seen = files_under(root());
        // Another process opening the folder now leaves the unfinished copy alone.
        open();
        return {};
    });
    EXPECT_TRUE(checked(std::move(copied)).ok());
    ASSERT_EQ(seen.size(), 2u) << "the stored file and the unfinished copy";
    // The list is sorted, so the unfinished copy comes first. Its last six characters are taken
    // from the name itself, so only the prefix and the writer's tag are really compared.
    EXPECT_EQ(seen[0], ".partial-" + this_process_tag() + "-" + seen[0].substr(seen[0].size() - 6));

    // The callback's error comes back as the error of the store call, with its text unchanged.
    auto refused = audio.store("refused", [](std::string_view) -> Result<void> { return make_error("no claim"); });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "no claim");
    EXPECT_EQ(files_under(root()).size(), 2u) << "a write refused its claim writes nothing";
}

TEST_F(AudioFolder, AFailedWriteIsAFaultAndLeavesNothing)
{
    const auto audio = open();
    // A file where the digest's subfolder belongs: the rename cannot happen (whoever runs the test).
    write_bytes(root() / "ba", "in the way");
    auto result = audio.store("abc");
    ASSERT_FALSE(result.ok()) << "an I/O error is a fault, not a refusal";
    EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
    // Only the planted file is left, so the failed store removed any copy it had begun.
    EXPECT_EQ(files_under(root()), std::vector<std::string> { "ba" });

    auto missing = audio.store_file(folder.path() / "no such file.mp3");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("no such file.mp3"), std::string::npos) << missing.error();
}

// What a child process found on a full disk.
enum FullDisk : int { refused_cleanly = 0, not_refused = 1, left_files = 2, no_small_disk = 3 };

// Stores more than a tiny memory file system holds, in a child with its own mount table.
FullDisk store_on_a_full_disk(const fs::path& mount_point)
{
    // The new mount table is made private before the mount; otherwise the small disk could also
    // appear in the parent's table. These calls need privileges, and without them the answer is
    // that no small disk could be had.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=16k") != 0)
        return no_small_disk;
    auto audio = AudioFiles::open(mount_point / "audio");
    if (!audio.ok())
        return no_small_disk;
    // 256 KiB cannot fit into the 16 KiB mounted above.
    auto result = audio->store(std::string(std::size_t { 256 } * 1024, 'x'));
    // A full disk must be a refusal and not a fault: the outer result is good, the inner one is
    // not, and its reason is no_space.
    if (!result.ok() || result->ok() || result->refusal() != AudioRefusal::no_space)
        return not_refused;
    return files_under(mount_point / "audio").empty() ? refused_cleanly : left_files;
}

TEST_F(AudioFolder, AFullDiskRefusesAndKeepsNothing)
{
    const auto mount_point = folder.path() / "small";
    fs::create_directory(mount_point);
    // unshare changes the process that calls it, so a child does the work and the test process
    // keeps its mounts. The small disk goes away with the child's mount table.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit carries the answer back as the exit status and skips the exit handlers inherited from
    // the parent. The child must not return from here, or it would go on running tests and clean
    // up the parent's temporary folder.
    if (child == 0)
        ::_exit(store_on_a_full_disk(mount_point));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Here the small disk could not be set up, which says nothing about the code under test, so
    // the test is skipped and not failed.
    if (WEXITSTATUS(status) == no_small_disk)
        GTEST_SKIP() << "no permission to mount a small file system here";
    EXPECT_EQ(WEXITSTATUS(status), refused_cleanly) << "1: not refused, 2: files left behind";
}

TEST_F(AudioFolder, ContentFilesAreListedAndRemovedByDigest)
{
    const auto audio = open();
    const auto kept = stored(audio.store("kept"));
    const auto dropped = stored(audio.store("dropped"));
    write_bytes(root() / "notes.txt", "not ours");
    // The subfolder name could be the start of a digest, but the file in it is not named by one,
    // so it must be neither listed nor removed.
    fs::create_directory(root() / "ab");
    write_bytes(root() / "ab" / "notes.txt", "not ours either");

    auto digests = checked(audio.stored_digests());
    std::sort(digests.begin(), digests.end());
    std::vector<std::string> expected { kept.sha256, dropped.sha256 };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(digests, expected);

    checked(audio.remove(dropped.sha256));
    // Removing content that is already gone is no error, so a repeated removal does no harm.
    checked(audio.remove(dropped.sha256));
    EXPECT_EQ(checked(audio.stored_digests()), std::vector { kept.sha256 });
    EXPECT_TRUE(fs::exists(root() / "notes.txt"));
    EXPECT_TRUE(fs::exists(root() / "ab" / "notes.txt"));
    EXPECT_FALSE(audio.remove("../notes.txt").ok());
}

TEST(AudioFilesPaths, OnlyDigestsNameFiles)
{
    TempFolder folder;
    const auto audio = checked(AudioFiles::open(folder.path() / "audio"));
    // Upper case is turned down as well, since otherwise one content could go by two names. The
    // last text lacks only its final digit: 63 characters where a digest has 64.
    for (const char* text :
        { "", "../../etc/passwd", "BA7684446E0BCB012D62784FB209533A2F64ABB3F60A81CB822C81F7BB11AE55",
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a" })
        EXPECT_TRUE(audio.path_of(text).empty()) << text;
}

TEST(Mp3Check, TellsMp3FromOtherBytes)
{
    const auto tone = fixture_bytes("tone.mp3");
    const auto tagged = fixture_bytes("tone-tagged.mp3");
    // The cuts below, at 104 and 313 bytes and at 50 bytes before the end, need a fixture longer
    // than that.
    ASSERT_GT(tone.size(), 2000u);
    ASSERT_EQ(tagged.substr(0, 3), "ID3");

    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "Это просто текст, а не музыка. ";
    // A frame header (MPEG-1 layer III, 128 kbit/s, 44.1 kHz) inside text: one plausible frame, then text.
    std::string text_with_sync = text;
    // This header promises a frame of 417 bytes (144 * 128000 / 44100, rounded down), but at that
    // distance there is only more text and no second header.
    text_with_sync.replace(40, 4, "\xff\xfb\x90\x64");

    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(20240601);
    std::string noise(std::size_t { 64 } * 1024, '\0');
    for (auto& byte : noise)
        byte = static_cast<char>(random());

    // The fixture is 32 kbit/s at 22.05 kHz: frames of 104 or 105 bytes.
    const auto spliced = tone.substr(0, 313) + std::string(50, 'x') + tone.substr(313);

    std::string page = "<!doctype html>\n<html><body>";
    while (page.size() < std::size_t { 2 } * 1024 * 1024)
        page += "<p>Это страница, а не музыка.</p>\n";
    // An ID3v1 tag is always 128 bytes: the three letters and 125 more.
    std::string id3v1 = "TAG" + std::string(125, ' ');
    // An APEv2 tag of one item, header and footer: the footer's size counts the item and the footer.
    const std::string ape_item = std::string("\x05\0\0\0\0\0\0\0Title\0", 14) + "Тон";
    // Builds a header or a footer of 8 + 4 + 4 + 4 + 4 + 8 = 32 bytes, the 32 that is added to the
    // size.
    const auto ape_part = [&](char flags_top) {
        std::string part = "APETAGEX";
        // The length is given because the literal holds zero bytes, which would otherwise end the
        // string early.
        part += std::string("\xd0\x07\0\0", 4); // version 2000
        const auto size = static_cast<std::uint32_t>(ape_item.size() + 32);
        // Lowest byte first: the item is 20 bytes, so the size is 52 and is written as 34 00 00 00
        // in hex.
        for (int shift = 0; shift < 32; shift += 8)
            part += static_cast<char>((size >> shift) & 0xff);
        part += std::string("\x01\0\0\0", 4); // one item
        part += std::string("\0\0\0", 3) + flags_top; // flags: bit 31 says a header is present
        return part + std::string(8, '\0');
    };
    const auto ape = ape_part('\x80') + ape_item + ape_part('\x80');
    const auto other_rate = fixture_bytes("admin/tone-a.mp3");

    struct Case {
        const char* what;
        std::string bytes;
        bool mp3;
    };
    // The 313 bytes are three whole frames, two of 104 and one of 105, and still too few. Zero
    // bytes pass in small numbers, 64 in front or 700 behind, but not a megabyte of them. A last
    // frame or header may be cut short, and tags may close the file; other data after the frames
    // is refused, even six bytes or audio of another rate.
    const Case cases[] = {
        { "an MP3", tone, true },
        { "an MP3 with an ID3v2 tag", tagged, true },
        { "an MP3 after zero padding", std::string(64, '\0') + tone, true },
        { "the first frame alone", tone.substr(0, 104), false },
        { "the first three frames alone", tone.substr(0, 313), false },
        { "an ID3v2 tag alone", tagged.substr(0, 123), false },
        { "nothing", "", false },
        { "text", text, false },
        { "text holding a frame header", text_with_sync, false },
        { "text in front of an MP3", "not music\n" + tone, false },
        { "an MP3 with junk between its frames", spliced, false },
        { "an MP3 with an ID3v1 tag", tone + id3v1, true },
        { "an MP3 with an APE tag and an ID3v1 tag", tone + ape + id3v1, true },
        { "an MP3 cut inside its last frame", tone.substr(0, tone.size() - 50), true },
        { "an MP3 cut inside a frame header", tone + tone.substr(0, 2), true },
        { "an MP3 and a few zero bytes", tone + std::string(700, '\0'), true },
        { "two copies of an MP3, one after the other", tone + tone, true },
        { "an MP3 followed by a web page", tone + tone + tone + page, false },
        { "an MP3 followed by a few bytes of something else", tone + "<html>", false },
        { "an MP3 followed by a megabyte of zeros", tone + std::string(std::size_t { 1 } << 20, '\0'), false },
        { "an MP3 followed by a frame and a web page", tone + tone.substr(0, 105) + page, false },
        { "an MP3 followed by an MP3 of another rate", tone + other_rate, false },
        { "an MP3 followed by an ID3v1 tag and more", tone + id3v1 + "<html>", false },
        { "random bytes", noise, false },
        { "WAV", fixture_bytes("tone.wav"), false },
        { "FLAC", fixture_bytes("tone.flac"), false },
        { "Ogg Vorbis", fixture_bytes("tone.ogg"), false },
    };
    for (const auto& [what, bytes, mp3] : cases)
        EXPECT_EQ(is_mp3(bytes), mp3) << what;
}

} // namespace
