#pragma once

// The desktop shell: one window holding the web view, the page served on its own URI scheme, the message channel
// the page's bridge script posts to, and the native dialogs. It knows nothing of the product: the application
// hands it a plain configuration and the hooks that decide.

#include "base/result.hpp"
#include "platform/dialogs.hpp"
#include "platform/main_thread.hpp"
#include "platform/media_player.hpp"
#include "platform/window.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::platform {

struct WindowConfig {
    std::string title;
    int width { 0 };
    int height { 0 };
    int min_width { 0 };
    int min_height { 0 };
    bool centred { false };
    bool decorations { true };
    bool resizable { true };
};

struct ShellConfig {
    // The application's id on the desktop session: one running instance per id. A later start with the same id hands
    // its file arguments to the running one, which raises its window, and ends with status 0.
    std::string application_id;
    // The program's arguments that name files (paths or file URIs), in order; options are not among them.
    std::vector<std::string> file_arguments;
    // The program's name for the desktop (its window class, which desktop files name as StartupWMClass) and the name
    // people read, also on the page's confirmation prompts.
    std::string program_name;
    std::string application_name;
    // The window's icon: its name in the icon theme, and as a file (empty for the theme's only).
    std::string icon_name;
    std::string icon_file;
    // The web view's storage (local storage, the object database) and its cache live below these folders.
    std::string data_directory;
    std::string cache_directory;
    // The page's own URI scheme, secure and CORS-enabled, and where the view opens (and opens again after its web
    // process ended).
    std::string page_scheme;
    std::string start_url;
    // Runs in the top frame before any page script; posts to the message channel `message_channel`.
    std::string bridge_script;
    std::string message_channel;
    // Font families the page names; where the system lacks one, the desktop's sans-serif stands for it.
    std::vector<std::string> page_fonts;
    WindowConfig window;
};

struct PageResponse {
    std::string body;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers; // besides Content-Type
};

using Reply = std::function<void(Result<std::string>)>;

// How files reached the program: named on its command line (its own, or a later start's), or dropped on the window.
enum class FilesFrom { CommandLine, Drop };

class Shell;

struct ShellHooks {
    // Answers a request on the page's scheme, by its path; the error text fails the load.
    std::function<Result<PageResponse>(std::string_view path)> answer_page;
    // Whether a URL is the page's own. Navigations and frames elsewhere are refused.
    std::function<bool(std::string_view url)> is_own_page;
    // A message from the page's bridge script, on the main thread: the address the view shows, and the message
    // (nullopt when it is no text). `reply` runs exactly once, on the main thread: the text the script's promise
    // resolves with, or its error.
    std::function<void(std::string_view page_url, const std::optional<std::string>& message, Reply reply)> on_message;
    // Runs once, after the window exists and before the event loop starts.
    std::function<void(Shell& shell)> setup;
    // Local files (absolute paths) given to the program, on the main thread, after `setup`.
    std::function<void(std::vector<std::string> paths, FilesFrom from)> open_files;
};

// The running shell, for the hooks; lives until run_shell returns.
class Shell {
public:
    virtual ~Shell() = default;
    virtual Window& window() = 0;
    virtual MainThread main_thread() const = 0;
    // Runs `script` in the page, unless the view has left the page's own address. Main thread only.
    virtual void run_script(std::string_view script) = 0;
    // The native dialogs, modal to the window. Main thread only; `done` runs on the main thread.
    virtual void open_dialog(const OpenDialogOptions& options, DialogDone done) = 0;
    virtual void save_dialog(const SaveDialogOptions& options, DialogDone done) = 0;
    // Brings the window to the front, restored from minimised.
    virtual void present() = 0;
    // Publishes a media player on the session bus, for as long as the answer lives; nothing without a session bus.
    virtual std::unique_ptr<MediaPlayer> publish_media_player(
        const MediaPlayerIdentity& identity, MediaPlayerHooks hooks)
        = 0;
};

// Builds the window and runs the event loop until the window closes; answers the exit status. When another instance
// of the application already runs, hands it the file arguments instead and answers 0 without opening a window.
// A failure is the shell's description of why it could not start.
Result<int> run_shell(const ShellConfig& config, const ShellHooks& hooks);

} // namespace kelvo::platform
