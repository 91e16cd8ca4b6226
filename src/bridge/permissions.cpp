/*
 * Separates shell operations from commands by name prefix and checks them against the permission
 * list, which grants nothing when empty.
 */
#include "bridge/permissions.hpp"

#include <algorithm>

namespace kelvo::bridge {

bool is_plugin_operation(std::string_view name) { return name.starts_with("plugin:"); }

bool is_permitted(const std::vector<std::string>& permissions, std::string_view operation)
{
    return std::find(permissions.begin(), permissions.end(), operation) != permissions.end();
}

std::string not_allowed_text(std::string_view operation)
{
    return "Command " + std::string(operation) + " not allowed by ACL";
}

} // namespace kelvo::bridge
