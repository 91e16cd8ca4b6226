#pragma once

// Small rules about the texts people type and the times the service shows, shared by the routes and the
// operator's commands.

#include "store/store.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::service::http {

// Logins: 3 to 32 Latin letters, digits, ".", "_" and "-".
bool is_valid_login(std::string_view login);
inline constexpr std::string_view login_rule_text
    = "Логин: от 3 до 32 символов — латинские буквы, цифры, «.», «_» и «-»";

// Author names, counted in characters.
inline constexpr std::size_t max_name_length = 64;

// Characters as people count them: UTF-8 continuation bytes do not start one.
std::size_t character_count(std::string_view text);

// Without blanks (spaces, tabs, line breaks) at either end.
std::string_view trimmed_view(std::string_view text);
std::string trimmed(std::string_view text);

// ISO 8601 in UTC, e.g. "2026-01-31T12:00:00Z": what a browser's Date reads.
std::string iso_time(Time time);

} // namespace kelvo::service::http
