/*
 * Exercises saving, loading and clearing one sealed owner session against real files. The
 * administrator's identifier writes and clears, the player's reads, and the tests compare both
 * with the bytes of the session file, which they also damage, replace or plant directly. Time
 * comes in as a clock function, so expiry can be checked to the millisecond. Refusals are compared
 * by exact text, so a reworded message or a changed order of checks shows up here. Tests that
 * change XDG_DATA_HOME or HOME do so before the command they check, because the vault's path
 * follows from them.
 */
#include "base/build_info.hpp"
#include "base/unique_fd.hpp"
#include "data_home.hpp"
#include "platform/protect.hpp"
#include "session/owner_session.hpp"
#include "support/access_watch.hpp"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace kelvo::session;
using kelvo::Json;
using kelvo::Result;

constexpr std::string_view player = player_app_identifier;
constexpr std::string_view admin = admin_app_identifier;
// These texts are compared whole with what the commands answer, so rewording one in the commands
// means changing it here too.
constexpr std::string_view protect_failed = "Не удалось защитить сеанс Windows";
constexpr std::string_view admin_only = "Только приложение администратора";
constexpr std::string_view invalid_session = "Некорректный сеанс";

// Sixteen hex digits four times over make 64 characters, the one length that saving accepts; the
// cases below shorten or extend this value.
const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string endpoint(kelvo::build::service_base_url);
// In milliseconds this falls in 2030, so the load with the real clock in the first test still
// finds a running session. It needs more than 32 bits, and the final 123 would expose a value cut
// to whole seconds.
constexpr std::uint64_t expires = 1'900'000'000'123;

MillisecondClock clock_at(std::uint64_t now)
{
    // The time is captured by value, so the returned clock stays usable after this function has
    // ended.
    return [now] { return Result<std::uint64_t>(now); };
}

class OwnerSession : public kelvo::testing::DataHomeTest {
protected:
    std::string session_file() const { return vault_folder() + "/owner-player-session.bin"; }

    // The defaults form a valid record, so a test names only the part it varies.
    static OwnerBridge record(std::string t = token, std::string e = endpoint, std::uint64_t x = expires)
    {
        return OwnerBridge { std::move(t), std::move(e), x };
    }

    // A failed ASSERT leaves only this helper, not the calling test, which then carries on with
    // its own checks. Success is an ok result that holds JSON null.
    void save(const OwnerBridge& session)
    {
        auto saved = save_owner_session(admin, session);
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_TRUE(saved->is_null());
    }

    // Writes a session file holding `plain` as the vault would have sealed it.
    void store_plain(const std::string& plain)
    {
        // Using the save command's purpose gets the load past unsealing, so any later error comes
        // from the plain text. This way round also skips the checks made on saving, and sealing
        // first creates the vault folder and key if they are not there yet.
        auto blob = kelvo::platform::protect_bytes(plain, owner_session_purpose);
        ASSERT_TRUE(blob.ok()) << blob.error();
        write_file(session_file(), *blob);
    }

    // Folds the outcomes into one string: the record's JSON, "null" for no session, or a prefixed
    // error that cannot be mistaken for either.
    static std::string loaded_text(const Result<Json>& loaded)
    {
        return loaded.ok() ? loaded->dump() : "error: " + loaded.error();
    }
};

