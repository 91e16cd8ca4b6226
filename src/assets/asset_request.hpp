#pragma once

// Pure parts of the loopback asset server: taking a request path apart and the scope test on canonical paths.
// Nothing here touches the file system.
//
// An asset URL is http://127.0.0.1:<port>/<secret>/<path>, where <path> is the whole absolute file path
// encoded as one URI component (so '/' travels as %2F). The HTTP server decodes it exactly once (and itself refuses
// escaped NUL bytes and escaped dot segments); these rules see the decoded text.

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace kelvo::assets {

// The two refusal texts of the asset server. The server answers 404 for `not_found_text` and 403 for
// every other error; nobody shows these texts to a user.
inline constexpr std::string_view forbidden_text = "Forbidden";
inline constexpr std::string_view not_found_text = "Not found";

// Takes a request path as the HTTP server hands it over, already decoded once: "/" + secret + "/" + the file's
// absolute path. Checks the secret in constant time and never decodes again, so "%2e%2e" stays a plain name.
// The path must be absolute, without NUL bytes and without "." or ".." components; anything else is refused with
// `forbidden_text`.
Result<std::string> asset_path_from_request(std::string_view request_path, std::string_view secret);

// True when `path` is absolute, holds no NUL byte and no "." or ".." component.
// Empty components ("a//b", a trailing '/') are allowed; they name nothing new.
bool is_plain_absolute_path(std::string_view path);

// True only when `canonical_path` lies strictly below `canonical_root`, compared component by component:
// root "/a/music" admits "/a/music/x.mp3", but not "/a/music2/x.mp3" and not "/a/music" itself.
// Relative paths and paths with "." or ".." components are never below anything.
bool lies_under(std::string_view canonical_path, std::string_view canonical_root);

} // namespace kelvo::assets
