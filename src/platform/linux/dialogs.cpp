/*
 * Opens GTK's native file choosers and hands the result to a callback instead of returning it.
 * Both entry points build and configure a chooser, then pass it to show(), which returns while the
 * dialog is still on screen; on_response later gathers the paths, frees the dialog and its
 * PendingDialog, and calls the callback. Open dialogs also share a remembered starting folder,
 * which save dialogs neither read nor change. In test builds a queued answer reaches the callback
 * at once, before a chooser is made.
 */
#include "platform/linux/dialogs.hpp"

#include "platform/linux/file_patterns.hpp"
#include "platform/linux/gobject_ptr.hpp"

#include <string>
#include <vector>

#ifdef KELVO_TEST_AUTOMATION
#include "base/json.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#endif

namespace kelvo::platform {

namespace {

#ifdef KELVO_TEST_AUTOMATION
// Test builds stand in for the person at the dialog when KELVO_TEST_DIALOG_ANSWERS names a file of answers: one JSON
// value per line (a path, a list of paths or null), each taken once, in order. With no line left the real dialog
// shows. Release builds have no such door.
std::optional<DialogChoice> queued_test_answer()
{
    const char* queue = std::getenv("KELVO_TEST_DIALOG_ANSWERS");
    if (queue == nullptr)
        return std::nullopt;
    std::ifstream in(queue);
    std::string first;
    if (!in || !std::getline(in, first) || first.empty())
        return std::nullopt;
    std::stringstream rest;
    rest << in.rdbuf();
    in.close();
    // Writes back what follows the first line before that line is parsed, so a line that is not
    // valid JSON is used up too and the real dialog shows for it. With lines A, B and C, the call
    // takes A and leaves B and C.
    std::ofstream(queue, std::ios::trunc) << rest.str();
    auto answer = parse_json(first);
    if (!answer)
        return std::nullopt;
    if (answer->is_string())
        return DialogChoice(std::vector<std::string> { answer->get<std::string>() });
    // null, like a number or an object, becomes a default DialogChoice; in a list, entries that
    // are not strings are dropped.
    if (!answer->is_array())
        return DialogChoice();
    std::vector<std::string> paths;
    for (const auto& path : *answer) {
        if (path.is_string())
            paths.push_back(path.get<std::string>());
    }
    return DialogChoice(std::move(paths));
}
#endif

// Heap state of one shown dialog: made in show(), deleted in on_response. It holds the creator's
// reference to the dialog, which is released there too.
struct PendingDialog {
    GtkFileChooserNative* dialog;
    DialogDone done;
    // An open dialog: the folder it was left in is where the next one opens.
    bool remembers_folder;
};

// Where the last open dialog was accepted, for the process's life; empty before the first.
std::string& last_open_folder()
{
    static std::string folder;
    return folder;
}

// The folder an open dialog starts in: the last one accepted, else the user's music folder, else home.
std::string open_dialog_folder()
{
    // Checked at each use, since the folder may have been removed or unmounted after it was
    // remembered.
    if (!last_open_folder().empty() && g_file_test(last_open_folder().c_str(), G_FILE_TEST_IS_DIR))
        return last_open_folder();
    const char* music = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC);
    if (music && g_file_test(music, G_FILE_TEST_IS_DIR))
        return music;
    return g_get_home_dir();
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters)
{
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, case_insensitive_glob(extension).c_str());
        // The new filter has a floating reference, which the chooser takes over, so nothing is
        // unreferenced here.
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser)
{
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* item = files; item; item = item->next) {
        // A file with no local path gives null and is left out, so an accepted dialog can yield
        // fewer paths than were picked, even none.
        GCharPtr path(g_file_get_path(G_FILE(item->data)));
        if (path)
            paths.emplace_back(path.get());
    }
    // The list and the reference on each file belong to the caller, so both are released.
    g_slist_free_full(files, g_object_unref);
    return paths;
}

void on_response(GtkNativeDialog*, gint response, gpointer data)
{
    auto* pending = static_cast<PendingDialog*>(data);
    DialogChoice choice;
    if (response == GTK_RESPONSE_ACCEPT) {
        auto* chooser = GTK_FILE_CHOOSER(pending->dialog);
        choice = chosen_paths(chooser);
        if (pending->remembers_folder) {
            GCharPtr folder(gtk_file_chooser_get_current_folder(chooser));
            if (folder)
                last_open_folder() = folder.get();
        }
    }
    // The callback is moved out before its holder is deleted, and called last, when nothing here
    // is touched any more; it may therefore open another dialog. A response other than accept
    // passes on the choice as it was default-made.
    auto done = std::move(pending->done);
    g_object_unref(pending->dialog);
    delete pending;
    done(std::move(choice));
}

void show(GtkFileChooserNative* dialog, DialogDone done, bool remembers_folder)
{
    auto* pending = new PendingDialog { dialog, std::move(done), remembers_folder };
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace

void run_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, DialogDone done)
{
#ifdef KELVO_TEST_AUTOMATION
    if (auto answer = queued_test_answer()) {
        done(std::move(*answer));
        return;
    }
#endif
    auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, parent, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!options.directory)
        add_filters(chooser, options.filters);
    // Not the chooser's "Recent" page, which lists no folders.
    gtk_file_chooser_set_current_folder(chooser, open_dialog_folder().c_str());
    show(dialog, std::move(done), true);
}

void run_save_dialog(GtkWindow* parent, const SaveDialogOptions& options, DialogDone done)
{
#ifdef KELVO_TEST_AUTOMATION
    if (auto answer = queued_test_answer()) {
        done(std::move(*answer));
        return;
    }
#endif
    GtkFileChooserNative* dialog
        = gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, options.filters);
    if (options.default_path) {
        const std::string& proposed = *options.default_path;
        // An absolute proposal is split: "/sets/june.m3u" opens the folder "/sets" with the name
        // "june.m3u". Other text is offered whole as the name, and the chooser picks the folder.
        if (g_path_is_absolute(proposed.c_str())) {
            GCharPtr folder(g_path_get_dirname(proposed.c_str()));
            GCharPtr name(g_path_get_basename(proposed.c_str()));
            gtk_file_chooser_set_current_folder(chooser, folder.get());
            gtk_file_chooser_set_current_name(chooser, name.get());
        } else {
            gtk_file_chooser_set_current_name(chooser, proposed.c_str());
        }
    }
    show(dialog, std::move(done), false);
}

} // namespace kelvo::platform
