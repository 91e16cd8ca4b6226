#pragma once

// The manifest `admin publish-house` reads: a JSON array of objects, each naming a "file" in the music folder (a
// plain name, listed once) and its "title"; other members are ignored.

#include "base/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::service::admin {

struct HouseEntry {
    std::string file;
    std::string title;
};

// The entries of the manifest text, in order, or what is wrong with it; `name` names the manifest in the message.
Result<std::vector<HouseEntry>> parse_house_manifest(std::string_view text, std::string_view name);

} // namespace kelvo::service::admin
