#pragma once

// The operator's subcommands (kelvo-service admin …): each opens the data folder itself, so it works while
// the server runs, and prints what it did.

#include <ostream>
#include <span>
#include <string_view>

namespace kelvo::service::admin {

// `args` follows the word "admin"; what was done goes to `out`, problems to `err`. Answers the exit status.
int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

} // namespace kelvo::service::admin
