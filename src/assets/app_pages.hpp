#pragma once

// Requests on the page's own origin, answered from the embedded table: the file with its type, and the page itself
// with its Content-Security-Policy.

#include "assets/asset_table.hpp"
#include "base/result.hpp"
#include "platform/shell.hpp"

#include <span>
#include <string_view>

namespace kelvo::assets {

Result<platform::PageResponse> answer_app_request(
    std::string_view request_path, std::span<const AssetRow> rows, std::string_view policy);

} // namespace kelvo::assets
