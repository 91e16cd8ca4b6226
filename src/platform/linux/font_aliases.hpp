#pragma once

// Font families the page names that this system lacks. WebKit takes a family only when fontconfig's best match
// carries that name or is strongly aliased to it; for a missing family every text run asks fontconfig twice (the
// family, then the next one listed), which made the first layout of the page several times slower. A strong alias
// to the desktop's sans-serif makes the first answer the one used.

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::platform {

// The fontconfig configuration that reads `base_config` (the one in force) and aliases each of `families` strongly
// to `target`.
std::string font_alias_config(
    std::string_view base_config, const std::vector<std::string>& families, std::string_view target);

// Where some of `families` are not installed, writes the configuration that aliases them to the desktop's sans-serif
// into `folder` and points FONTCONFIG_FILE at it, for the web processes started from now on. Nothing changes when
// every family is installed or fontconfig cannot say; a failure to write leaves the fonts as they were.
void alias_missing_fonts(const std::vector<std::string>& families, const std::string& folder);

} // namespace kelvo::platform
