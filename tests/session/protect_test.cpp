/*
 * Checks that bytes sealed under the user's key file open again only with the same key, the same
 * purpose and an unchanged blob. Sealing makes the key if there is none, while opening never does,
 * so several tests swap, remove or plant the key file between the two calls. Wrong key, wrong
 * purpose and damage share one error text; only an oversized input has its own. The last test
 * seals from several processes at once to check that they settle on a single key.
 */
#include "data_home.hpp"
#include "platform/protect.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kelvo::platform::protect_bytes;
using kelvo::platform::protect_failed_text;
using kelvo::platform::unprotect_bytes;

constexpr std::string_view purpose = "kelvo test purpose";

std::string random_bytes(std::size_t size)
{
    // The fixed seed makes runs repeatable. Being static, the generator continues from call to
    // call, so a key drawn later in a run differs from earlier bytes.
    static std::mt19937 generator(20240601);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

class Protection : public kelvo::testing::DataHomeTest {
protected:
    // EXPECT is used because ASSERT cannot stand in a function that returns a value; after a
    // failure the caller gets an empty string.
    std::string seal(std::string_view bytes)
    {
        auto blob = protect_bytes(bytes, purpose);
        EXPECT_TRUE(blob.ok()) << blob.error();
        return blob.ok() ? *blob : std::string();
    }

    // Holds every cause of refusal to the same text, so callers cannot tell a wrong key from a
    // damaged blob.
    static void expect_refused(std::string_view blob, std::string_view with_purpose = purpose)
    {
        auto opened = unprotect_bytes(blob, with_purpose);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), protect_failed_text);
    }
};

TEST_F(Protection, RoundTripsAnyBytesUnderTheSamePurposeOnly)
{
    // Covers empty input and the lengths on either side of 16, where block-wise handling would go
    // wrong first.
    for (std::size_t size : { 0, 1, 15, 16, 17, 4096 }) {
        SCOPED_TRACE(size);
        std::string plain = random_bytes(size);
        std::string blob = seal(plain);
        // The blob is 29 bytes longer than its input whatever the size: 0 gives 29 and 4096 gives
        // 4125, so nothing is padded.
        EXPECT_EQ(blob.size(), size + 1 + 12 + 16);
        // A very short text could turn up in the blob by chance, and an empty one is found in any
        // string, so the search only means something for longer input.
        if (size >= 16) {
            EXPECT_EQ(blob.find(plain), std::string::npos);
        }
        auto opened = unprotect_bytes(blob, purpose);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(*opened, plain);
        expect_refused(blob, "another purpose");
        expect_refused(blob, "");
    }
    // A fresh nonce every time: the same bytes never give the same blob.
    EXPECT_NE(seal("same"), seal("same"));
}

TEST_F(Protection, AnyChangedMissingOrExtraByteIsRefused)
{
    std::string blob = seal(R"({"token":"secret"})");
    // Flips the lowest and then the highest bit of each byte in turn, so no part of the blob may
    // go unchecked.
    for (std::size_t at = 0; at < blob.size(); ++at) {
        for (unsigned char flip : { 0x01, 0x80 }) {
            SCOPED_TRACE(::testing::Message() << "byte " << at << " ^ " << int(flip));
            std::string damaged = blob;
            damaged[at] = static_cast<char>(damaged[at] ^ flip);
            expect_refused(damaged);
        }
    }
    // Includes the empty blob and lengths under the fixed 29 bytes, which must be refused even
    // though they cannot hold all the parts.
    for (std::size_t length = 0; length < blob.size(); ++length) {
        SCOPED_TRACE(::testing::Message() << "cut to " << length);
        expect_refused(blob.substr(0, length));
    }
    expect_refused(blob + '\0');
}

TEST_F(Protection, ABlobUnderAnotherKeyIsRefused)
{
    std::string blob = seal("owner");
    // The new key has the right length, so the refusal comes from its value.
    write_file(key_path(), random_bytes(32));
    expect_refused(blob);
}

TEST_F(Protection, OpeningNeverMakesAKey)
{
    std::string blob = seal("owner");
    ASSERT_EQ(::unlink(key_path().c_str()), 0);
    expect_refused(blob);
    // A key made at this point could not open the old blob anyway.
    EXPECT_FALSE(std::filesystem::exists(key_path()));
}

TEST_F(Protection, TheKeyIsTheUsersAlone)
{
    // Called only for its side effect of creating the folder and the key.
    seal("owner");
    EXPECT_EQ(mode_of(vault_folder()), 0700u);
    EXPECT_EQ(mode_of(key_path()), 0600u);
    EXPECT_EQ(std::filesystem::file_size(key_path()), 32u);
    EXPECT_EQ(names_in(vault_folder()), std::vector<std::string> { "owner-session.key" });
}

