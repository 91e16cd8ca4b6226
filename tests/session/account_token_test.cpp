#include "base/unique_fd.hpp"
#include "data_home.hpp"
#include "platform/protect.hpp"
#include "session/account_token.hpp"
#include "support/access_watch.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace kelvo::session;
using kelvo::Json;
using kelvo::Result;

constexpr std::string_view player = "com.tarvine.kelvoplay";
constexpr std::string_view admin = "com.tarvine.kelvoplay.admin";
constexpr std::string_view invalid_token = "Некорректный токен";

const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class AccountToken : public kelvo::testing::DataHomeTest {
protected:
    std::string folder_of(std::string_view build) const { return root() + "/" + std::string(build); }
    std::string token_file(std::string_view build = player) const { return folder_of(build) + "/account-token.bin"; }

    static void save(std::string_view build, std::string_view text)
    {
        auto saved = save_account_token(build, text);
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_TRUE(saved->is_null());
    }

    // The answer as the page sees it: the JSON text, or "error: " and the text.
    static std::string loaded(std::string_view build = player)
    {
        auto answer = load_account_token(build);
        return answer.ok() ? answer->dump() : "error: " + answer.error();
    }

    static std::string quoted(const std::string& text) { return Json(text).dump(); }
};

TEST_F(AccountToken, WhatIsSavedLoadsBackAfterARestart)
{
    EXPECT_EQ(loaded(), R"("")");
    save(player, token);
    EXPECT_EQ(account_token_path(player).value(), token_file());
    EXPECT_EQ(loaded(), quoted(token));

    // Any visible ASCII is kept as it is, the first and last such characters included; a new save replaces the old.
    const std::string opaque = "!~\"\\{}[]<>'`$%&=?#;:,." + std::string(1000, 'Z');
    save(player, opaque);
    EXPECT_EQ(loaded(), quoted(opaque));
    EXPECT_EQ(names_in(folder_of(player)), std::vector<std::string> { "account-token.bin" });
    EXPECT_EQ(mode_of(token_file()), 0600u);
}

TEST_F(AccountToken, TheFileDoesNotHoldTheTokenInTheClear)
{
    const std::string readable = "kelvo-account-token-in-plain-sight";
    save(player, readable);
    std::string blob = read_file(token_file());
    EXPECT_EQ(blob.find(readable), std::string::npos);
    EXPECT_EQ(blob.find("plain-sight"), std::string::npos);

    // What is stored opens only under this build's purpose.
    auto plain = kelvo::platform::unprotect_bytes(blob, account_token_purpose(player));
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(*plain, readable);
}

TEST_F(AccountToken, EachBuildKeepsItsOwnToken)
{
    EXPECT_NE(account_token_purpose(player), account_token_purpose(admin));
    save(player, "player-token");
    EXPECT_EQ(loaded(admin), R"("")");
    save(admin, "admin-token");
    EXPECT_EQ(loaded(player), R"("player-token")");
    EXPECT_EQ(loaded(admin), R"("admin-token")");

    // The player's file put in the administrator's place does not open there, nor the other way round, and neither
    // file is changed by trying.
    const std::string player_blob = read_file(token_file(player));
    const std::string admin_blob = read_file(token_file(admin));
    write_file(token_file(admin), player_blob);
    write_file(token_file(player), admin_blob);
    EXPECT_EQ(loaded(admin), R"("")");
    EXPECT_EQ(loaded(player), R"("")");
    EXPECT_EQ(read_file(token_file(admin)), player_blob);
    EXPECT_EQ(read_file(token_file(player)), admin_blob);

    // Signing out of one build leaves the other signed in.
    save(player, "player-token");
    save(admin, "");
    EXPECT_EQ(loaded(admin), R"("")");
    EXPECT_EQ(loaded(player), R"("player-token")");
}

TEST_F(AccountToken, AnEmptyTokenSignsOutByRemovingTheFile)
{
    // Nothing to remove is fine, and no folder is made for it.
    save(player, "");
    EXPECT_FALSE(std::filesystem::exists(folder_of(player)));

    save(player, token);
    save(player, "");
    EXPECT_FALSE(std::filesystem::exists(token_file()));
    EXPECT_EQ(loaded(), R"("")");
    save(player, "");

    // Something that cannot be removed as a file is reported, not passed over.
    std::filesystem::create_directories(token_file());
    EXPECT_EQ(save_account_token(player, "").error(), "Is a directory (os error 21)");
}

TEST_F(AccountToken, AnInvalidTokenIsRefusedAndTheSavedOneStays)
{
    save(player, token);
    const std::string before = read_file(token_file());
    struct Case {
        const char* label;
        std::string token;
    };
    const Case cases[] = {
        { "a blank inside", "abc def" },
        { "a leading blank", " " + token },
        { "a trailing blank", token + " " },
        { "only a blank", " " },
        { "a tab", token + "\t" },
        { "a line feed", token + "\n" },
        { "a carriage return", "abc\rdef" },
        { "a NUL", std::string("abc\0def", 7) },
        { "DEL", token + "\x7f" },
        { "a byte above ASCII", token + "\x80" },
        { "a Cyrillic letter", "токен" },
        { "1025 bytes", std::string(1025, 'a') },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(is_valid_account_token(c.token));
        auto saved = save_account_token(player, c.token);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), invalid_token);
        EXPECT_EQ(read_file(token_file()), before);
        EXPECT_EQ(names_in(folder_of(player)), std::vector<std::string> { "account-token.bin" });
    }
    EXPECT_EQ(loaded(), quoted(token));

    // The bounds themselves are accepted.
    for (const std::string& edge : { std::string("!"), std::string("~"), std::string(1024, 'a') }) {
        SCOPED_TRACE(edge.size());
        save(player, edge);
        EXPECT_EQ(loaded(), quoted(edge));
    }
}

