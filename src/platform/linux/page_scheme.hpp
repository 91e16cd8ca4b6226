#pragma once

// The page's own URI scheme: registered as secure and CORS-enabled (never as local, or module scripts and blob:
// media break), every request answered by the application's hook.

#include "platform/shell.hpp"

#include <string>
#include <webkit2/webkit2.h>

namespace kelvo::platform {

using PageAnswer = std::function<Result<PageResponse>(std::string_view path)>;

// `answer` must outlive the context.
void register_page_scheme(WebKitWebContext* context, const std::string& scheme, const PageAnswer& answer);

} // namespace kelvo::platform
