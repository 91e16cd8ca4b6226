#pragma once

// The operator's subcommands (kelvo-service admin …): each opens the data folder itself, so it works while
// the server runs, and prints what it did.

#include <span>
#include <string_view>

namespace kelvo::service::admin {

// `args` follows the word "admin". Answers the process's exit status.
int run(std::span<const std::string_view> args);

} // namespace kelvo::service::admin
