#include "platform/file_manager.hpp"

#include "base/system_error.hpp"
#include "platform/files.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/web_process_environment.hpp"

#include <cerrno>
#include <gio/gio.h>
#include <memory>

// The desktop's file manager takes org.freedesktop.FileManager1.ShowItems on the session bus. The request is sent
// from the default main context: its reply, or the lack of one, is handled there, whichever thread asked. When no
// file manager takes it, the folder is opened with xdg-open instead.

namespace kelvo::platform {

namespace {

constexpr const char* file_manager_name = "org.freedesktop.FileManager1";
constexpr const char* file_manager_path = "/org/freedesktop/FileManager1";
constexpr const char* file_manager_interface = "org.freedesktop.FileManager1";
// Long enough for a file manager that D-Bus starts on demand, short enough that a hung one soon gives way to the
// folder.
constexpr int show_items_timeout_ms = 5000;

struct ShowRequest {
    GObjectPtr<GDBusConnection> bus;
    std::string uri;
    std::string folder;
};

// GLib reports a failed start as a spawn error code; the answer is the system's text for the matching errno.
int errno_of_spawn_error(const GError* error)
{
    if (error->domain != G_SPAWN_ERROR)
        return EIO;
    switch (error->code) {
    case G_SPAWN_ERROR_FORK:
    case G_SPAWN_ERROR_NOMEM:
        return ENOMEM;
    case G_SPAWN_ERROR_ACCES:
        return EACCES;
    case G_SPAWN_ERROR_PERM:
        return EPERM;
    case G_SPAWN_ERROR_TOO_BIG:
        return E2BIG;
    case G_SPAWN_ERROR_NOEXEC:
        return ENOEXEC;
    case G_SPAWN_ERROR_NAMETOOLONG:
        return ENAMETOOLONG;
    case G_SPAWN_ERROR_NOENT:
        return ENOENT;
    case G_SPAWN_ERROR_NOTDIR:
        return ENOTDIR;
    case G_SPAWN_ERROR_LOOP:
        return ELOOP;
    case G_SPAWN_ERROR_TXTBUSY:
        return ETXTBSY;
    case G_SPAWN_ERROR_NFILE:
        return ENFILE;
    case G_SPAWN_ERROR_MFILE:
        return EMFILE;
    case G_SPAWN_ERROR_INVAL:
        return EINVAL;
    case G_SPAWN_ERROR_ISDIR:
        return EISDIR;
    case G_SPAWN_ERROR_LIBBAD:
        return ELIBBAD;
    default:
        return EIO;
    }
}

// Starts `xdg-open <folder>` from the program search path, in the environment the player was started with: an
// argument vector, no shell. Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts it through an intermediate child, so
// nobody waits for it and no zombie stays.
Result<void> open_folder(const std::string& folder)
{
    const char* argv[] = { "xdg-open", folder.c_str(), nullptr };
    const auto environment = environment_for_other_programs();
    GErrorPtr error;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), environment.get(), G_SPAWN_SEARCH_PATH, nullptr, nullptr,
            nullptr, error.out()))
        return system_error(errno_of_spawn_error(error.get()));
    return {};
}

void on_show_items_reply(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
    GErrorPtr error;
    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out())) {
        g_variant_unref(reply);
        return;
    }
    // No file manager on the bus, one that refused, or one that did not answer in time. The command has long
    // answered, so a failure to open the folder stays here.
    (void)open_folder(request->folder);
}

gboolean send_show_items(gpointer data)
{
    auto* request = static_cast<ShowRequest*>(data);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
    g_variant_builder_add(&uris, "s", request->uri.c_str());
    // The request travels on to the reply handler, which owns it from here.
    g_dbus_connection_call(request->bus.get(), file_manager_name, file_manager_path, file_manager_interface,
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, show_items_timeout_ms, nullptr,
        on_show_items_reply, request);
    return G_SOURCE_REMOVE;
}

} // namespace

Result<void> show_in_file_manager(const std::string& path)
{
    if (path.empty())
        return system_error(ENOENT);
    if (path.find('\0') != std::string::npos)
        return system_error(EINVAL);

    // Relative to the working folder if need be; links stay as they are, the file manager shows the name it is given.
    GCharPtr absolute(g_canonicalize_filename(path.c_str(), nullptr));
    GCharPtr folder(g_path_get_dirname(absolute.get()));
    GCharPtr uri(g_filename_to_uri(absolute.get(), nullptr, nullptr));
    if (!uri)
        return system_error(EINVAL);

    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus)
        return open_folder(folder.get());

    auto* request = new ShowRequest { std::move(bus), uri.get(), folder.get() };
    // Sent from here when this thread may use the default main context (no loop runs it elsewhere), else queued to
    // the thread whose loop runs it. Either way the call is made with the default main context as the calling thread's
    // context, so the reply, and the fallback, are handled there.
    g_main_context_invoke(nullptr, send_show_items, request);
    return {};
}

} // namespace kelvo::platform
