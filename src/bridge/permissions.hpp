#pragma once

// Which of the shell's own operations ("plugin:…") the page may call: only those in the window's permission set.

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::bridge {

bool is_plugin_operation(std::string_view name);
// Exact, case-sensitive match against the permission set.
bool is_permitted(const std::vector<std::string>& permissions, std::string_view operation);
// The text a call outside the permission set is refused with.
std::string not_allowed_text(std::string_view operation);

} // namespace kelvo::bridge
