#include "assets/asset_request.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

using namespace kelvo;
using namespace kelvo::assets;

constexpr std::string_view secret = "q7Rz-4_Kp2x9LmN0";

std::string request(std::string_view component) { return "/"s + std::string(secret) + "/" + std::string(component); }

struct DecodeCase {
    std::string raw_path;
    std::optional<std::string> decoded; // nullopt: refused
};

TEST(DecodeAssetRequestPath, DecodesTheOneComponentExactlyOnce)
{
    const std::vector<DecodeCase> cases = {
        { request("%2Fa%2Fmusic%2Fx.mp3"), "/a/music/x.mp3" },
        { request("%2fa%2fmusic%2fx.mp3"), "/a/music/x.mp3" },
        { request("%2Fa%2Fb%20c.mp3"), "/a/b c.mp3" },
        { request("%2Fa%2Fhash%231.mp3"), "/a/hash#1.mp3" },
        { request("%2Fa%2F100%25.mp3"), "/a/100%.mp3" },
        { request("%2Fa%2F%D0%9A%D0%B8%D0%BD%D0%BE.mp3"), "/a/Кино.mp3" },
        { request("%2Fa%2F!$&'()*+,;=:@~-_.mp3"), "/a/!$&'()*+,;=:@~-_.mp3" },
        { request("%2F%61%2F%78.mp3"), "/a/x.mp3" },
        // Decoded once: what was encoded twice stays a literal name.
        { request("%2Fa%2F%252e%252e%2Fx.mp3"), "/a/%2e%2e/x.mp3" },
        { request("%2Fa%2F..%252Fx.mp3"), "/a/..%2Fx.mp3" },
        { request("%2Fa%2F%252F"), "/a/%2F" },
        // Names that merely contain dots are names.
        { request("%2Fa%2F...%2Fx.mp3"), "/a/.../x.mp3" },
        { request("%2Fa%2F..mp3"), "/a/..mp3" },
        { request("%2Fa%2F.hidden"), "/a/.hidden" },
        { request("%2Fa%2F..%5Cx.mp3"), "/a/..\\x.mp3" },
        { request("%2Fa%2F%FF%FE.mp3"), "/a/\xFF\xFE.mp3" },
        { request("%2Fa%2F%2Fx.mp3"), "/a//x.mp3" },
        { request("%2F"), "/" },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.raw_path);
        auto result = decode_asset_request_path(test.raw_path, secret);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result.value(), *test.decoded);
    }
}

