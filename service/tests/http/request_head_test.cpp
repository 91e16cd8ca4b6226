// A request's head is checked byte by byte as it arrives, and its framing once parsed: the shapes that let two
// servers read one connection differently are refused, and heads that cost more than they should are cut off.

#include "http/request_head.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace kelvo::service::http;
using namespace std::string_literals;

// Small enough that short literals cross them: 150 blank lines pass max_bytes and a fifth field
// passes max_fields. Raising either limit means resizing the cases built to go over it.
constexpr HeadLimits limits { .max_bytes = 200, .max_fields = 4 };

// Lets a failed case print the state's name. The switch has no default, so a compiler that warns
// about unhandled enumerators can point at a state added later.
const char* name_of(HeadState state)
{
    switch (state) {
    case HeadState::incomplete:
        return "incomplete";
    case HeadState::complete:
        return "complete";
    case HeadState::target_too_long:
        return "target_too_long";
    case HeadState::too_large:
        return "too_large";
    case HeadState::malformed:
        return "malformed";
    }
    return "?";
}

// Each input gets a fresh scanner and arrives in one call, so no case depends on what an earlier
// one left behind.
HeadState scan_whole(const std::string& bytes)
{
    HeadScanner scanner(limits);
    return scanner.scan(bytes);
}

TEST(RequestHead, HeadsAreTakenOrRefusedByTheirShape)
{
    const std::string line = "GET /catalog HTTP/1.1\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        HeadState state;
    };
    // The two overlong cases have no line end, so the limit has to act on an unfinished line: the
    // field case is 23 + 3 + 200 = 226 bytes against 200. The NUL case needs its s suffix, since a
    // plain literal would be cut at the NUL and pass for an unfinished head.
    const Case cases[] = {
        { "a plain head", line + "Host: a\r\n\r\n", HeadState::complete },
        { "no fields at all", line + "\r\n", HeadState::complete },
        { "an empty line before the request", "\r\n" + line + "\r\n", HeadState::complete },
        { "a head not ended yet", line + "Host: a\r\n", HeadState::incomplete },
        { "a line ended by a bare LF", line + "Host: a\n\r\n", HeadState::malformed },
        { "a head ended by bare LFs", "GET / HTTP/1.1\n\n", HeadState::malformed },
        { "a CR inside a line", line + "Host: a\rb\r\n\r\n", HeadState::malformed },
        { "a NUL", line + "Host: a\0b\r\n\r\n"s, HeadState::malformed },
        { "a folded field", line + "X-A: one\r\n two\r\n\r\n", HeadState::malformed },
        { "a field line starting with a tab", line + "X-A: one\r\n\tTransfer-Encoding: chunked\r\n\r\n",
            HeadState::malformed },
        { "white space before the first field", line + " Host: a\r\n\r\n", HeadState::malformed },
        { "as many fields as allowed", line + "A: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", HeadState::complete },
        { "one field too many", line + "A: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\n\r\n", HeadState::too_large },
        { "a field longer than the head may be", line + "X: " + std::string(200, 'a'), HeadState::too_large },
        { "a target longer than the head may be", "GET /" + std::string(300, 'a'), HeadState::target_too_long },
    };
    for (const auto& [what, bytes, state] : cases)
        EXPECT_STREQ(name_of(scan_whole(bytes)), name_of(state)) << what;

    std::string blank_lines;
    // 150 CRLF pairs make 300 bytes, over the 200 allowed, before any request line has begun.
    for (int i = 0; i < 150; ++i)
        blank_lines += "\r\n";
    EXPECT_EQ(scan_whole(blank_lines), HeadState::too_large) << "empty lines count towards the head's size";
}

TEST(RequestHead, BytesArrivingInPiecesGiveTheSameVerdict)
{
    // Two bytes of empty line, a head of 52 bytes, then a body and the start of a second request,
    // neither of which belongs to the head.
    const std::string head = "\r\nPOST /login HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}GET / HTTP/1.1\r\n";
    HeadScanner scanner(limits);
    std::string received;
    HeadState state = HeadState::incomplete;
    for (const char c : head) {
        received += c;
        // The scanner gets everything received so far, not just the new byte, and its offsets
        // refer to that growing buffer.
        state = scanner.scan(received);
        // Stopping at the first verdict leaves received ending exactly where the head does, before
        // the body.
        if (state != HeadState::incomplete)
            break;
    }
    ASSERT_EQ(state, HeadState::complete);
    EXPECT_EQ(scanner.head_start(), 2u);
    EXPECT_EQ(received.substr(scanner.head_start(), scanner.head_length()),
        "POST /login HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n");
    // The skipped empty line counts as consumed along with the head: 2 + 52 = 54, which is where
    // the body starts.
    EXPECT_EQ(scanner.consumed(), received.size());

    // A CR at the end of one piece and the bare LF's refusal in the next.
    HeadScanner split(limits);
    // A final CR may still be the first half of a CRLF, so the verdict waits; the X after it rules
    // that out.
    EXPECT_EQ(split.scan("GET / HTTP/1.1\r"), HeadState::incomplete);
    EXPECT_EQ(split.scan("GET / HTTP/1.1\rX"), HeadState::malformed);
}

TEST(RequestHead, OnlyUnambiguousFramingIsTaken)
{
    using Fields = std::vector<std::pair<std::string_view, std::string_view>>;
    struct Case {
        const char* what;
        // Views into string literals, which last for the whole program; a temporary std::string
        // here would leave them dangling.
        Fields fields;
        unsigned version;
        bool taken;
    };
    // Refusal does not hinge on values disagreeing: two equal lengths are turned away like 5 and
    // 6, and a length beside chunks is refused in either order. A length has to be plain digits,
    // so +2 and 0x10 fail. The same chunked field passes with version 11 and fails with 10.
    const Case cases[] = {
        { "no body", { { "Host", "a" } }, 11, true },
        { "a length", { { "Content-Length", "12" } }, 11, true },
        { "chunks", { { "transfer-encoding", "Chunked" } }, 11, true },
        { "a length and chunks", { { "Content-Length", "5" }, { "Transfer-Encoding", "chunked" } }, 11, false },
        { "chunks and a length", { { "Transfer-Encoding", "chunked" }, { "Content-Length", "5" } }, 11, false },
        { "two equal lengths", { { "Content-Length", "5" }, { "Content-Length", "5" } }, 11, false },
        { "two lengths", { { "Content-Length", "5" }, { "Content-Length", "6" } }, 11, false },
        { "a list of lengths", { { "Content-Length", "5, 5" } }, 11, false },
        { "a signed length", { { "Content-Length", "+2" } }, 11, false },
        { "an empty length", { { "Content-Length", "" } }, 11, false },
        { "a hex length", { { "Content-Length", "0x10" } }, 11, false },
        { "another coding", { { "Transfer-Encoding", "gzip" } }, 11, false },
        { "chunks after another coding", { { "Transfer-Encoding", "gzip, chunked" } }, 11, false },
        { "chunks twice", { { "Transfer-Encoding", "chunked" }, { "Transfer-Encoding", "chunked" } }, 11, false },
        { "chunks in HTTP/1.0", { { "Transfer-Encoding", "chunked" } }, 10, false },
    };
    for (const auto& [what, fields, version, taken] : cases)
        EXPECT_EQ(has_unambiguous_framing(fields, version), taken) << what;
}

} // namespace