TEST_F(OwnerSession, TheAdministratorSavesWhatThePlayerLoads)
{
    save(record());
    EXPECT_EQ(owner_session_path().value(), session_file());

    // The file is the sealed compact record, members in their fixed order; the token never shows in it.
    std::string blob = read_file(session_file());
    EXPECT_EQ(blob.find(token), std::string::npos);
    // Unsealing directly, without the load command, shows the stored text itself and so pins
    // member order and spacing.
    auto plain = kelvo::platform::unprotect_bytes(blob, owner_session_purpose);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(*plain, R"({"token":")" + token + R"(","endpoint":"http://127.0.0.1:8787","expires":1900000000123})");

    // One millisecond before the expiry is the last moment at which the session loads. The call
    // after it leaves out the clock and so covers the default one.
    EXPECT_EQ(loaded_text(load_owner_session(player, clock_at(expires - 1))), plain.value());
    EXPECT_EQ(loaded_text(load_owner_session(player)), plain.value());

    // Text that JSON must escape comes back as it went in.
    save(record(token, "https://пример.рф/\"owner\"\\api", 7));
    // The record expires at 7, so 6 is the latest time that still loads it.
    auto loaded = load_owner_session(player, clock_at(6));
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ((*loaded)["endpoint"], "https://пример.рф/\"owner\"\\api");
    EXPECT_EQ((*loaded)["expires"], 7u);
}

TEST_F(OwnerSession, EachCommandActsOnlyInItsOwnBuild)
{
    // The near misses differ by a trailing blank or by case alone: the identifier must match
    // exactly, with no trimming or folding.
    for (std::string_view other : { player, std::string_view("com.tarvine.kelvoplay.admin "),
             std::string_view("COM.TARVINE.KELVOPLAY.ADMIN"), std::string_view("") }) {
        SCOPED_TRACE(other);
        auto saved = save_owner_session(other, record());
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), admin_only);
        auto cleared = clear_owner_session(other);
        ASSERT_FALSE(cleared.ok());
        EXPECT_EQ(cleared.error(), admin_only);
    }
    // The refusal comes before any work on files, so not even the folder or the key has been made.
    EXPECT_FALSE(std::filesystem::exists(vault_folder()));

    save(record());
    std::string before = read_file(session_file());
    for (std::string_view other : { admin, std::string_view("com.tarvine.kelvoplay "), std::string_view("") }) {
        SCOPED_TRACE(other);
        // Loading under a wrong identifier answers null, not an error as saving and clearing do.
        // The administrator's own identifier counts as wrong here.
        EXPECT_EQ(loaded_text(load_owner_session(other, clock_at(0))), "null");
    }
    // This record differs from the stored one, so a save that reported refusal but still wrote
    // would change the file compared below.
    EXPECT_EQ(save_owner_session(player, record(token, endpoint, 5)).error(), admin_only);
    EXPECT_EQ(clear_owner_session(player).error(), admin_only);
    EXPECT_EQ(read_file(session_file()), before);
}

TEST_F(OwnerSession, OnlyAHexTokenForThisServiceOrATlsEndpointIsSaved)
{
    struct Case {
        const char* label;
        std::string token;
        std::string endpoint;
        bool accepted;
    };
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    const Case cases[] = {
        { "lower-case hex", token, endpoint, true },
        { "upper-case hex", upper, endpoint, true },
        { "63 characters", token.substr(1), endpoint, false },
        { "65 characters", token + "0", endpoint, false },
        { "empty token", "", endpoint, false },
        { "a letter after f", token.substr(1) + "g", endpoint, false },
        { "a blank", token.substr(1) + " ", endpoint, false },
        { "64 bytes, one letter not ASCII", token.substr(2) + "а", endpoint, false },
        { "base URL with a trailing slash", token, endpoint + "/", false },
        { "base URL with a leading blank", token, " " + endpoint, false },
        { "another loopback name", token, "http://localhost:8787", false },
        { "plain http elsewhere", token, "http://kelvo.example", false },
        { "https alone", token, "https://", true },
        { "any https address", token, "https://kelvo.example/api", true },
        { "HTTPS in capitals", token, "HTTPS://kelvo.example", false },
        { "https missing a slash", token, "https:/kelvo.example", false },
        { "empty endpoint", token, "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto saved = save_owner_session(admin, record(c.token, c.endpoint));
        if (!c.accepted) {
            ASSERT_FALSE(saved.ok());
            EXPECT_EQ(saved.error(), invalid_session);
            // Holds only because each accepted case removes its file before the next case runs.
            EXPECT_FALSE(std::filesystem::exists(session_file()));
            continue;
        }
        ASSERT_TRUE(saved.ok()) << saved.error();
        auto loaded = load_owner_session(player, clock_at(0));
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        // The upper-case token must come back in upper case; saving does not normalise it.
        EXPECT_EQ((*loaded)["token"], c.token);
        EXPECT_EQ((*loaded)["endpoint"], c.endpoint);
        // Leaves no file behind, so that a refused case after this one can check that nothing was
        // written.
        ASSERT_TRUE(clear_owner_session(admin).ok());
    }

    // The expiry is not checked on saving: a past one is stored as it is.
    save(record(token, endpoint, 1));
    EXPECT_TRUE(std::filesystem::exists(session_file()));
}

TEST_F(OwnerSession, ASessionEndsAtItsExpiryMillisecond)
{
    save(record());
    std::string before = read_file(session_file());
    struct Case {
        std::uint64_t now;
        bool loaded;
    };
    // The expiry itself is already too late: at expires - 1 the session loads, at expires it does
    // not. UINT64_MAX would catch a signed comparison, where it would read as -1 and let the
    // session load.
    for (Case c : { Case { 0, true }, Case { expires - 1, true }, Case { expires, false }, Case { expires + 1, false },
             Case { UINT64_MAX, false } }) {
        SCOPED_TRACE(c.now);
        auto loaded = load_owner_session(player, clock_at(c.now));
        // An expired session is a successful answer of null, not an error.
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        EXPECT_EQ(loaded->is_null(), !c.loaded);
    }
    // Loading leaves even an expired session file as it was.
    EXPECT_EQ(read_file(session_file()), before);

    // When the clock fails, its own error is passed on instead of being taken for "no session".
    auto broken = load_owner_session(player, [] { return Result<std::uint64_t>(kelvo::make_error("clock gone")); });
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error(), "clock gone");
}

