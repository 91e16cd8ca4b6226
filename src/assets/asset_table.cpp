/*
 * Finds files in the embedded table and unpacks them. `find_asset` tries a series of exact
 * lookups, each a binary search, so the rows must be sorted by path in byte order; in an unsorted
 * table existing files could be missed. `decompress` relies on the unpacked size stored in the
 * row.
 */
#include "assets/asset_table.hpp"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <string>

namespace kelvo::assets {

namespace {

const AssetRow* find_exact(std::span<const AssetRow> rows, std::string_view path)
{
    auto it = std::lower_bound(
        rows.begin(), rows.end(), path, [](const AssetRow& row, std::string_view key) { return row.path < key; });
    if (it == rows.end() || it->path != path)
        return nullptr;
    return &*it;
}

} // namespace

const AssetRow* find_asset(std::span<const AssetRow> rows, std::string_view request_path)
{
    if (request_path.empty() || request_path == "/")
        return find_exact(rows, page_path);

    // "/help" is tried as "/help", "/help.html" and "/help/index.html", and the first match wins.
    std::string path { request_path };
    if (auto* row = find_exact(rows, path))
        return row;
    if (auto* row = find_exact(rows, path + ".html"))
        return row;
    if (auto* row = find_exact(rows, path + "/index.html"))
        return row;
    // An unknown path gets the page itself; the result is null only when the page has no row.
    return find_exact(rows, page_path);
}

std::string_view content_type_for(std::string_view path)
{
    struct Type {
        std::string_view extension;
        std::string_view mime;
    };
    static constexpr std::array types {
        Type { ".html", "text/html; charset=utf-8" },
        Type { ".js", "text/javascript; charset=utf-8" },
        Type { ".css", "text/css; charset=utf-8" },
        Type { ".json", "application/json" },
    };
    for (const auto& type : types) {
        if (path.ends_with(type.extension))
            return type.mime;
    }
    return "application/octet-stream";
}

Result<std::string> decompress(const AssetRow& row)
{
    std::string out(row.size, '\0');
    // Goes in as the room in `out` and comes back as the bytes written, so a result shorter than
    // the row states is also refused.
    size_t decoded = out.size();
    auto status = BrotliDecoderDecompress(
        row.compressed.size(), row.compressed.data(), &decoded, reinterpret_cast<uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != row.size)
        return make_error("damaged embedded asset " + std::string(row.path));
    return out;
}

} // namespace kelvo::assets
