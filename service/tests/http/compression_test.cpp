/*
 * Checks the two halves of compressing an answer: whether an Accept-Encoding header allows gzip,
 * and whether the packed bytes unpack to the same text. The round trip uses zlib directly, so the
 * result is judged by a reader other than the service's own code.
 */
#include "http/compression.hpp"
#include "store/store_test_support.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

using namespace kelvo::service;
using namespace kelvo::service::testing;

TEST(Compression, AcceptEncodingIsReadAsBrowsersAndProxiesWriteIt)
{
    // A weight of zero refuses a coding, however many zeros are written. What is said of gzip by
    // name outweighs the star in either order, so "*, gzip;q=0" is a no.
    const std::pair<const char*, bool> cases[] = {
        { "gzip, deflate, br", true },
        { "br;q=1.0, GZIP;q=0.5", true },
        { "deflate, br", false },
        { "", false },
        { "identity", false },
        { "gzip;q=0", false },
        { "gzip; q=0.000", false },
        { "gzip;q=0.001", true },
        { "*", true },
        { "*;q=0", false },
        { "gzip;q=0, *", false },
        { "*, gzip;q=0", false },
        { "x-gzip", false },
        { " gzip ", true },
    };
    for (const auto& [header, accepted] : cases)
        EXPECT_EQ(http::accepts_gzip(header), accepted) << '"' << header << '"';
}

TEST(Compression, GzipRoundTrips)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += R"({"id":"t)" + std::to_string(i) + R"(","title":"Трек"},)";
    const auto packed = checked(http::gzip(text));
    EXPECT_LT(packed.size(), text.size() / 4);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f) << "a gzip member, not a bare zlib stream";

    std::string unpacked(text.size(), '\0');
    z_stream stream {};
    // 15 is the largest window, and the added 16 makes zlib accept a gzip header only.
    ASSERT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(unpacked.data());
    stream.avail_out = static_cast<uInt>(unpacked.size());
    // All input and enough room for the output are there, so one call must reach the end of the
    // stream.
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(stream.total_out, text.size());
    inflateEnd(&stream);
    EXPECT_EQ(unpacked, text);
    EXPECT_EQ(checked(http::gzip("")).empty(), false) << "even nothing is a whole member";
}

} // namespace
