#pragma once

// The head of a request (its request line and header fields) checked as its bytes arrive, before the HTTP parser
// reads it, and its framing checked once it is parsed. The parser takes some shapes that are harmless alone but
// let two servers in a chain read one connection's bytes as different requests; these are refused here, as are heads
// that would hold a connection or memory for nothing. Pure: no I/O.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::service::http {

struct HeadLimits {
    std::size_t max_bytes {}; // the whole head, request line and blank line included
    std::size_t max_fields {};
};

enum class HeadState {
    incomplete, // more bytes are needed
    complete,
    target_too_long, // the request line alone passed the size limit (414)
    too_large, // too many bytes or fields (431)
    malformed, // a line not ended by CRLF, a NUL, a folded or indented field line (400)
};

// Scans one request's head as it arrives: bytes are checked once each, whatever the pieces they come in.
class HeadScanner {
public:
    explicit HeadScanner(HeadLimits limits);

    // `received` is every byte received of this request so far: what the last call saw and what came since.
    HeadState scan(std::string_view received);

    // Once complete: where the request line starts (empty lines before it are skipped, as HTTP allows) and the
    // length of the head from there to its blank line included.
    std::size_t head_start() const { return m_head_start; }
    std::size_t head_length() const { return m_head_end - m_head_start; }
    std::size_t consumed() const { return m_head_end; }

private:
    HeadLimits m_limits;
    std::size_t m_scanned {};
    std::size_t m_head_start {};
    std::size_t m_head_end {};
    std::size_t m_lines {}; // complete lines of the head: the request line, then the fields
    bool m_started {}; // the request line has begun
    bool m_line_start { true };
    bool m_after_cr {};
    HeadState m_state { HeadState::incomplete };
};

// Whether the parsed fields frame the body one way only: Transfer-Encoding, when present, is exactly "chunked", once,
// on an HTTP/1.1 request without Content-Length; Content-Length, when present, is once and digits only. `version` is
// 10 or 11.
bool has_unambiguous_framing(
    const std::vector<std::pair<std::string_view, std::string_view>>& fields, unsigned version);

} // namespace kelvo::service::http
