/*
 * Checks the two text rules that come before a file is opened: asset_path_from_request takes the
 * file path out of a request path after comparing the secret segment, and lies_under decides
 * whether a path is inside a root. Both work on plain strings here, so no file needs to exist.
 * Each test walks a table and names the current row in the trace, and one failed expectation does
 * not hide the rows after it.
 */
#include "assets/asset_request.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

using namespace kelvo;
using namespace kelvo::assets;

constexpr std::string_view secret = "q7Rz-4_Kp2x9LmN0";

// The component is appended as it is, without escaping. An absolute path therefore brings a second
// slash: "/a/x.mp3" ends up as the secret segment followed by "//a/x.mp3", and the result must
// keep the second one.
std::string request(std::string_view component) { return "/"s + std::string(secret) + "/" + std::string(component); }

struct PathCase {
    std::string request_path; // as the HTTP server hands it over: decoded once
    std::optional<std::string> file; // nullopt: refused
};

TEST(AssetPathFromRequest, TakesTheFilePathAfterTheSecret)
{
    const std::vector<PathCase> cases = {
        { request("/a/music/x.mp3"), "/a/music/x.mp3" },
        { request("/a/b c.mp3"), "/a/b c.mp3" },
        { request("/a/hash#1.mp3"), "/a/hash#1.mp3" },
        { request("/a/100%.mp3"), "/a/100%.mp3" },
        { request("/a/Кино.mp3"), "/a/Кино.mp3" },
        // Never decoded again: what was encoded twice arrives once-decoded and stays a literal name.
        { request("/a/%2e%2e/x.mp3"), "/a/%2e%2e/x.mp3" },
        { request("/a/..%2Fx.mp3"), "/a/..%2Fx.mp3" },
        // Names that merely contain dots are names.
        { request("/a/.../x.mp3"), "/a/.../x.mp3" },
        { request("/a/..mp3"), "/a/..mp3" },
        { request("/a/.hidden"), "/a/.hidden" },
        { request("/a/..\\x.mp3"), "/a/..\\x.mp3" },
        { request("/a/\xFF\xFE.mp3"), "/a/\xFF\xFE.mp3" },
        { request("/a//x.mp3"), "/a//x.mp3" },
        { request("/"), "/" },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.request_path);
        auto result = asset_path_from_request(test.request_path, secret);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result.value(), *test.file);
    }
}

TEST(AssetPathFromRequest, RefusesEverythingElse)
{
    const std::string path = "/a/music/x.mp3";
    std::string changed_secret(secret);
    // Only the last character differs and the length stays the same, so a comparison that stops
    // early would let it through.
    changed_secret.back() = 'Y';
    const std::vector<std::string> cases = {
        // The secret segment.
        "/wrong/" + path,
        "/" + changed_secret + "/" + path,
        "/" + std::string(secret.substr(0, secret.size() - 1)) + "/" + path,
        "/" + std::string(secret) + "x/" + path,
        "/Q7Rz-4_Kp2x9LmN0/" + path,
        "/" + path,
        "//" + std::string(secret) + "/" + path,
        "/extra/" + request(path),
        std::string(secret) + "/" + path,
        // No path, or a relative one.
        "",
        "/",
        "/" + std::string(secret),
        request(""),
        request("a/music/x.mp3"),
        request("x.mp3"),
        request("~/music/x.mp3"),
        // Dot components in any place.
        request("/a/../x.mp3"),
        request("/a/music/.."),
        request("/../etc/passwd"),
        request("/a/./x.mp3"),
        request("/a/."),
        request(".."),
        request("."),
        request("/a/music/../../../etc/passwd"),
        // NUL.
        request("/a/x.mp3\0"s),
        request("/a/x\0.mp3"s),
        request("\0/a"s),
    };
    for (const auto& request_path : cases) {
        SCOPED_TRACE(request_path);
        auto result = asset_path_from_request(request_path, secret);
        // A result holds either a value or an error, so the error is read only after this check.
        // Continuing, where a fatal assertion would end the test, lets the remaining rows run.
        if (result.ok()) {
            ADD_FAILURE() << "admitted " << result.value();
            continue;
        }
        EXPECT_EQ(result.error(), forbidden_text);
    }
}

TEST(AssetPathFromRequest, AnEmptySecretAdmitsNothing)
{
    // In the first path the segment between the leading slashes is empty and equals the empty
    // secret, with the absolute "/a/x.mp3" left over. Plain comparison would admit it, so an empty
    // secret has to be refused in its own right.
    for (const std::string request_path : { "///a/x.mp3", "//a/x.mp3" }) {
        SCOPED_TRACE(request_path);
        EXPECT_FALSE(asset_path_from_request(request_path, "").ok());
    }
}

struct LiesUnderCase {
    std::string path;
    std::string root;
    bool under;
};

TEST(LiesUnder, ComparesWholeComponents)
{
    // A path must have at least one component below the root, so a root is not under itself, with
    // or without a trailing slash. "/a/music2/x.mp3" shares the root's text but not its last
    // component. Dot components and NUL are refused on either side, even where
    // "/a/music/../music/x.mp3" would lead back inside, since nothing is resolved here. Relative
    // paths and an empty root match nothing.
    const std::vector<LiesUnderCase> cases = {
        { "/a/music/x.mp3", "/a/music", true },
        { "/a/music/sub/x.mp3", "/a/music", true },
        { "/a/music/...", "/a/music", true },
        { "/a/music/x.mp3", "/a/music/", true },
        { "/a/music//x.mp3", "/a/music", true },
        { "/x", "/", true },
        { "/a/music", "/a/music", false },
        { "/a/music/", "/a/music", false },
        { "/a/music", "/a/music/", false },
        { "/", "/", false },
        { "/a/music2/x.mp3", "/a/music", false },
        { "/a/music-evil/x.mp3", "/a/music", false },
        { "/a/music.mp3", "/a/music", false },
        { "/a/musi/x.mp3", "/a/music", false },
        { "/a", "/a/music", false },
        { "/a/Music/x.mp3", "/a/music", false },
        { "/b/a/music/x.mp3", "/a/music", false },
        { "/a/music/../x.mp3", "/a/music", false },
        { "/a/music/../music/x.mp3", "/a/music", false },
        { "/a/music/./x.mp3", "/a/music", false },
        { "/a/music/x.mp3", "/a/music/..", false },
        { "a/music/x.mp3", "a/music", false },
        { "/a/music/x.mp3", "a/music", false },
        { "a/music/x.mp3", "/a/music", false },
        { "/a/music/x.mp3", "", false },
        { "", "/a/music", false },
        { "/a/music/x\0y"s, "/a/music", false },
        { "/a/music/x.mp3", "/a/music\0"s, false },
    };
    for (const auto& test : cases) {
        // The quotes make an empty text or a trailing slash visible in the failure message.
        SCOPED_TRACE("path \"" + test.path + "\" root \"" + test.root + "\"");
        EXPECT_EQ(lies_under(test.path, test.root), test.under);
    }
}

} // namespace