TEST_F(AccountToken, ADamagedOrForeignFileLoadsAsNoTokenAndIsLeftAlone)
{
    save(player, token);
    const std::string blob = read_file(token_file());
    for (std::size_t at : { std::size_t { 0 }, std::size_t { 5 }, blob.size() / 2, blob.size() - 1 }) {
        SCOPED_TRACE(at);
        std::string damaged = blob;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
        write_file(token_file(), damaged);
        EXPECT_EQ(loaded(), R"("")");
        EXPECT_EQ(read_file(token_file()), damaged);
    }
    for (const std::string& other : { std::string(), blob.substr(0, blob.size() - 1), std::string("plain text") }) {
        SCOPED_TRACE(other.size());
        write_file(token_file(), other);
        EXPECT_EQ(loaded(), R"("")");
        EXPECT_EQ(read_file(token_file()), other);
    }

    // Sealed for this build under another purpose.
    auto owner_blob = kelvo::platform::protect_bytes(token, "com.tarvine.kelvoplay.admin/owner-player-session");
    ASSERT_TRUE(owner_blob.ok()) << owner_blob.error();
    write_file(token_file(), *owner_blob);
    EXPECT_EQ(loaded(), R"("")");

    // Opens under the purpose but holds no token.
    auto no_token = kelvo::platform::protect_bytes("line\nbreak", account_token_purpose(player));
    ASSERT_TRUE(no_token.ok()) << no_token.error();
    write_file(token_file(), *no_token);
    EXPECT_EQ(loaded(), R"("")");

    // Sealed under another user's key.
    write_file(token_file(), blob);
    write_file(key_path(), std::string(32, '\x5a'));
    EXPECT_EQ(loaded(), R"("")");
    EXPECT_EQ(read_file(token_file()), blob);
    EXPECT_EQ(read_file(key_path()), std::string(32, '\x5a'));
}

TEST_F(AccountToken, AFileOverTheSizeLimitIsNoTokenAndIsNeverRead)
{
    std::filesystem::create_directories(folder_of(player));
    write_file(token_file(), std::string(16'385, 'x'));
    kelvo::testing::AccessWatch oversized(token_file());
    EXPECT_EQ(loaded(), R"("")");
    EXPECT_FALSE(oversized.touched());
    EXPECT_EQ(read_file(token_file()), std::string(16'385, 'x'));

    // At the limit itself the file is read (and, being no blob, is no token).
    write_file(token_file(), std::string(16'384, 'x'));
    kelvo::testing::AccessWatch at_limit(token_file());
    EXPECT_EQ(loaded(), R"("")");
    EXPECT_TRUE(at_limit.touched());
}

TEST_F(AccountToken, SomethingOtherThanAFileIsNoToken)
{
    std::filesystem::create_directories(token_file());
    EXPECT_EQ(loaded(), R"("")");
    std::filesystem::remove(token_file());
    // A pipe in its place must not leave the command waiting for a writer.
    ASSERT_EQ(::mkfifo(token_file().c_str(), 0600), 0);
    EXPECT_EQ(loaded(), R"("")");
    std::filesystem::remove(token_file());
    std::filesystem::create_symlink(root() + "/nowhere", token_file());
    EXPECT_EQ(loaded(), R"("")");
    std::filesystem::remove(token_file());
    // The data folder is a file: nothing can be under it.
    ::setenv("XDG_DATA_HOME", (folder_of(player) + "/file").c_str(), 1);
    write_file(folder_of(player) + "/file", "x");
    EXPECT_EQ(loaded(), R"("")");
    save(player, "");
}

TEST_F(AccountToken, FileSystemFailuresAnswerTheSystemsText)
{
    // The data folder is a file: the build's folder cannot be made.
    std::string file = root() + "/not-a-folder";
    write_file(file, "x");
    ::setenv("XDG_DATA_HOME", file.c_str(), 1);
    EXPECT_EQ(save_account_token(player, token).error(), "Not a directory (os error 20)");

    // A folder where the token file belongs: the rename fails and no temporary file stays.
    ::setenv("XDG_DATA_HOME", root().c_str(), 1);
    std::filesystem::create_directories(token_file());
    EXPECT_EQ(save_account_token(player, token).error(), "Is a directory (os error 21)");
    EXPECT_EQ(names_in(folder_of(player)), std::vector<std::string> { "account-token.bin" });
}

TEST_F(AccountToken, WithoutADataFolderBothCommandsAnswerUnknownPath)
{
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(account_token_path(player).error(), "unknown path");
    EXPECT_EQ(save_account_token(player, token).error(), "unknown path");
    EXPECT_EQ(save_account_token(player, "").error(), "unknown path");
    EXPECT_EQ(loaded(), "error: unknown path");
    // The token is checked before the path.
    EXPECT_EQ(save_account_token(player, "a b").error(), invalid_token);
}

} // namespace
