/*
 * Puts handlers for four drag signals on a widget and turns a file drop from another program into
 * local paths. Motion accepts the drag as a copy, drop asks for the URI list, and the data handler
 * converts the reply and calls the callback. The handlers are given one shared DropTarget, whose
 * flag links a drop to the data it asked for. Drags that offer no URI list, or that began in this
 * program, pass through.
 */
#include "platform/linux/file_drop.hpp"

#include "platform/linux/gobject_ptr.hpp"

#include <utility>

namespace kelvo::platform {

namespace {

struct DropTarget {
    std::function<void(std::vector<std::string>)> dropped;
    // The drop's data was asked for; the next data that arrives is the drop's.
    bool awaiting_data { false };
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag from another program that offers a list of URIs.
bool offers_files(GdkDragContext* context)
{
    if (gtk_drag_get_source_widget(context) != nullptr)
        return false;
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list())
            return true;
    }
    return false;
}

// Answering TRUE ends the signal before the view's own handler runs.
gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer)
{
    if (!offers_files(context))
        return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data)
{
    if (!offers_files(context))
        return FALSE;
    static_cast<DropTarget*>(data)->awaiting_data = true;
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer)
{
    // This signal has no return value to end it, so the emission is stopped by name.
    if (offers_files(context))
        g_signal_stop_emission_by_name(widget, "drag-leave");
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
    gpointer data)
{
    auto* target = static_cast<DropTarget*>(data);
    // Data the view requested for itself arrives through the same signal; without the flag it
    // would be taken for a drop.
    if (!target->awaiting_data)
        return;
    target->awaiting_data = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (char** uris = gtk_selection_data_get_uris(selection)) {
        for (char** uri = uris; *uri; ++uri) {
            GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
            if (path)
                paths.emplace_back(path.get());
        }
        g_strfreev(uris);
    }
    // Ends the drag with the source before the callback runs. FALSE tells the source not to delete
    // its files; success is reported only if at least one URI gave a local path.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (!paths.empty())
        target->dropped(std::move(paths));
}

} // namespace

void accept_file_drops(GtkWidget* widget, std::function<void(std::vector<std::string> paths)> dropped)
{
    auto* target = new DropTarget { std::move(dropped) };
    // The target goes with the first handler's connection, when the widget is finalised.
    g_signal_connect_data(
        widget, "drag-motion", G_CALLBACK(on_motion), target,
        [](gpointer data, GClosure*) { delete static_cast<DropTarget*>(data); }, GConnectFlags {});
    // These connections only borrow `target`; a destroy notify on them too would delete it again.
    g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), target);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), target);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), target);
}

} // namespace kelvo::platform
