/*
 * Tests the durable file helpers on a real file system, along with the mapping from errno codes to
 * error kinds and texts. New content is written to a temporary file, which then either replaces
 * the target or takes a name that must still be free. Besides the results, the tests list the
 * folder afterwards, because a leftover temporary file counts as a failure.
 */
#include "base/durable_file.hpp"
#include "base/system_error.hpp"
#include "support/temp_folder.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace kelvo;
namespace fs = std::filesystem;

std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The stream is a temporary, so the file is flushed and closed before the function returns and can
// be read back at once.
void write_file(const std::string& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so names are sorted to compare with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// Returns the permission bits without the file type. A failed stat gives 0, which matches none of
// the modes expected here.
unsigned mode_of(const std::string& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(SystemError, KindFollowsTheCode)
{
    struct Case {
        int code;
        ErrorKind kind;
    };
    // Different codes may share a kind: EACCES and EPERM are both permission, a full disk and an
    // exceeded quota both no_space. ENOTDIR has no kind of its own and falls to other.
    for (auto [code, kind] : { Case { ENOENT, ErrorKind::not_found }, Case { EACCES, ErrorKind::permission },
             Case { EPERM, ErrorKind::permission }, Case { EEXIST, ErrorKind::exists },
             Case { ENOSPC, ErrorKind::no_space }, Case { EDQUOT, ErrorKind::no_space }, Case { EIO, ErrorKind::other },
             Case { ENOTDIR, ErrorKind::other } }) {
        SCOPED_TRACE(code);
        EXPECT_EQ(system_error(code).kind, kind);
    }
    // The number and the wording come from the platform: these are the Linux values of ENOSPC and
    // ENOENT.
    EXPECT_EQ(system_error(ENOSPC).text, "No space left on device (os error 28)");
    EXPECT_EQ(system_error("cannot write /x", ENOENT).text, "cannot write /x: No such file or directory (os error 2)");
}

TEST(DurableFile, ReplaceSwapsTheWholeFileAndLeavesNoTemporary)
{
    kelvo::testing::TempFolder folder;
    const auto target = folder / "state.bin";
    write_file(target, "old");
    ASSERT_TRUE(durable::replace_file(folder / "state.tmp", target, "new content").ok());
    EXPECT_EQ(read_file(target), "new content");
    // Only the owner may read or write the result. The old target was created by a plain stream
    // with default permissions, so this checks the mode after the swap.
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string> { "state.bin" });
}

TEST(DurableFile, AnUnfinishedFileNeverTakesTheNameAndIsRemoved)
{
    kelvo::testing::TempFolder folder;
    const auto target = folder / "state.bin";
    write_file(target, "old");
    {
        // The inner braces set the lifetime of the pending file. It is never put in place, so
        // leaving the block has to remove it.
        auto pending = durable::PendingFile::create_unique(folder.path().string(), ".partial-");
        ASSERT_TRUE(pending.ok()) << pending.error();
        ASSERT_TRUE(pending->write("half").ok());
        // The old target and the temporary file, which shows that the latter lives in the same
        // folder until it is dropped.
        EXPECT_EQ(names_in(folder.path()).size(), 2u);
    }
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string> { "state.bin" });

    // A rename that cannot happen (a folder in the way) keeps the old target and drops the temporary file.
    fs::create_directories(folder.path() / "in-the-way" / "child");
    // The target is a folder that is not empty, and a file cannot be renamed over a folder.
    auto failed = durable::replace_file(folder / "x.tmp", folder / "in-the-way", "bytes");
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("(os error "), std::string::npos) << failed.error();
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string> { "in-the-way", "state.bin" }));
}

TEST(DurableFile, AddNewNeverReplaces)
{
    kelvo::testing::TempFolder folder;
    const auto target = folder / "key";
    auto first = durable::PendingFile::create_unique(folder.path().string(), "key.");
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first->write("first").ok());
    ASSERT_TRUE(first->add_new(target).ok());

    {
        // The prefix is the same as for the first file, so uniqueness must come from the rest of
        // the name.
        auto second = durable::PendingFile::create_unique(folder.path().string(), "key.");
        ASSERT_TRUE(second.ok());
        ASSERT_TRUE(second->write("second").ok());
        auto refused = second->add_new(target);
        ASSERT_FALSE(refused.ok());
        // The kind lets a caller tell a name already taken from a real failure.
        EXPECT_EQ(refused.error_kind(), ErrorKind::exists);
    }
    EXPECT_EQ(read_file(target), "first");
    // The first pending file is still in scope here, so add_new itself must have removed its
    // temporary name; the second had until the end of its block.
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string> { "key" }) << "no temporary file is left";
}

TEST(DurableFile, PrivateFoldersAreMadeWithTheirParents)
{
    kelvo::testing::TempFolder folder;
    const auto deep = folder / "a/b/c";
    ASSERT_TRUE(durable::make_private_folder(deep).ok());
    EXPECT_EQ(mode_of(deep), 0700u);
    // Parents made on the way get the same private mode, not the default one.
    EXPECT_EQ(mode_of(folder / "a"), 0700u);
    EXPECT_TRUE(durable::make_private_folder(deep).ok()) << "an existing folder is fine";

    write_file(folder / "file", "x");
    auto blocked = durable::make_private_folder(folder / "file");
    ASSERT_FALSE(blocked.ok());
    // A plain file in the way is reported as ENOTDIR, unlike an existing folder, which counts as
    // success.
    EXPECT_EQ(blocked.error(), system_error_text(ENOTDIR));
    EXPECT_EQ(durable::make_private_folder("").error_kind(), ErrorKind::not_found);
}

} // namespace