TEST(DecodeAssetRequestPath, RefusesEverythingElse)
{
    const std::string path = "%2Fa%2Fmusic%2Fx.mp3";
    std::string changed_secret(secret);
    changed_secret.back() = 'Y';
    const std::vector<std::string> cases = {
        // The secret segment.
        "/wrong/" + path,
        "/" + changed_secret + "/" + path,
        "/" + std::string(secret.substr(0, secret.size() - 1)) + "/" + path,
        "/" + std::string(secret) + "x/" + path,
        "/Q7Rz-4_Kp2x9LmN0/" + path,
        "/%71" + std::string(secret.substr(1)) + "/" + path,
        "//" + path,
        // Missing or extra segments.
        "",
        "/",
        "/" + std::string(secret),
        request(""),
        std::string(secret) + "/" + path,
        "/extra/" + request(path),
        request("extra/" + path),
        request(path + "/"),
        request(path + "/x"),
        "/" + std::string(secret) + "//" + path,
        "//" + std::string(secret) + "/" + path,
        request("/a/music/x.mp3"),
        // Dot components in any spelling.
        request("%2Fa%2F..%2Fx.mp3"),
        request("%2Fa%2F%2e%2e%2Fx.mp3"),
        request("%2Fa%2F%2E%2E%2Fx.mp3"),
        request("%2Fa%2F%2e%2E%2Fx.mp3"),
        request("%2Fa%2F%2E%2e%2Fx.mp3"),
        request("%2Fa%2F.%2e%2Fx.mp3"),
        request("%2Fa%2F%2e.%2Fx.mp3"),
        request("%2Fa%2Fmusic%2F.."),
        request("%2Fa%2Fmusic%2F%2e%2e"),
        request("%2F..%2Fetc%2Fpasswd"),
        request("%2Fa%2F.%2Fx.mp3"),
        request("%2Fa%2F%2e%2Fx.mp3"),
        request("%2Fa%2F."),
        request(".."),
        request("%2e%2e"),
        request("."),
        // NUL.
        request("%2Fa%2Fx.mp3%00"),
        request("%2Fa%2Fx%00.mp3"),
        request("%00%2Fa"),
        // Invalid escapes.
        request("%"),
        request("%2Fa%2Fx.mp3%"),
        request("%2Fa%2Fx.mp3%2"),
        request("%2Fa%2Fx%zz.mp3"),
        request("%2Fa%2Fx%G0.mp3"),
        request("%2Fa%2Fx%0G.mp3"),
        request("%%2Fa"),
        request("%-1%2Fa"),
        request("%+2%2Fa"),
        // Relative paths.
        request("a%2Fmusic%2Fx.mp3"),
        request("x.mp3"),
        request("~%2Fmusic%2Fx.mp3"),
        // Bytes that never stand unencoded in a path segment.
        request("%2Fa%2Fb c.mp3"),
        request("%2Fa%2Fhash#1.mp3"),
        request(path + "?x=1"),
        request("%2Fa%2F\\x.mp3"),
        request("%2Fa%2F\"x\".mp3"),
        request("%2Fa%2F<x>.mp3"),
        request("%2Fa%2F\xD0\x9A.mp3"),
        request("%2Fa%2F\x01.mp3"),
        request("%2Fa%2Fx.mp3\0"s),
        request("%2Fa%2Fx.mp3\r\n"),
    };
    for (const auto& raw_path : cases) {
        SCOPED_TRACE(raw_path);
        auto result = decode_asset_request_path(raw_path, secret);
        if (result.ok()) {
            ADD_FAILURE() << "decoded to " << result.value();
            continue;
        }
        EXPECT_EQ(result.error(), forbidden_text);
    }
}

TEST(DecodeAssetRequestPath, AnEmptySecretAdmitsNothing)
{
    for (const std::string raw_path : { "//%2Fa%2Fx.mp3", "/%2Fa%2Fx.mp3" }) {
        SCOPED_TRACE(raw_path);
        EXPECT_FALSE(decode_asset_request_path(raw_path, "").ok());
    }
}

struct LiesUnderCase {
    std::string path;
    std::string root;
    bool under;
};

TEST(LiesUnder, ComparesWholeComponents)
{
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
        SCOPED_TRACE("path \"" + test.path + "\" root \"" + test.root + "\"");
        EXPECT_EQ(lies_under(test.path, test.root), test.under);
    }
}

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

struct RangeCase {
    std::string header;
    std::uint64_t file_size;
    RangeAnswer answer;
};

