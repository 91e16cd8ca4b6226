/*
 * Finds the end of a request's head byte by byte as it arrives, then judges the framing fields
 * once they are parsed. The scanner keeps its position and line state between calls, so a CR at
 * the end of one piece is still matched with the LF that opens the next. Any state but incomplete
 * is final: later calls return it without reading more.
 */
#include "http/request_head.hpp"

#include "http/request.hpp"

#include <algorithm>

namespace kelvo::service::http {

HeadScanner::HeadScanner(HeadLimits limits)
    : m_limits(limits)
{
}

HeadState HeadScanner::scan(std::string_view received)
{
    for (; m_state == HeadState::incomplete && m_scanned < received.size(); ++m_scanned) {
        const char c = received[m_scanned];
        if (m_after_cr) {
            m_after_cr = false;
            if (c != '\n') {
                m_state = HeadState::malformed;
            } else if (!m_started) {
                // Moves the start past this empty line, so the head's length leaves it out.
                m_head_start = m_scanned + 1; // an empty line before the request line
            } else if (m_line_start) {
                // An empty line after the request line ends the head. For "GET / HTTP/1.1" and two
                // CRLFs the last byte has index 17, so the end is 18.
                m_head_end = m_scanned + 1;
                m_state = HeadState::complete;
            } else if (++m_lines > m_limits.max_fields + 1) {
                m_state = HeadState::too_large;
            } else {
                m_line_start = true;
            }
        } else if (c == '\r') {
            m_after_cr = true;
        } else if (c == '\n' || c == '\0') {
            m_state = HeadState::malformed;
        } else if (m_line_start) {
            // A field line may not begin with white space: that is the obsolete folding of the line before, or
            // white space before the first field, which servers read differently.
            if (m_started && (c == ' ' || c == '\t'))
                m_state = HeadState::malformed;
            if (!m_started)
                m_head_start = m_scanned;
            m_started = true;
            m_line_start = false;
        }
        // Checked after the byte is handled, so a head that completes exactly at max_bytes is
        // accepted. Skipped empty lines count towards the limit too.
        if (m_state == HeadState::incomplete && m_scanned + 1 >= m_limits.max_bytes)
            m_state = m_started && m_lines == 0 ? HeadState::target_too_long : HeadState::too_large;
    }
    return m_state;
}

namespace {

// Without HTTP's optional whitespace around it: blanks and tabs only.
std::string_view without_optional_whitespace(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

bool has_unambiguous_framing(const std::vector<std::pair<std::string_view, std::string_view>>& fields, unsigned version)
{
    std::size_t encodings = 0;
    std::size_t lengths = 0;
    std::string_view encoding;
    std::string_view length;
    // Keeping just the last value is enough, because a repeated field is refused by its count.
    for (const auto& [name, value] : fields) {
        if (equals_ignoring_case(name, "Transfer-Encoding")) {
            ++encodings;
            encoding = without_optional_whitespace(value);
        } else if (equals_ignoring_case(name, "Content-Length")) {
            ++lengths;
            length = without_optional_whitespace(value);
        }
    }
    if (encodings > 0)
        return encodings == 1 && lengths == 0 && version == 11 && equals_ignoring_case(encoding, "chunked");
    // An empty value needs its own test, since all_of is true for no characters. A list such as
    // "5, 5" fails on its comma.
    if (lengths > 0) {
        return lengths == 1 && !length.empty()
            && std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return true;
}

} // namespace kelvo::service::http
