/*
 * Looks up headers and form parts by scanning the request's lists from the front, so the first of
 * several equal names wins.
 */
#include "http/request.hpp"

#include <algorithm>

namespace kelvo::service::http {

namespace {

// Spelled out for ASCII because std::tolower depends on the locale and is undefined for negative
// char values.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    // Given both ends, std::equal also compares lengths, so "Host" and "Hosts" differ without a
    // read past the shorter.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view Request::header(std::string_view name) const
{
    const auto found = std::find_if(
        headers.begin(), headers.end(), [&](const auto& header) { return equals_ignoring_case(header.first, name); });
    return found == headers.end() ? std::string_view() : found->second;
}

const FormPart* Request::form_part(std::string_view name) const
{
    const auto found = std::find_if(form.begin(), form.end(), [&](const FormPart& part) { return part.name == name; });
    // Points into the form vector, so it lasts only while that vector is unchanged.
    return found == form.end() ? nullptr : &*found;
}

std::size_t Request::form_part_count(std::string_view name) const
{
    return static_cast<std::size_t>(
        std::count_if(form.begin(), form.end(), [&](const FormPart& part) { return part.name == name; }));
}

} // namespace kelvo::service::http
