#pragma once

// The page's files, compressed into the program at build time, and how requests on the app origin find them.

#include "base/result.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kelvo::assets {

struct AssetRow {
    std::string_view path; // request path, begins with "/", case-sensitive
    std::span<const unsigned char> compressed; // Brotli
    std::size_t size; // bytes once decompressed
};

inline constexpr std::string_view page_path = "/index.html";

// The row that answers a request path: the path itself, then with ".html", then with "/index.html", then the page.
// Null only when the table has no page at all.
const AssetRow* find_asset(std::span<const AssetRow> rows, std::string_view request_path);

// The Content-Type for a row's path, chosen by its extension.
std::string_view content_type_for(std::string_view path);

Result<std::string> decompress(const AssetRow& row);

} // namespace kelvo::assets
