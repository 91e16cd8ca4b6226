#pragma once

// The native open and save dialogs, as the shell offers them.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot; matched in any letter case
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

// The paths the person chose, in order; nullopt when the dialog was cancelled.
using DialogChoice = std::optional<std::vector<std::string>>;
using DialogDone = std::function<void(DialogChoice choice)>;

} // namespace kelvo::platform
