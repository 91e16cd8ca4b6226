// Fuzzes the music service's multipart/form-data reader. The input is a Content-Type value, a newline, and the body.
// Every invariant breach ends in __builtin_trap so the fuzzer keeps the input.

#include "http/multipart.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace kelvo::service::http;

// Unlike assert, this check stays in builds that define NDEBUG.
static void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// An empty view passes wherever it points, since a field the form left out need not point into the
// body. A view that holds bytes must begin and end within `whole`.
static bool lies_inside(std::string_view part, std::string_view whole)
{
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

static bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

static constexpr std::string_view round_trip_boundary = "RoundTrip7MA4";

// The parts written again as a browser would, with a boundary of our own.
static std::string written_again(const std::vector<FormPart>& parts)
{
    // The name and filename go between quotes without escaping, so the caller first rules out
    // parts that hold a quote. With no parts, the result is the closing boundary line alone.
    const auto dash = "--" + std::string(round_trip_boundary);
    std::string body;
    for (const auto& part : parts) {
        body += dash + "\r\nContent-Disposition: form-data; name=\"" + std::string(part.name) + "\"";
        // An absent filename and an empty one look the same in FormPart, so both are left out
        // here; the content type below is treated likewise.
        if (!part.filename.empty())
            body += "; filename=\"" + std::string(part.filename) + "\"";
        body += "\r\n";
        if (!part.content_type.empty())
            body += "Content-Type: " + std::string(part.content_type) + "\r\n";
        body += "\r\n" + std::string(part.content) + "\r\n";
    }
    return body + dash + "--\r\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    // Without a newline there is no Content-Type to pair with a body, so the input is passed over.
    if (newline == std::string_view::npos)
        return 0;
    const auto content_type = input.substr(0, newline);
    const auto body = input.substr(newline + 1);

    // Limits this low can be reached by a short input, so both sides of them get exercised.
    const FormLimits limits { .max_parts = 8, .max_part_head_bytes = 512, .max_part_fields = 4 };
    const auto parts = parse_multipart_form(content_type, body, limits);
    if (!parts.ok()) {
        require(!parts.error().empty());
        return 0;
    }
    require(is_multipart_form(content_type));
    require(parts->size() <= limits.max_parts);
    // Moves forward past contents that hold bytes; an empty content has no position to rely on.
    const char* previous_end = body.data();
    for (const auto& part : *parts) {
        for (const auto field : { part.name, part.filename, part.content_type, part.content })
            require(lies_inside(field, body));
        require(!has_line_break(part.name) && !has_line_break(part.filename) && !has_line_break(part.content_type));
        // Parts come in their order and never overlap.
        require(part.content.empty() || part.content.data() >= previous_end);
        if (!part.content.empty())
            previous_end = part.content.data() + part.content.size();
    }

    // Written again (when our boundary is free to use), the form reads as the same parts.
    const auto free_boundary = [&] {
        // A content holding "--RoundTrip7MA4" could end its part early, and a quote in a name
        // would close the quoted value early. Such forms cannot be compared after rewriting.
        for (const auto& part : *parts) {
            if (part.content.find("--" + std::string(round_trip_boundary)) != std::string_view::npos
                || part.name.find('"') != std::string_view::npos || part.filename.find('"') != std::string_view::npos)
                return false;
        }
        return true;
    }();
    if (!free_boundary)
        return 0;
    const auto again = written_again(*parts);
    // The head limit is 4096 here against 512 above, because the fixed wording of a rewritten head
    // may take more bytes than the input's did. The number of parts cannot grow, so that limit
    // stays 8.
    const auto reread = parse_multipart_form("multipart/form-data; boundary=" + std::string(round_trip_boundary), again,
        { .max_parts = 8, .max_part_head_bytes = 4096, .max_part_fields = 4 });
    // The sizes are compared first, so that the index below is valid in both lists.
    require(reread.ok() && reread->size() == parts->size());
    for (std::size_t i = 0; i < parts->size(); ++i) {
        require((*reread)[i].name == (*parts)[i].name);
        require((*reread)[i].filename == (*parts)[i].filename);
        require((*reread)[i].content_type == (*parts)[i].content_type);
        require((*reread)[i].content == (*parts)[i].content);
    }
    return 0;
}
