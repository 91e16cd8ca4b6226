#include "platform/shell.hpp"

#include "platform/linux/dialogs.hpp"
#include "platform/linux/file_drop.hpp"
#include "platform/linux/font_aliases.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/main_window.hpp"
#include "platform/linux/media_player.hpp"
#include "platform/linux/web_process_environment.hpp"
#include "platform/linux/web_view.hpp"

#include <cstdio>
#include <gtk/gtk.h>
#include <memory>
#include <span>

namespace kelvo::platform {

namespace {

class GtkShell final : public Shell {
public:
    // The widget is read through m_view because the parameter has been moved from by then; this
    // relies on m_view being declared before m_main_window.
    GtkShell(GApplication* application, GtkWindow* window, std::unique_ptr<WebView> view)
        : m_application(application)
        , m_window(GTK_WINDOW(g_object_ref(window)))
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
    void present() override { gtk_window_present(m_window.get()); }
    std::unique_ptr<MediaPlayer> publish_media_player(
        const MediaPlayerIdentity& identity, MediaPlayerHooks hooks) override
    {
        // The connection the application's uniqueness lives on; none when there is no session bus.
        GDBusConnection* bus = g_application_get_dbus_connection(m_application);
        return publish_mpris_player(bus, identity, std::move(hooks));
    }
    void load(const std::string& url) { m_view->load(url); }

private:
    // Borrowed: the owner in run_shell is declared before the shell and so outlives it.
    GApplication* m_application;
    // A reference of our own: what is torn down after the event loop still finds the window object.
    GObjectPtr<GtkWindow> m_window;
    std::unique_ptr<WebView> m_view;
    std::unique_ptr<Window> m_main_window;
    MainThreadOwner m_main_thread;
};

// Neither the window nor the page's processes draw GL of their own (the view paints without compositing), so GTK
// need not probe the display's GL as it starts, here or in WebKit's processes, which inherit the setting. On Mesa the
// probe loads the GL driver and LLVM with it: about 50 ms here before the page's processes could start, and 3 MiB in
// the web process. A value the user set stays.
bool init_gtk_without_gl()
{
    set_for_web_processes("GDK_GL", "disable", UserSetting::Keep);
    return gtk_init_check(nullptr, nullptr);
}

GtkWindow* create_window(const ShellConfig& config)
{
    const auto& record = config.window;
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, record.title.c_str());
    gtk_window_set_icon_name(window, config.icon_name.c_str());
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
    // Destroying the window is what ends the event loop in run_shell.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    return window;
}

// The files the arguments name, as the command line means them: paths relative to the working folder, or URIs.
std::vector<GObjectPtr<GFile>> argument_files(std::span<const std::string> arguments)
{
    std::vector<GObjectPtr<GFile>> files;
    files.reserve(arguments.size());
    for (const auto& argument : arguments)
        files.push_back(adopt(g_file_new_for_commandline_arg(argument.c_str())));
    return files;
}

// Builds the plain pointer array that GIO's open call takes. The pointers hold no references, so
// `files` must outlive the result.
std::vector<GFile*> borrowed(const std::vector<GObjectPtr<GFile>>& files)
{
    std::vector<GFile*> raw;
    raw.reserve(files.size());
    for (const auto& file : files)
        raw.push_back(file.get());
    return raw;
}

// g_file_get_path gives null for a file without a local path, and such files are left out: three
// files of which one has no local path give two paths. The result can therefore be shorter than
// the input, or empty.
std::vector<std::string> local_paths(std::span<GFile* const> files)
{
    std::vector<std::string> paths;
    for (GFile* file : files) {
        GCharPtr path(g_file_get_path(file));
        if (path)
            paths.emplace_back(path.get());
    }
    return paths;
}

// Hands the file arguments (or, without any, the wish to see the window) to the running instance.
void hand_over(GApplication* application, std::span<const std::string> arguments)
{
    // Relative arguments are resolved here, against this process's working folder, so the running
    // instance may have another one. `files` keeps the objects alive while `raw` is in use.
    auto files = argument_files(arguments);
    auto raw = borrowed(files);
    if (raw.empty())
        g_application_activate(application);
    else
        g_application_open(application, raw.data(), static_cast<gint>(raw.size()), "");
    // The calls are queued on the connection; they must be sent before this process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// Later starts of the application reach the running instance here.
struct InstanceSignals {
    GtkShell* shell;
    const ShellHooks* hooks;

    static void on_activate(GApplication*, gpointer data) { static_cast<InstanceSignals*>(data)->shell->present(); }

    static void on_open(GApplication*, GFile** files, gint count, gchar*, gpointer data)
    {
        auto* self = static_cast<InstanceSignals*>(data);
        self->shell->present();
        // The window comes forward even when none of the files has a local path; the hook is
        // called only with at least one.
        auto paths = local_paths(std::span(files, static_cast<std::size_t>(count)));
        if (!paths.empty() && self->hooks->open_files)
            self->hooks->open_files(std::move(paths), FilesFrom::CommandLine);
    }
};

} // namespace

Result<int> run_shell(const ShellConfig& config, const ShellHooks& hooks)
{
    // One instance per application id on the session bus. Without a session bus every start runs on its own.
    if (!g_application_id_is_valid(config.application_id.c_str()))
        return make_error("not an application id: " + config.application_id);
    auto application = adopt(g_application_new(config.application_id.c_str(), G_APPLICATION_HANDLES_OPEN));
    GErrorPtr registration;
    if (!g_application_register(application.get(), nullptr, registration.out()))
        std::fprintf(stderr, "running without the session bus: %s\n", registration.get()->message);
    else if (g_application_get_is_remote(application.get())) {
        hand_over(application.get(), config.file_arguments);
        return 0;
    }

    // Rounded window shapes need X11; elsewhere the corners stay square.
    gdk_set_allowed_backends("x11,*");
    g_set_prgname(config.program_name.c_str());
    g_set_application_name(config.application_name.c_str());
    if (!init_gtk_without_gl())
        return make_error("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");

    GtkWindow* window = create_window(config);
    alias_missing_fonts(config.page_fonts, config.cache_directory + "/fontconfig");
    auto view = WebView::create(config, hooks);
    GtkWidget* content = view->widget();
    g_signal_connect_swapped(content, "close", G_CALLBACK(gtk_widget_destroy), window);
    gtk_container_add(GTK_CONTAINER(window), content);

    if (hooks.open_files) {
        accept_file_drops(
            content, [&hooks](std::vector<std::string> paths) { hooks.open_files(std::move(paths), FilesFrom::Drop); });
    }

    GtkShell shell(application.get(), window, std::move(view));
    shell.load(config.start_url);
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(window);
    if (hooks.setup)
        hooks.setup(shell);

    InstanceSignals instance { &shell, &hooks };
    g_signal_connect(application.get(), "activate", G_CALLBACK(InstanceSignals::on_activate), &instance);
    g_signal_connect(application.get(), "open", G_CALLBACK(InstanceSignals::on_open), &instance);
    if (hooks.open_files) {
        auto files = argument_files(config.file_arguments);
        if (auto paths = local_paths(borrowed(files)); !paths.empty())
            hooks.open_files(std::move(paths), FilesFrom::CommandLine);
    }

    gtk_main();
    g_signal_handlers_disconnect_by_data(application.get(), &instance);
    return 0;
}

} // namespace kelvo::platform
