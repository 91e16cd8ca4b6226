#pragma once

// Defined by the build step that compresses dist/ into the program (generate_asset_table).

#include "assets/asset_table.hpp"

#include <span>
#include <string_view>

namespace kelvo::assets {

// Rows sorted by path.
std::span<const AssetRow> embedded_asset_rows();

// The host's own uncompressed copy of the built-in catalogue, byte for byte the text of "/music/manifest.json".
std::string_view embedded_catalogue_text();

// The script that defines the page's bridge global; injected before any page script runs.
std::string_view bridge_script_text();

// The CSP source expression ('sha256-…') of the bridge script, added to the page's policy.
std::string_view bridge_script_hash();

// Hashes of inline scripts in the page; the build refuses a page that has any, so this is empty.
std::span<const std::string_view> page_inline_script_hashes();

} // namespace kelvo::assets
