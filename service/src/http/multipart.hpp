#pragma once

// multipart/form-data bodies (RFC 7578 over RFC 2046's multipart syntax), as browsers send a form with a file.
// Pure: the parts are views into the body, which must outlive them; nothing is copied or decoded.
//
// Strict where a lenient reading would let two readers disagree or a small body cost much: the boundary is 1 to 70
// of the characters RFC 2046 allows, every line ends in CRLF, each part has a Content-Disposition "form-data" with
// a name, its head is short, the parts are few, and the body ends with the closing delimiter. A preamble and an
// epilogue are ignored, as RFC 2046 says.

#include "base/result.hpp"
#include "http/request.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace kelvo::service::http {

struct FormLimits {
    std::size_t max_parts { 16 };
    std::size_t max_part_head_bytes { 4096 }; // one part's header lines and the blank line after them
    std::size_t max_part_fields { 8 };
};

// Whether a Content-Type value names multipart/form-data (the media type compared ignoring case).
bool is_multipart_form(std::string_view content_type);

// The parts of `body`, in their order, with the boundary that `content_type` names; an error text (for the log)
// when the type names no usable boundary or the body is not a well-formed form within the limits.
Result<std::vector<FormPart>> parse_multipart_form(
    std::string_view content_type, std::string_view body, const FormLimits& limits = {});

} // namespace kelvo::service::http
