#pragma once

// Small rules about the texts people type and the times the service shows, shared by the routes and the
// operator's commands.

#include "store/store.hpp"

#include <cstddef>
#include <cstdint>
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

// Every text the service keeps is valid UTF-8.
bool is_valid_text(std::string_view text);

// Characters no listener may be shown as they are: control characters (C0 with NUL, DEL, C1), and the invisible marks
// that reorder the text around them (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), with which a name
// can pass for another.
bool is_control_character(std::uint32_t c);
bool is_reordering_mark(std::uint32_t c);

// A name shown to every listener (an author's, a collection's): valid UTF-8 without any of those characters.
bool is_displayable_name(std::string_view text);
inline constexpr std::string_view name_characters_rule_text
    = "Название содержит недопустимые символы: управляющие или меняющие направление текста";

// The text with each control character replaced by `control_stand_in` and the reordering marks left out; text that
// is not UTF-8 loses its stray bytes.
std::string without_hidden_characters(std::string_view text, std::string_view control_stand_in);
// Text for a label (a track's title or artist): control characters become blanks, reordering marks go, blanks at
// either end go.
std::string label_text(std::string_view text);

// Nothing but white space (Unicode White_Space), or nothing at all.
bool is_blank(std::string_view text);

// Without blanks (spaces, tabs, line breaks) at either end.
std::string_view trimmed_view(std::string_view text);
std::string trimmed(std::string_view text);

// ISO 8601 in UTC, e.g. "2026-01-31T12:00:00Z": what a browser's Date reads.
std::string iso_time(Time time);

} // namespace kelvo::service::http
