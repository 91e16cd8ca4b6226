#pragma once

// Font families the page names that this system lacks. WebKit takes a family only when fontconfig's best match
// carries that name or binds it strongly; for a missing family every text run asked fontconfig twice (the family, then
// the next one listed), which made the first layout of the page several times slower. So the missing family stands
// for the desktop's sans-serif, and as that one strong name alone: the configuration in force gives a lookup about
// 130 family names, and WebKit's font manager tests each for a weak binding with a match of its own, about 3 ms for
// each size and weight of text the page first shows.

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::platform {

// The fontconfig configuration that reads `base_config` (the one in force) and then, after all its rules, replaces the
// family list of a lookup that starts with one of `families` by `target` alone, bound strongly.
std::string font_alias_config(
    std::string_view base_config, const std::vector<std::string>& families, std::string_view target);

// Where some of `families` are not installed, writes the configuration that aliases them to the desktop's sans-serif
// into `folder` and points FONTCONFIG_FILE at it, for the web processes started from now on. Nothing changes when
// every family is installed or fontconfig cannot say; a failure to write leaves the fonts as they were.
void alias_missing_fonts(const std::vector<std::string>& families, const std::string& folder);

} // namespace kelvo::platform
