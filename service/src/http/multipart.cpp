/*
 * Splits a multipart/form-data body into its parts in a single pass. parse_multipart_form takes
 * the boundary from the Content-Type, then goes from one boundary to the next: it bounds and reads
 * each part's head through read_part_head, and takes everything up to the next boundary as
 * content. Content-Type and Content-Disposition values share one strict parser, parameterised.
 * Nothing is copied: the parts are views into the body, which must outlive them. Any malformed
 * piece or passed limit fails the whole form, with no parts returned.
 */
#include "http/multipart.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

namespace kelvo::service::http {

namespace {

constexpr std::string_view crlf = "\r\n";
// The longest boundary RFC 2046 allows, not counting the two dashes before it.
constexpr std::size_t max_boundary_length = 70;

// Takes printable ASCII except the separators: letters, digits, '-' and '_' pass, while a space, a
// colon, a quote and any byte from 0x7f up do not.
bool is_token_char(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f)
        return false;
    return std::string_view(R"("(),/:;<=>?@[\]{})").find(c) == std::string_view::npos;
}

// Empty text is no token, so an unquoted parameter with nothing after its '=' is refused.
bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

// RFC 2046's bchars: a space may not end a boundary.
bool is_boundary(std::string_view text)
{
    if (text.empty() || text.size() > max_boundary_length || text.back() == ' ')
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
    });
}

std::string_view without_white_space(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

struct Parameter {
    std::string_view name;
    std::string_view value;
};

// A value of the form `type *(; name=value)`, as Content-Type and Content-Disposition are written. Values are
// tokens or quoted strings; quoted ones are taken as they stand up to the next quote, as browsers write them
// (they escape a quote in a file name as %22, never with a backslash). Repeated names and stray text fail.
struct Parameterised {
    std::string_view type;
    std::vector<Parameter> parameters;

    // Ignores case, and the parser uses it to spot repeats too, so "Name" after "name" counts as a
    // repetition.
    std::optional<std::string_view> parameter(std::string_view name) const
    {
        for (const auto& parameter : parameters) {
            if (equals_ignoring_case(parameter.name, name))
                return parameter.value;
        }
        return std::nullopt;
    }
};

std::optional<Parameterised> parameterised(std::string_view text)
{
    Parameterised result;
    auto semicolon = text.find(';');
    result.type = without_white_space(text.substr(0, semicolon));
    if (result.type.empty() || result.type.find_first_of(" \t") != std::string_view::npos)
        return std::nullopt;
    // Each round starts at the semicolon before a parameter. For `form-data; name="a"` the type is
    // form-data, the text becomes `name="a"`, the value is a, and nothing is left, so the loop
    // ends.
    while (semicolon != std::string_view::npos) {
        text.remove_prefix(semicolon + 1);
        // When only blanks are left, find_first_not_of gives npos; the clamp keeps remove_prefix
        // within the text. A trailing semicolon then fails for want of an '='.
        text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
        const auto equals = text.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        Parameter parameter { .name = text.substr(0, equals), .value = {} };
        // The '=' may have been found beyond a later semicolon, as in `; a; b=c`; the name is then
        // "a; b", which is no token.
        if (!is_token(parameter.name) || result.parameter(parameter.name))
            return std::nullopt;
        text.remove_prefix(equals + 1);
        std::size_t end = 0;
        if (text.starts_with('"')) {
            // Taken up to the closing quote before the next semicolon is looked for, so
            // `filename="a;b.png"` stays whole. An empty pair of quotes gives an empty value.
            const auto quote = text.find('"', 1);
            if (quote == std::string_view::npos)
                return std::nullopt;
            parameter.value = text.substr(1, quote - 1);
            end = quote + 1;
        } else {
            end = std::min(text.find_first_of("; \t"), text.size());
            parameter.value = text.substr(0, end);
            if (!is_token(parameter.value))
                return std::nullopt;
        }
        text.remove_prefix(end);
        semicolon = text.find(';');
        // Only blanks may stand between a value and the next semicolon: `name="a"b` and `name=a b`
        // both fail here.
        if (!without_white_space(text.substr(0, semicolon)).empty())
            return std::nullopt;
        result.parameters.push_back(parameter);
    }
    return result;
}

// A part's header lines, without the blank line that ends them.
Result<FormPart> read_part_head(std::string_view head, const FormLimits& limits)
{
    std::optional<Parameterised> disposition;
    std::optional<std::string_view> content_type;
    std::size_t fields = 0;
    while (!head.empty()) {
        // The last line comes without its CRLF, as the caller cuts the head before it; the clamps
        // here and below let that line run to the end.
        const auto end = std::min(head.find(crlf), head.size());
        const auto line = head.substr(0, end);
        head.remove_prefix(std::min(end + crlf.size(), head.size()));
        // Every line counts, also those whose names are not used below.
        if (++fields > limits.max_part_fields)
            return make_error("a form part has more than " + std::to_string(limits.max_part_fields) + " header lines");
        const auto colon = line.find(':');
        // The name must touch its colon. A continuation line, which starts with a blank, is
        // refused here as well.
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
            return make_error("a form part has a malformed header line");
        const auto name = line.substr(0, colon);
        const auto value = without_white_space(line.substr(colon + 1));
        // Other control characters are the route's to clean (a file name may hold any), but a line ends only at CRLF.
        if (value.find_first_of("\r\n") != std::string_view::npos)
            return make_error("a form part's header line is broken by a bare CR or LF");
        if (equals_ignoring_case(name, "Content-Disposition")) {
            if (disposition)
                return make_error("a form part has two Content-Disposition lines");
            disposition = parameterised(value);
            if (!disposition || !equals_ignoring_case(disposition->type, "form-data"))
                return make_error("a form part's Content-Disposition is not form-data");
        } else if (equals_ignoring_case(name, "Content-Type")) {
            if (content_type)
                return make_error("a form part has two Content-Type lines");
            content_type = value;
        }
    }
    if (!disposition)
        return make_error("a form part has no Content-Disposition");
    const auto name = disposition->parameter("name");
    // Only a missing name is refused; `name=""` passes with an empty name.
    if (!name)
        return make_error("a form part has no name");
    // An absent filename and an empty one look the same to the route. The content is filled in by
    // parse_multipart_form, once it has found where the part ends.
    return FormPart {
        .name = *name,
        .filename = disposition->parameter("filename").value_or(std::string_view()),
        .content_type = content_type.value_or(std::string_view()),
        .content = {},
    };
}

} // namespace

