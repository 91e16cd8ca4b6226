/*
 * Answers a request for one of the page's own files by finding its row, unpacking it and naming
 * its type.
 */
#include "assets/app_pages.hpp"

namespace kelvo::assets {

Result<platform::PageResponse> answer_app_request(
    std::string_view request_path, std::span<const AssetRow> rows, std::string_view policy)
{
    const AssetRow* row = find_asset(rows, request_path);
    if (!row)
        return make_error("the page is missing");
    platform::PageResponse response {
        .body = KELVO_TRY(decompress(*row)),
        .content_type = std::string(content_type_for(row->path)),
        .headers = {},
    };
    // Tests the row's path, not the request's, since `find_asset` also gives the page for "/" and
    // for unknown paths.
    if (row->path == page_path)
        response.headers.emplace_back("Content-Security-Policy", std::string(policy));
    return response;
}

} // namespace kelvo::assets
