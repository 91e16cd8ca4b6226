#pragma once

// The operator's subcommands (kelvo-service admin …): each opens the data folder itself, so it works while
// the server runs, and prints what it did.

#include <istream>
#include <ostream>
#include <span>
#include <string_view>

namespace kelvo::service::admin {

// `args` follows the word "admin". `in` gives the password to --password-stdin; what was done goes to `out`,
// problems to `err`. Answers the exit status: 0 done, 1 refused or failed, 2 a command line it cannot read.
int run(std::span<const std::string_view> args, std::istream& in, std::ostream& out, std::ostream& err);

} // namespace kelvo::service::admin
