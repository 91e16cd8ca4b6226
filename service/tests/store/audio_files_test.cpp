#include "audio/audio_files.hpp"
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
    std::sort(names.begin(), names.end());
    return names;
}

StoredAudio stored(Result<Outcome<StoredAudio, AudioRefusal>> result)
{
    auto outcome = checked(std::move(result));
    EXPECT_TRUE(outcome.ok()) << "refused as if the disk were full";
    return outcome.ok() ? outcome.value() : StoredAudio {};
}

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
    const auto from_file = stored(audio.store_file(source));
    const auto from_bytes = stored(audio.store(read_bytes(source)));
    EXPECT_EQ(from_file.sha256, from_bytes.sha256);
    EXPECT_EQ(from_file.bytes, static_cast<std::int64_t>(fs::file_size(source)));
    EXPECT_EQ(read_bytes(audio.path_of(from_file.sha256)), read_bytes(source));
    EXPECT_EQ(stored(audio.store_file(source)).sha256, from_file.sha256);

    std::vector<std::string> expected { std::string("ba/") + abc_digest,
        from_file.sha256.substr(0, 2) + "/" + from_file.sha256 };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_under(root()), expected) << "one file per content, and no unfinished file left behind";
}

TEST_F(AudioFolder, ADamagedFileIsReplacedByAGoodCopy)
{
    const auto audio = open();
    fs::create_directories(root() / "ba");
    write_bytes(audio.path_of(abc_digest), "ab");
    EXPECT_EQ(stored(audio.store("abc")).sha256, abc_digest);
    EXPECT_EQ(read_bytes(audio.path_of(abc_digest)), "abc");
}

TEST_F(AudioFolder, OpeningClearsUnfinishedWritesOnly)
{
    open();
    write_bytes(root() / ".partial-Ab12Cd", "half a song");
    write_bytes(root() / "notes.txt", "not ours");
    open();
    EXPECT_EQ(files_under(root()), std::vector<std::string> { "notes.txt" });
}

TEST_F(AudioFolder, AFailedWriteIsAFaultAndLeavesNothing)
{
    const auto audio = open();
    // A file where the digest's subfolder belongs: the rename cannot happen (whoever runs the test).
    write_bytes(root() / "ba", "in the way");
    auto result = audio.store("abc");
    ASSERT_FALSE(result.ok()) << "an I/O error is a fault, not a refusal";
    EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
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
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=16k") != 0)
        return no_small_disk;
    auto audio = AudioFiles::open(mount_point / "audio");
    if (!audio.ok())
        return no_small_disk;
    auto result = audio->store(std::string(std::size_t { 256 } * 1024, 'x'));
    if (!result.ok() || result->ok() || result->refusal() != AudioRefusal::no_space)
        return not_refused;
    return files_under(mount_point / "audio").empty() ? refused_cleanly : left_files;
}

TEST_F(AudioFolder, AFullDiskRefusesAndKeepsNothing)
{
    const auto mount_point = folder.path() / "small";
    fs::create_directory(mount_point);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(store_on_a_full_disk(mount_point));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == no_small_disk)
        GTEST_SKIP() << "no permission to mount a small file system here";
    EXPECT_EQ(WEXITSTATUS(status), refused_cleanly) << "1: not refused, 2: files left behind";
}

TEST_F(AudioFolder, UnreferencedContentIsRemoved)
{
    const auto audio = open();
    const auto kept = stored(audio.store("kept"));
    const auto dropped = stored(audio.store("dropped"));
    const auto also_dropped = stored(audio.store("also dropped"));
    write_bytes(root() / "notes.txt", "not ours");

    EXPECT_EQ(checked(audio.remove_unreferenced(std::vector<std::string> { kept.sha256 })), 2);
    EXPECT_TRUE(fs::exists(audio.path_of(kept.sha256)));
    EXPECT_FALSE(fs::exists(audio.path_of(dropped.sha256)));
    EXPECT_FALSE(fs::exists(audio.path_of(also_dropped.sha256)));
    EXPECT_TRUE(fs::exists(root() / "notes.txt"));
    EXPECT_EQ(checked(audio.remove_unreferenced(std::vector<std::string> { kept.sha256 })), 0);
}

TEST(AudioFilesPaths, OnlyDigestsNameFiles)
{
    TempFolder folder;
    const auto audio = checked(AudioFiles::open(folder.path() / "audio"));
    for (const char* text :
        { "", "../../etc/passwd", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a" })
        EXPECT_TRUE(audio.path_of(text).empty()) << text;
}

TEST(Mp3Check, TellsMp3FromOtherBytes)
{
    const auto tone = fixture_bytes("tone.mp3");
    const auto tagged = fixture_bytes("tone-tagged.mp3");
    ASSERT_GT(tone.size(), 2000u);
    ASSERT_EQ(tagged.substr(0, 3), "ID3");

    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "Это просто текст, а не музыка. ";
    // A frame header (MPEG-1 layer III, 128 kbit/s, 44.1 kHz) inside text: one plausible frame, then text.
    std::string text_with_sync = text;
    text_with_sync.replace(40, 4, "\xff\xfb\x90\x64");

    std::mt19937 random(20240601);
    std::string noise(std::size_t { 64 } * 1024, '\0');
    for (auto& byte : noise)
        byte = static_cast<char>(random());

    // The fixture is 32 kbit/s at 22.05 kHz: frames of 104 or 105 bytes.
    const auto spliced = tone.substr(0, 313) + std::string(50, 'x') + tone.substr(313);

    struct Case {
        const char* what;
        std::string bytes;
        bool mp3;
    };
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
        { "random bytes", noise, false },
        { "WAV", fixture_bytes("tone.wav"), false },
        { "FLAC", fixture_bytes("tone.flac"), false },
        { "Ogg Vorbis", fixture_bytes("tone.ogg"), false },
    };
    for (const auto& [what, bytes, mp3] : cases)
        EXPECT_EQ(is_mp3(bytes), mp3) << what;
}

} // namespace