TEST_F(OwnerSession, TheSystemClockCountsMillisecondsSince1970)
{
    // std::time reads a coarse clock that may lag the precise one by a tick,
    // so the bounds come from std::chrono's reading of the same precise clock.
    auto ms_since_1970 = [] {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    };
    // All three readings are cut down to whole milliseconds, which keeps their order but can make
    // them equal, so the bounds below must allow equality.
    std::uint64_t before = ms_since_1970();
    auto now = system_clock_ms();
    std::uint64_t after = ms_since_1970();
    ASSERT_TRUE(now.ok()) << now.error();
    EXPECT_GE(*now, before);
    EXPECT_LE(*now, after);
}

TEST_F(OwnerSession, AFileOverTheSizeLimitIsNoSessionAndIsNeverRead)
{
    std::filesystem::create_directories(vault_folder());
    // One byte over the limit of 16,384. The folder is made by hand because no save has run yet.
    write_file(session_file(), std::string(16'385, 'x'));
    // The watch starts after the file is written, since the writing opens the file too and would
    // count as a touch.
    kelvo::testing::AccessWatch oversized(session_file());
    EXPECT_EQ(loaded_text(load_owner_session(player, clock_at(0))), "null");
    // Opening counts as well as reading, so the size has to be judged without opening the file.
    EXPECT_FALSE(oversized.touched());

    // At the limit itself the file is read (and, being no blob, refused).
    write_file(session_file(), std::string(16'384, 'x'));
    // A new watch is needed, because the earlier one may have seen the file being rewritten.
    kelvo::testing::AccessWatch at_limit(session_file());
    EXPECT_EQ(loaded_text(load_owner_session(player, clock_at(0))), "error: " + std::string(protect_failed));
    // Also proves that the watch does notice a read, without which the untouched result above
    // would mean little.
    EXPECT_TRUE(at_limit.touched());
}

TEST_F(OwnerSession, NothingThereOrNoFileThereIsNoSession)
{
    EXPECT_EQ(loaded_text(load_owner_session(player, clock_at(0))), "null");
    // Makes the vault folder as well as a folder under the session file's own name; removing the
    // latter leaves the vault folder for the cases that follow.
    std::filesystem::create_directories(session_file());
    EXPECT_EQ(loaded_text(load_owner_session(player, clock_at(0))), "null");
    std::filesystem::remove(session_file());
    // A pipe in its place must not leave the command waiting for a writer.
    ASSERT_EQ(::mkfifo(session_file().c_str(), 0600), 0);
    EXPECT_EQ(loaded_text(load_owner_session(player, clock_at(0))), "null");
    std::filesystem::remove(session_file());
    // The link's target does not exist, so following it finds no file, which counts as no session.
    std::filesystem::create_symlink(root() + "/nowhere", session_file());
    EXPECT_EQ(loaded_text(load_owner_session(player, clock_at(0))), "null");
    std::filesystem::remove(session_file());

    // A link to a session file is followed.
    save(record());
    // Only the sealed file moves. The key stays in the vault, so the blob still opens through the
    // link.
    std::filesystem::rename(session_file(), root() + "/moved.bin");
    std::filesystem::create_symlink(root() + "/moved.bin", session_file());
    auto loaded = load_owner_session(player, clock_at(0));
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ((*loaded)["token"], token);
}

TEST_F(OwnerSession, ADamagedOrForeignFileIsRefusedAndLeftAlone)
{
    save(record());
    const std::string blob = read_file(session_file());
    // The offsets take in the start, the middle and the last byte; one changed bit at any of them
    // must be enough for refusal.
    for (std::size_t at :
        { std::size_t { 0 }, std::size_t { 1 }, std::size_t { 13 }, blob.size() / 2, blob.size() - 1 }) {
        SCOPED_TRACE(at);
        std::string damaged = blob;
        // XOR with 1 is sure to change the byte, whereas writing a fixed value might happen to
        // match it. Each round starts from a fresh copy, so exactly one bit is wrong.
        damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
        write_file(session_file(), damaged);
        EXPECT_EQ(loaded_text(load_owner_session(player, clock_at(0))), "error: " + std::string(protect_failed));
        // A refused file is neither deleted nor repaired.
        EXPECT_EQ(read_file(session_file()), damaged);
    }

    // Sealed under another user's key.
    write_file(session_file(), blob);
    // The undamaged blob is back in place and the new key has the usual 32 bytes, so it is the
    // key's value that no longer fits.
    write_file(key_path(), std::string(32, '\x5a'));
    EXPECT_EQ(loaded_text(load_owner_session(player, clock_at(0))), "error: " + std::string(protect_failed));
    EXPECT_EQ(read_file(session_file()), blob);
}

TEST_F(OwnerSession, APlainTextThatIsNoOwnerRecordFailsWithTheReadersMessage)
{
    // The braces are left out so that each case can add its own expiry or none.
    const std::string good = R"("token":")" + token + R"(","endpoint":"http://127.0.0.1:8787")";
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number can hold. The last two
    // texts are not JSON at all and fail in the parser; the others parse and are refused as
    // records.
    for (const std::string& plain : {
             "{" + good + R"(,"expires":1.5})",
             "{" + good + R"(,"expires":-1})",
             "{" + good + R"(,"expires":"5"})",
             "{" + good + R"(,"expires":18446744073709551616})",
             "{" + good + "}",
             std::string(R"({"endpoint":"http://127.0.0.1:8787","expires":5})"),
             std::string("[]"),
             std::string("{"),
             std::string(""),
         }) {
        SCOPED_TRACE(plain);
        store_plain(plain);
        auto parsed = kelvo::parse_json(plain);
        // The expected text comes from the same parser and reader, so this test checks that
        // loading passes their message on unchanged and does not fix its wording.
        std::string expected = parsed.ok() ? owner_bridge_from_json(*parsed).error() : parsed.error();
        ASSERT_FALSE(expected.empty());
        auto loaded = load_owner_session(player, clock_at(0));
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error(), expected);
    }

    // Other members are ignored, and the largest expiry is still an expiry.
    store_plain("{" + good + R"(,"expires":18446744073709551615,"note":"x"})");
    auto loaded = load_owner_session(player, clock_at(0));
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    // The answer is rebuilt from the known members, so "note" is gone. This expiry is 2^64 - 1,
    // one below the value refused above.
    EXPECT_EQ(loaded->dump(), "{" + good + R"(,"expires":18446744073709551615})");
}

TEST_F(OwnerSession, SavingTwiceLeavesOneFileWithTheSecondRecord)
{
    std::filesystem::create_directories(vault_folder());
    // A temporary file left by an interrupted save is simply overwritten.
    write_file(vault_folder() + "/owner-player-session.tmp", "left over");
    save(record(token, endpoint, 111));
    save(record(token, "https://second.example", 222));
    // The listing shows that the temporary file is gone and that both saves shared one key.
    EXPECT_EQ(names_in(vault_folder()), (std::vector<std::string> { "owner-player-session.bin", "owner-session.key" }));
    auto loaded = load_owner_session(player, clock_at(0));
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ((*loaded)["endpoint"], "https://second.example");
    EXPECT_EQ((*loaded)["expires"], 222u);
}

TEST_F(OwnerSession, TheVaultIsTheUsersAlone)
{
    // Neither "new" nor "share" exists yet, so the save has to create three levels of folders, and
    // each must be closed to other users.
    std::string data_home = root() + "/new/share";
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    save(record());
    for (const std::string& folder : { root() + "/new", data_home, data_home + "/com.tarvine.kelvoplay.admin" })
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    EXPECT_EQ(mode_of(data_home + "/com.tarvine.kelvoplay.admin/owner-session.key"), 0600u);
    EXPECT_EQ(mode_of(data_home + "/com.tarvine.kelvoplay.admin/owner-player-session.bin"), 0600u);
}

TEST_F(OwnerSession, ClearingRemovesTheFileIfThereIsOne)
{
    // Clearing when nothing is stored succeeds and does not create the vault folder.
    auto cleared = clear_owner_session(admin);
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    EXPECT_TRUE(cleared->is_null());
    EXPECT_FALSE(std::filesystem::exists(vault_folder()));

    save(record());
    cleared = clear_owner_session(admin);
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    EXPECT_TRUE(cleared->is_null());
    // The key outlives the session, so a later save can use it again.
    EXPECT_EQ(names_in(vault_folder()), std::vector<std::string> { "owner-session.key" });
    EXPECT_EQ(loaded_text(load_owner_session(player, clock_at(0))), "null");

    std::filesystem::create_directory(session_file());
    // Only a missing file counts as nothing to clear. Linux answers an unlink of a folder with
    // error 21, which is passed on.
    EXPECT_EQ(clear_owner_session(admin).error(), "Is a directory (os error 21)");
}

TEST_F(OwnerSession, FileSystemFailuresAnswerTheSystemsText)
{
    // The data folder is a file: the vault's folder cannot be made.
    std::string file = root() + "/not-a-folder";
    write_file(file, "x");
    ::setenv("XDG_DATA_HOME", file.c_str(), 1);
    EXPECT_EQ(save_owner_session(admin, record()).error(), "Not a directory (os error 20)");

    // A folder where the session file belongs: the rename fails and no temporary file stays.
    ::setenv("XDG_DATA_HOME", root().c_str(), 1);
    std::filesystem::create_directories(session_file());
    EXPECT_EQ(save_owner_session(admin, record()).error(), "Is a directory (os error 21)");
    // The temporary file had been written before the rename failed, so the save has to remove it
    // on this path as well.
    EXPECT_FALSE(std::filesystem::exists(vault_folder() + "/owner-player-session.tmp"));
}

TEST_F(OwnerSession, WithoutADataFolderEveryCommandAnswersUnknownPath)
{
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    // Both variables are unset because a data folder can also be derived from HOME.
    EXPECT_EQ(owner_session_path().error(), "unknown path");
    EXPECT_EQ(save_owner_session(admin, record()).error(), "unknown path");
    EXPECT_EQ(load_owner_session(player, clock_at(0)).error(), "unknown path");
    EXPECT_EQ(clear_owner_session(admin).error(), "unknown path");
    // The checks before the path still come first.
    EXPECT_EQ(save_owner_session(admin, record("bad")).error(), invalid_session);
    // The wrong identifier is noticed before the path is needed, so the answer is null and not
    // "unknown path".
    EXPECT_EQ(loaded_text(load_owner_session(admin, clock_at(0))), "null");
}

} // namespace
