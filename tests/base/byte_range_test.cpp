/*
 * Runs parse_range_header over a table of header texts and file sizes and compares each answer
 * with the expected one. An answer is a single byte range, a verdict that the range cannot be
 * satisfied, or the whole file when the header is malformed, uses another unit or asks for several
 * ranges. The rows lean on the borders: empty files, numbers beyond 64 bits, stray spaces and
 * signs.
 */
#include "base/byte_range.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

using namespace kelvo;

// The largest file size the parser can be given. Its last byte is at max_u64 - 1, so sums near it
// would overflow if done carelessly.
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// Both ends of an expected ByteRange are inclusive: the first 500 bytes are 0 to 499.
struct RangeCase {
    std::string header;
    std::uint64_t file_size;
    RangeAnswer answer;
};

TEST(ParseRangeHeader, AnswersOneRangeWholeFileOrUnsatisfiable)
{
    // A last position past the end is cut to the file, so "500-5000" of 1000 bytes gives 500 to
    // 999. A suffix counts from the end: "-200" gives 800 to 999. Numbers too big for 64 bits
    // still keep their order, so the reversed pair ending in 99 and 98 means the whole file, not
    // an unsatisfiable range. For an empty file "-5" gives the whole file but "-0" is
    // unsatisfiable. The s suffix on the last header keeps its NUL byte; without it the text would
    // be a valid "bytes=1-2".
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
        // The quotes make leading and trailing blanks in a header visible in the failure message.
        SCOPED_TRACE("\"" + test.header + "\" of " + std::to_string(test.file_size) + " bytes");
        RangeAnswer answer = parse_range_header(test.header, test.file_size);
        // Comparing the index first shows which kind of answer came back; the full comparison
        // below also covers the positions. Neither is fatal, so the remaining rows still run.
        EXPECT_EQ(answer.index(), test.answer.index());
        EXPECT_TRUE(answer == test.answer);
    }
}

} // namespace
