#include "platform/shell.hpp"

#include "platform/linux/dialogs.hpp"
#include "platform/linux/font_aliases.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/main_window.hpp"
#include "platform/linux/web_view.hpp"

#include <gtk/gtk.h>
#include <memory>

namespace kelvo::platform {

namespace {

class GtkShell final : public Shell {
public:
    GtkShell(GtkWindow* window, std::unique_ptr<WebView> view)
        : m_window(GTK_WINDOW(g_object_ref(window)))
        , m_view(std::move(view))
        , m_main_window(create_main_window(window, m_view->widget()))
    {
    }

    Window& window() override { return *m_main_window; }
    MainThread main_thread() const override { return m_main_thread.handle(); }
    void run_script(std::string_view script) override { m_view->run_script(script); }
    void open_dialog(const OpenDialogOptions& options, DialogDone done) override
    {
        run_open_dialog(m_window.get(), options, std::move(done));
    }
    void save_dialog(const SaveDialogOptions& options, DialogDone done) override
    {
        run_save_dialog(m_window.get(), options, std::move(done));
    }
    void load(const std::string& url) { m_view->load(url); }

private:
    // A reference of our own: what is torn down after the event loop still finds the window object.
    GObjectPtr<GtkWindow> m_window;
    std::unique_ptr<WebView> m_view;
    std::unique_ptr<Window> m_main_window;
    MainThreadOwner m_main_thread;
};

GtkWindow* create_window(const ShellConfig& config)
{
    const auto& record = config.window;
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, record.title.c_str());
    gtk_window_set_icon_name(window, config.program_name.c_str());
    if (!config.icon_file.empty())
        gtk_window_set_icon_from_file(window, config.icon_file.c_str(), nullptr);
    gtk_window_set_default_size(window, record.width, record.height);
    GdkGeometry limits {};
    limits.min_width = record.min_width;
    limits.min_height = record.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(window, record.decorations);
    gtk_window_set_resizable(window, record.resizable);
    if (record.centred)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    return window;
}

} // namespace

Result<int> run_shell(const ShellConfig& config, const ShellHooks& hooks)
{
    // Rounded window shapes need X11; elsewhere the corners stay square.
    gdk_set_allowed_backends("x11,*");
    g_set_prgname(config.program_name.c_str());
    g_set_application_name(config.application_name.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return make_error("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");

    GtkWindow* window = create_window(config);
    alias_missing_fonts(config.page_fonts, config.cache_directory + "/fontconfig");
    auto view = WebView::create(config, hooks);
    GtkWidget* content = view->widget();
    g_signal_connect_swapped(content, "close", G_CALLBACK(gtk_widget_destroy), window);
    gtk_container_add(GTK_CONTAINER(window), content);

    GtkShell shell(window, std::move(view));
    shell.load(config.start_url);
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(window);
    if (hooks.setup)
        hooks.setup(shell);

    gtk_main();
    return 0;
}

} // namespace kelvo::platform
