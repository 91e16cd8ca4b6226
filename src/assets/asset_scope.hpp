#pragma once

// The asset server's only admission rule: a file is served when the canonical path of the opened file lies
// under one of the scope folders, themselves made canonical.

#include "base/result.hpp"
#include "platform/files.hpp"

#include <string>
#include <vector>

namespace kelvo::assets {

// Opens a path taken from `asset_path_from_request` (links followed) and admits it only when it is a
// regular file whose canonical path lies under one canonical scope root. A root that does not exist, or is
// not absolute, admits nothing. Refusals carry `not_found_text` (kind not_found) when the path names no file that
// can be opened inside a scope folder and `forbidden_text` (kind permission) otherwise, so a request outside the
// scope learns nothing about which files exist there.
Result<platform::OpenedFile> open_scoped_asset(
    const std::string& decoded_path, const std::vector<std::string>& scope_roots);

} // namespace kelvo::assets
