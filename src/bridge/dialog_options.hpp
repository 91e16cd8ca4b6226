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

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot
};

struct OpenDialogOptions {
    bool directory { false };
    bool multiple { false };
    std::vector<FileFilter> filters;
};

struct SaveDialogOptions {
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
};

// `args` is the call's argument object, whose key `options` holds the options. Unknown option keys are ignored.
Result<OpenDialogOptions> decode_open_dialog_options(const Json& args);
Result<SaveDialogOptions> decode_save_dialog_options(const Json& args);

// A glob that matches the extension in any letter case: "mp3" gives "*.[mM][pP]3".
std::string case_insensitive_glob(std::string_view extension);

// Null when nothing was chosen; an array when several could be; else the one path.
Json open_dialog_answer(const OpenDialogOptions& options, const std::vector<std::string>& chosen);

// The dialogs as the shell shows them: filters match their extensions in any letter case.
platform::OpenDialogOptions shell_options(const OpenDialogOptions& options);
platform::SaveDialogOptions shell_options(const SaveDialogOptions& options);

} // namespace kelvo::bridge