// A key file that is not exactly what the vault writes (cut short, too long, open to others, not a file) might be
// half written or planted: it is neither used nor replaced.
TEST_F(Protection, AKeyFileOfAnyOtherShapeIsNeitherUsedNorReplaced)
{
    struct Case {
        const char* label;
        std::size_t size;
        mode_t mode;
    };
    // The last two have the proper 32 bytes, so only their mode can be the reason for refusal.
    for (const Case& c : { Case { "empty", 0, 0600 }, Case { "half written", 16, 0600 }, Case { "too long", 33, 0600 },
             Case { "readable by the group", 32, 0640 }, Case { "readable by all", 32, 0644 } }) {
        SCOPED_TRACE(c.label);
        std::filesystem::create_directories(vault_folder());
        std::string planted = random_bytes(c.size);
        write_file(key_path(), planted, c.mode);
        auto blob = protect_bytes("owner", purpose);
        ASSERT_FALSE(blob.ok());
        EXPECT_EQ(blob.error(), protect_failed_text);
        EXPECT_EQ(read_file(key_path()), planted);
        EXPECT_EQ(mode_of(key_path()), c.mode);
    }

    ASSERT_EQ(::unlink(key_path().c_str()), 0);
    std::filesystem::create_directory(key_path());
    auto blob = protect_bytes("owner", purpose);
    ASSERT_FALSE(blob.ok());
    EXPECT_EQ(blob.error(), protect_failed_text);

    ASSERT_EQ(::rmdir(key_path().c_str()), 0);
    std::string elsewhere = root() + "/elsewhere.key";
    write_file(elsewhere, random_bytes(32));
    // The link leads to a file of the right length and is still refused, unlike the session file,
    // where a link is followed.
    std::filesystem::create_symlink(elsewhere, key_path());
    blob = protect_bytes("owner", purpose);
    ASSERT_FALSE(blob.ok());
    EXPECT_EQ(blob.error(), protect_failed_text);
}

TEST_F(Protection, InputBeyondAThirtyTwoBitLengthIsAnInvalidSession)
{
    // Only the length is looked at; the bytes behind it are never touched.
    char byte = 0;
    // Claims 4,294,967,296 bytes, one more than 32 bits can count. The std::size_t matters: added
    // to the plain literal, 1 would wrap round to 0.
    std::string_view too_long(&byte, std::size_t { 0xFFFF'FFFF } + 1);
    for (auto result : { protect_bytes(too_long, purpose), unprotect_bytes(too_long, purpose) }) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Invalid session");
    }
    // The length is refused before the folder or a key is made.
    EXPECT_FALSE(std::filesystem::exists(vault_folder()));
}

TEST_F(Protection, WithoutADataFolderNothingIsProtected)
{
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    auto blob = protect_bytes("owner", purpose);
    ASSERT_FALSE(blob.ok());
    EXPECT_EQ(blob.error(), protect_failed_text);
}

// Several builds starting at the same moment, none with a key yet: all of them must end up with the one key that the
// file holds, so every blob any of them made opens afterwards.
TEST_F(Protection, BuildsStartingTogetherShareOneKey)
{
    constexpr int rounds = 20;
    constexpr int builds = 4;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        std::string home = root() + "/round-" + std::to_string(round);
        // A new data folder in each round means that every round is a first start without a key.
        std::filesystem::create_directory(home);
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);

        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        for (int build = 0; build < builds; ++build) {
            pid_t child = ::fork();
            ASSERT_NE(child, -1);
            // The child leaves through _exit on both paths, so it never runs the test's own
            // clean-up, which belongs to the parent.
            if (child == 0) {
                ::close(gate[1]);
                // Nothing is ever written to the pipe: read returns 0 once the last write end
                // closes. The child therefore closes its own copy first, or it would wait for
                // itself forever.
                char ignored;
                // Every build waits here until the gate closes, then all go at once.
                (void)::read(gate[0], &ignored, 1);
                auto blob = protect_bytes("build " + std::to_string(build), purpose);
                if (!blob.ok())
                    ::_exit(1);
                // The stream is a temporary, destroyed at the end of this statement, which flushes
                // it; _exit would not.
                std::ofstream(home + "/blob-" + std::to_string(build), std::ios::binary) << *blob;
                ::_exit(0);
            }
            children.push_back(child);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        for (int build = 0; build < builds; ++build) {
            // The parent opens each blob with the key now on disk, so a child that sealed with a
            // key that lost the race would show up here.
            auto opened = unprotect_bytes(read_file(home + "/blob-" + std::to_string(build)), purpose);
            ASSERT_TRUE(opened.ok()) << "build " << build << ": " << opened.error();
            EXPECT_EQ(*opened, "build " + std::to_string(build));
        }
        EXPECT_EQ(names_in(home + "/com.tarvine.kelvoplay.admin"), std::vector<std::string> { "owner-session.key" });
    }
}

} // namespace
