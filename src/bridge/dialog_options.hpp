#pragma once

// The options of the two native dialogs the page may open, and the shape of their answers.

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/dialogs.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kelvo::bridge {

inline constexpr std::string_view open_dialog_operation = "plugin:dialog|open";
inline constexpr std::string_view save_dialog_operation = "plugin:dialog|save";

// The options decode straight into what the shell shows.
using platform::FileFilter;
using platform::OpenDialogOptions;
using platform::SaveDialogOptions;

// `args` is the call's argument object, whose key `options` holds the options. Unknown option keys are ignored.
Result<OpenDialogOptions> decode_open_dialog_options(const Json& args);
Result<SaveDialogOptions> decode_save_dialog_options(const Json& args);

// Null when nothing was chosen; an array when several could be; else the one path.
Json open_dialog_answer(const OpenDialogOptions& options, const std::vector<std::string>& chosen);

} // namespace kelvo::bridge
