#pragma once

#include <string_view>

namespace kelvo::assets {

// The Content-Type the asset server gives a local file, by its extension in any letter case.
std::string_view media_type_for(std::string_view path);

} // namespace kelvo::assets
