/*
 * Drives a GTK window through the Window interface and reports its changes back. Requests go to
 * GTK and the window manager, whose results arrive later as signals: size, state and scale changes
 * all end in the one geometry handler. A maximise or restore parks its callback in a list, which
 * either the state event or a timeout empties. Moves and resizes hand the pointer to the window
 * manager and then give the content widget a made-up button release. The GtkWindow must still
 * exist when the object is destroyed, since the destructor disconnects from it.
 */
#include "platform/linux/main_window.hpp"

#include <utility>
#include <vector>

namespace kelvo::platform {

namespace {

GdkWindowEdge gdk_edge(ResizeEdge edge)
{
    switch (edge) {
    case ResizeEdge::Top:
        return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::Bottom:
        return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::Left:
        return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::Right:
        return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::TopLeft:
        return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::TopRight:
        return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::BottomLeft:
        return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::BottomRight:
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
    // Reached only by a value outside the eight named edges.
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// How long a maximise or restore may take the window manager before the answer goes out anyway.
constexpr guint settle_timeout_ms = 600;

class GtkMainWindow final : public Window {
public:
    GtkMainWindow(GtkWindow* window, GtkWidget* content)
        : m_window(window)
        , m_content(content)
    {
        g_signal_connect(m_window, "size-allocate", G_CALLBACK(on_size_allocate), this);
        g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_state), this);
        // The swapped form passes this object as the first argument, which is why on_scale() takes
        // nothing else.
        g_signal_connect_swapped(m_window, "notify::scale-factor", G_CALLBACK(on_scale), this);
    }
    ~GtkMainWindow() override
    {
        // The signal handlers and the timers all carry a raw pointer to this object, so both must
        // be gone before its memory is.
        g_signal_handlers_disconnect_by_data(m_window, this);
        for (guint source : m_settle_timeouts)
            g_source_remove(source);
    }

    bool is_maximized() const override { return gtk_window_is_maximized(m_window); }

    void minimize() override { gtk_window_iconify(m_window); }

    void set_maximized(bool maximized, std::function<void()> settled) override
    {
        // No state event would follow a request for the state the window is already in, so the
        // callback runs at once, before this call returns.
        if (maximized == is_maximized()) {
            settled();
            return;
        }
        // The callback and its timer are queued before GTK is asked, so a state event finds them
        // however soon it comes. Several calls may wait together; the first event or timeout
        // answers them all.
        m_settled.push_back(std::move(settled));
        m_settle_timeouts.push_back(g_timeout_add(settle_timeout_ms, on_settle_timeout, this));
        if (maximized)
            gtk_window_maximize(m_window);
        else
            gtk_window_unmaximize(m_window);
    }

    WindowSize size() const override
    {
        // The allocation, not the GDK window's own size, which lags behind while the window manager resizes.
        return { gtk_widget_get_allocated_width(GTK_WIDGET(m_window)),
            gtk_widget_get_allocated_height(GTK_WIDGET(m_window)) };
    }

    void set_shape(std::span<const Rectangle> shape) override
    {
        // A window that is not yet realized has no GDK window, and the shape is then dropped, not
        // remembered.
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
        if (!gdk_window)
            return;
        // An empty span gives an empty region, which leaves no part of the window visible. That
        // differs from the null region in clear_shape(), which removes the shape altogether.
        cairo_region_t* region = cairo_region_create();
        for (const auto& part : shape) {
            cairo_rectangle_int_t rectangle { part.x, part.y, part.width, part.height };
            cairo_region_union_rectangle(region, &rectangle);
        }
        // GDK scales the shape by the window's integer scale itself.
        gdk_window_shape_combine_region(gdk_window, region, 0, 0);
        cairo_region_destroy(region);
    }

    void clear_shape() override
    {
        if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window)))
            gdk_window_shape_combine_region(gdk_window, nullptr, 0, 0);
    }

    void on_geometry_changed(std::function<void()> handler) override { m_geometry_changed = std::move(handler); }

    Result<void> begin_move() override
    {
        // The position is read before the drag starts, and the same point serves the drag and the
        // release that follows.
        auto [x, y] = pointer_position();
        gtk_window_begin_move_drag(m_window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
        release_primary_button(x, y);
        return {};
    }

    Result<void> begin_resize(ResizeEdge edge) override
    {
        auto [x, y] = pointer_position();
        gtk_window_begin_resize_drag(m_window, gdk_edge(edge), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
        release_primary_button(x, y);
        return {};
    }

    void request_close() override
    {
        // Closing waits for the main loop, so the caller's own handler returns first. The callback
        // gets the GtkWindow and does not touch this object.
        g_idle_add(
            [](gpointer window) {
                gtk_window_close(GTK_WINDOW(window));
                return G_SOURCE_REMOVE;
            },
            m_window);
    }

private:
    // The window manager's move and resize loops take the pointer and its button release with them, so the page
    // would go on believing the button is held and take the next press for none. It gets the release here instead.
    void release_primary_button(int root_x, int root_y) const
    {
        GdkWindow* target = gtk_widget_get_window(m_content);
        GdkDisplay* display = gtk_widget_get_display(m_content);
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!target || !pointer)
            return;
        int origin_x = 0;
        int origin_y = 0;
        gdk_window_get_origin(target, &origin_x, &origin_y);
        GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
        // gdk_event_free() drops a reference to the event's window, so the event needs one of its
        // own.
        release->button.window = GDK_WINDOW(g_object_ref(target));
        release->button.send_event = TRUE;
        release->button.time = GDK_CURRENT_TIME;
        // Root coordinates become widget window coordinates: a pointer at (500, 320) over a window
        // whose origin is (100, 50) gives (400, 270).
        release->button.x = root_x - origin_x;
        release->button.y = root_y - origin_y;
        release->button.x_root = root_x;
        release->button.y_root = root_y;
        // GDK's state describes the moment before the event, so a release still shows button 1 as
        // held.
        release->button.state = GDK_BUTTON1_MASK;
        release->button.button = GDK_BUTTON_PRIMARY;
        gdk_event_set_device(release, pointer);
        gtk_widget_event(m_content, release);
        gdk_event_free(release);
    }

    // The pointer in root coordinates; the origin when there is no pointer.
    std::pair<int, int> pointer_position() const
    {
        int x = 0;
        int y = 0;
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
        if (GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr) {
            if (GdkDevice* pointer = gdk_seat_get_pointer(seat))
                gdk_device_get_position(pointer, nullptr, &x, &y);
        }
        return { x, y };
    }

    void geometry_changed()
    {
        if (m_geometry_changed)
            m_geometry_changed();
    }

    static void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self)
    {
        auto* window = static_cast<GtkMainWindow*>(self);
        // GTK may allocate the same size again, and only a real change is passed on. The new size
        // is stored before the handler runs, so a nested allocation compares against it.
        if (allocation->width != window->m_width || allocation->height != window->m_height) {
            window->m_width = allocation->width;
            window->m_height = allocation->height;
            window->geometry_changed();
        }
    }

    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self)
    {
        auto* window = static_cast<GtkMainWindow*>(self);
        if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
            // Geometry is reported before the waiting callbacks run, so they find the handler
            // already told. This also runs when the user or the window manager changes the state,
            // with perhaps no callback waiting.
            window->geometry_changed();
            window->settle();
        }
        return FALSE;
    }

    static void on_scale(gpointer self) { static_cast<GtkMainWindow*>(self)->geometry_changed(); }

    static gboolean on_settle_timeout(gpointer self)
    {
        auto* window = static_cast<GtkMainWindow*>(self);
        // All timers share one interval, so the oldest fires first and the front entry is the one
        // running now. It is taken out because the return value removes it; settle() then cancels
        // the others. With calls at 0 and 200 ms and no state event, both are answered at 600 ms.
        if (!window->m_settle_timeouts.empty())
            window->m_settle_timeouts.erase(window->m_settle_timeouts.begin());
        window->settle();
        return G_SOURCE_REMOVE;
    }

    void settle()
    {
        for (guint source : m_settle_timeouts)
            g_source_remove(source);
        m_settle_timeouts.clear();
        // The list is emptied before any callback runs, because a callback may call
        // set_maximized() again. Its new entry and timer then belong to the next round and are not
        // lost or called here.
        auto waiting = std::move(m_settled);
        m_settled.clear();
        for (auto& settled : waiting)
            settled();
    }

    GtkWindow* m_window;
    GtkWidget* m_content;
    // The last allocation reported; starting from zero makes the first real one count as a change.
    int m_width { 0 };
    int m_height { 0 };
    std::function<void()> m_geometry_changed;
    std::vector<std::function<void()>> m_settled;
    std::vector<guint> m_settle_timeouts;
};

} // namespace

std::unique_ptr<Window> create_main_window(GtkWindow* window, GtkWidget* content)
{
    return std::make_unique<GtkMainWindow>(window, content);
}

} // namespace kelvo::platform
