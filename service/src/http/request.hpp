#pragma once

// What a route reads of a request, in the service's own terms: the server layer fills it from its HTTP library's
// request, so no route depends on that library. It refers to the server's own storage of the request, so it is valid
// while the request is being answered and is never kept past that.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::service::http {

// One part of a multipart/form-data body: a file, or a text field (which has no file name).
struct FormPart {
    std::string_view name;
    std::string_view filename;
    std::string_view content_type;
    std::string_view content;
};

struct Request {
    std::string_view method; // "HEAD" for a HEAD request, which the GET routes answer
    std::string_view path; // without the query
    std::vector<std::string_view> captures; // what the route pattern's groups matched in the path, in order
    std::vector<std::pair<std::string_view, std::string_view>> headers; // as sent, repeats included
    std::string_view body; // empty for a multipart/form-data body, which `form` holds instead
    std::string_view remote_address;
    bool is_multipart_form {};
    std::vector<FormPart> form;

    // The first value of the header named `name` (compared ignoring ASCII letter case); empty when there is none.
    std::string_view header(std::string_view name) const;

    // The first form part named `name`; null when there is none.
    const FormPart* form_part(std::string_view name) const;
    std::size_t form_part_count(std::string_view name) const;
};

// Whether two names are equal ignoring ASCII letter case, as HTTP compares header names and most tokens.
bool equals_ignoring_case(std::string_view a, std::string_view b);

} // namespace kelvo::service::http