TEST(ParseRangeHeader, AnswersOneRangeWholeFileOrUnsatisfiable)
{
    const std::vector<RangeCase> cases = {
        // One satisfiable range.
        { "bytes=0-499", 1000, ByteRange { 0, 499 } },
        { "bytes=500-999", 1000, ByteRange { 500, 999 } },
        { "bytes=500-", 1000, ByteRange { 500, 999 } },
        { "bytes=0-", 1000, ByteRange { 0, 999 } },
        { "bytes=0-0", 1000, ByteRange { 0, 0 } },
        { "bytes=999-999", 1000, ByteRange { 999, 999 } },
        { "bytes=999-", 1000, ByteRange { 999, 999 } },
        { "bytes=500-5000", 1000, ByteRange { 500, 999 } },
        { "bytes=0-99999999999999999999999", 1000, ByteRange { 0, 999 } },
        { "bytes=-200", 1000, ByteRange { 800, 999 } },
        { "bytes=-1", 1000, ByteRange { 999, 999 } },
        { "bytes=-1000", 1000, ByteRange { 0, 999 } },
        { "bytes=-2000", 1000, ByteRange { 0, 999 } },
        { "bytes=-99999999999999999999999", 1000, ByteRange { 0, 999 } },
        { "bytes=0-0", 1, ByteRange { 0, 0 } },
        { "bytes=007-010", 1000, ByteRange { 7, 10 } },
        { "BYTES=1-2", 1000, ByteRange { 1, 2 } },
        { "Bytes=1-2", 1000, ByteRange { 1, 2 } },
        { " bytes=1-2 ", 1000, ByteRange { 1, 2 } },
        { "bytes= 1-2", 1000, ByteRange { 1, 2 } },
        { "bytes=1-2\t", 1000, ByteRange { 1, 2 } },
        { "bytes=0-18446744073709551614", max_u64, ByteRange { 0, max_u64 - 1 } },
        { "bytes=-5", max_u64, ByteRange { max_u64 - 5, max_u64 - 1 } },
        // Satisfiable in form, but not for this file.
        { "bytes=1000-", 1000, UnsatisfiableRange {} },
        { "bytes=1000-1001", 1000, UnsatisfiableRange {} },
        { "bytes=5000-6000", 1000, UnsatisfiableRange {} },
        { "bytes=99999999999999999999999-", 1000, UnsatisfiableRange {} },
        { "bytes=18446744073709551615-", max_u64, UnsatisfiableRange {} },
        { "bytes=-0", 1000, UnsatisfiableRange {} },
        { "bytes=-000", 1000, UnsatisfiableRange {} },
        { "bytes=0-", 0, UnsatisfiableRange {} },
        { "bytes=0-0", 0, UnsatisfiableRange {} },
        { "bytes=-0", 0, UnsatisfiableRange {} },
        // Nothing to answer with a range: the whole file.
        { "", 1000, WholeFile {} },
        { "   ", 1000, WholeFile {} },
        { "bytes=-5", 0, WholeFile {} },
        { "bytes=5-4", 1000, WholeFile {} },
        { "bytes=99999999999999999999999-99999999999999999999998", 1000, WholeFile {} },
        { "bytes=0-1,5-6", 1000, WholeFile {} },
        { "bytes=0-1, 5-6", 1000, WholeFile {} },
        { "bytes=-5,0-1", 1000, WholeFile {} },
        { "bytes=0-1,", 1000, WholeFile {} },
        { "items=0-1", 1000, WholeFile {} },
        { "bytes 0-1", 1000, WholeFile {} },
        { "bytes =0-1", 1000, WholeFile {} },
        { "bytes=", 1000, WholeFile {} },
        { "bytes=-", 1000, WholeFile {} },
        { "bytes=--5", 1000, WholeFile {} },
        { "bytes=1", 1000, WholeFile {} },
        { "bytes=a-b", 1000, WholeFile {} },
        { "bytes=1-2x", 1000, WholeFile {} },
        { "bytes=+1-2", 1000, WholeFile {} },
        { "bytes=1-+2", 1000, WholeFile {} },
        { "bytes=-+5", 1000, WholeFile {} },
        { "bytes=0x10-0x20", 1000, WholeFile {} },
        { "bytes=1 -2", 1000, WholeFile {} },
        { "bytes=1- 2", 1000, WholeFile {} },
        { "bytes=1-2-3", 1000, WholeFile {} },
        { "bytes=1.5-2", 1000, WholeFile {} },
        { "bytes=1-2\0"s, 1000, WholeFile {} },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE("\"" + test.header + "\" of " + std::to_string(test.file_size) + " bytes");
        RangeAnswer answer = parse_range_header(test.header, test.file_size);
        EXPECT_EQ(answer.index(), test.answer.index());
        EXPECT_TRUE(answer == test.answer);
    }
}

} // namespace