// Looks at the type alone: a value without a boundary is true here, yet parse_multipart_form
// refuses it.
bool is_multipart_form(std::string_view content_type)
{
    const auto type = without_white_space(content_type.substr(0, content_type.find(';')));
    return equals_ignoring_case(type, "multipart/form-data");
}

Result<std::vector<FormPart>> parse_multipart_form(
    std::string_view content_type, std::string_view body, const FormLimits& limits)
{
    const auto type = parameterised(content_type);
    if (!type || !equals_ignoring_case(type->type, "multipart/form-data"))
        return make_error("the body is not multipart/form-data");
    const auto boundary = type->parameter("boundary");
    if (!boundary || !is_boundary(*boundary))
        return make_error("the form names no valid boundary");

    // Every boundary but a first one at the very start follows a line break that belongs to it.
    const auto delimiter = std::string(crlf) + "--" + std::string(*boundary);
    // The searcher keeps iterators into `delimiter`, so that string must stay alive and unchanged
    // as long as searches run.
    const std::boyer_moore_horspool_searcher searcher(delimiter.begin(), delimiter.end());
    const auto find_delimiter = [&](std::size_t from) {
        // `from` may equal the body's size but not pass it. The position returned counts from the
        // start of the body, not from `from`.
        const auto found = std::search(body.begin() + static_cast<std::ptrdiff_t>(from), body.end(), searcher);
        return found == body.end() ? std::string_view::npos : static_cast<std::size_t>(found - body.begin());
    };

    std::size_t at = 0;
    const auto first_boundary = std::string_view(delimiter).substr(crlf.size());
    // At the very start the boundary has no line break before it. Otherwise the text before the
    // first full delimiter is a preamble, and is skipped.
    if (body.starts_with(first_boundary)) {
        at = first_boundary.size();
    } else {
        const auto found = find_delimiter(0);
        if (found == std::string_view::npos)
            return make_error("the form holds no boundary");
        at = found + delimiter.size();
    }

    std::vector<FormPart> parts;
    // At the top of each round `at` stands just past a boundary, and so never beyond the end of
    // the body.
    for (;;) {
        if (body.substr(at).starts_with("--"))
            return parts; // the closing delimiter: what follows is an epilogue
        // Blanks may pad a boundary line. Any other text fails, so content holding a line that
        // merely begins with the boundary is refused, not taken as content.
        at = std::min(body.find_first_not_of(" \t", at), body.size());
        if (!body.substr(at).starts_with(crlf))
            return make_error("a form boundary is followed by other text");
        at += crlf.size();
        // Tested after the closing delimiter, so a form with exactly the allowed number of parts
        // passes.
        if (parts.size() == limits.max_parts)
            return make_error("the form has more than " + std::to_string(limits.max_parts) + " parts");

        // A part without header lines has no name, so the head always ends in a line break and a blank line.
        const auto head_window = body.substr(at, limits.max_part_head_bytes);
        if (head_window.starts_with(crlf))
            return make_error("a form part has no Content-Disposition");
        // Searched within the window alone, so the limit on a head covers its closing blank line
        // too, and a missing one does not cost a scan of the whole body.
        const auto head_end = head_window.find("\r\n\r\n");
        if (head_end == std::string_view::npos) {
            // A full window means the limit cut the head off; a shorter one means the body ended
            // first.
            return make_error(head_window.size() == limits.max_part_head_bytes ? "a form part's head is too long"
                                                                               : "a form part has no complete head");
        }
        auto part = read_part_head(head_window.substr(0, head_end), limits);
        if (!part.ok())
            return std::move(part).take_error();
        // The 4 skips the "\r\n\r\n" that ends the head. Empty content is followed at once by the
        // delimiter's own line break, so it is found right here and the length is 0.
        const auto content_start = at + head_end + 4;
        const auto content_end = find_delimiter(content_start);
        if (content_end == std::string_view::npos)
            return make_error("the form ends without its closing boundary");
        // The line break before the boundary is part of the delimiter, not of the content:
        // "abc\r\n--X" gives "abc".
        part->content = body.substr(content_start, content_end - content_start);
        parts.push_back(*part);
        at = content_end + delimiter.size();
    }
}

} // namespace kelvo::service::http
