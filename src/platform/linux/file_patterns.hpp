#pragma once

// File name patterns for GTK's file filters, whose globs match letter case exactly.

#include <string>
#include <string_view>

namespace kelvo::platform {

// A glob that matches the extension in any letter case: "mp3" gives "*.[mM][pP]3".
std::string case_insensitive_glob(std::string_view extension);

} // namespace kelvo::platform
