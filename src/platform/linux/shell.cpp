#include "platform/shell.hpp"

#include "assets/asset_table.hpp"
#include "assets/embedded_assets.hpp"
#include "bridge/dialog_options.hpp"
#include "bridge/origin.hpp"
#include "platform/app_paths.hpp"
#include "platform/linux/asset_server.hpp"
#include "platform/linux/dialogs.hpp"
#include "platform/linux/gobject_ptr.hpp"

#include <fstream>
#include <gtk/gtk.h>
#include <memory>
#include <sstream>
#include <webkit2/webkit2.h>

namespace kelvo::platform {

namespace {

GdkWindowEdge gdk_edge(window::ResizeEdge edge)
{
    switch (edge) {
    case window::ResizeEdge::Top:
        return GDK_WINDOW_EDGE_NORTH;
    case window::ResizeEdge::Bottom:
        return GDK_WINDOW_EDGE_SOUTH;
    case window::ResizeEdge::Left:
        return GDK_WINDOW_EDGE_WEST;
    case window::ResizeEdge::Right:
        return GDK_WINDOW_EDGE_EAST;
    case window::ResizeEdge::TopLeft:
        return GDK_WINDOW_EDGE_NORTH_WEST;
    case window::ResizeEdge::TopRight:
        return GDK_WINDOW_EDGE_NORTH_EAST;
    case window::ResizeEdge::BottomLeft:
        return GDK_WINDOW_EDGE_SOUTH_WEST;
    case window::ResizeEdge::BottomRight:
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// The GDK logical-pixel corner: GDK scales a shape by the window's integer scale itself.
constexpr int corner_ellipse = 32;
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
        g_signal_connect_swapped(m_window, "notify::scale-factor", G_CALLBACK(on_scale), this);
    }
    ~GtkMainWindow() override
    {
        g_signal_handlers_disconnect_by_data(m_window, this);
        for (guint source : m_settle_timeouts)
            g_source_remove(source);
    }

    bool is_maximized() const override { return gtk_window_is_maximized(m_window); }

    void minimize() override { gtk_window_iconify(m_window); }

    void set_maximized(bool maximized, std::function<void()> settled) override
    {
        if (maximized == is_maximized()) {
            settled();
            return;
        }
        m_settled.push_back(std::move(settled));
        m_settle_timeouts.push_back(g_timeout_add(settle_timeout_ms, on_settle_timeout, this));
        if (maximized)
            gtk_window_maximize(m_window);
        else
            gtk_window_unmaximize(m_window);
    }

    void apply_shape() override
    {
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
        if (!gdk_window)
            return;
        if (is_maximized())
            return clear_shape();
        // The allocation, not the GDK window's own size, which lags behind while the window manager resizes.
        int width = gtk_widget_get_allocated_width(GTK_WIDGET(m_window));
        int height = gtk_widget_get_allocated_height(GTK_WIDGET(m_window));
        auto bands = window::rounded_rect_bands(width, height, corner_ellipse);
        if (bands.empty())
            return;
        cairo_region_t* region = cairo_region_create();
        for (const auto& band : bands) {
            cairo_rectangle_int_t rectangle { band.left, band.top, band.right - band.left, band.bottom - band.top };
            cairo_region_union_rectangle(region, &rectangle);
        }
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
        auto [x, y] = pointer_position();
        gtk_window_begin_move_drag(m_window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
        release_primary_button(x, y);
        return {};
    }

    Result<void> begin_resize(window::ResizeEdge edge) override
    {
        auto [x, y] = pointer_position();
        gtk_window_begin_resize_drag(m_window, gdk_edge(edge), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
        release_primary_button(x, y);
        return {};
    }

    void request_close() override
    {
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
        release->button.window = GDK_WINDOW(g_object_ref(target));
        release->button.send_event = TRUE;
        release->button.time = GDK_CURRENT_TIME;
        release->button.x = root_x - origin_x;
        release->button.y = root_y - origin_y;
        release->button.x_root = root_x;
        release->button.y_root = root_y;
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
            window->geometry_changed();
            window->settle();
        }
        return FALSE;
    }

    static void on_scale(gpointer self) { static_cast<GtkMainWindow*>(self)->geometry_changed(); }

    static gboolean on_settle_timeout(gpointer self)
    {
        auto* window = static_cast<GtkMainWindow*>(self);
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
        auto waiting = std::move(m_settled);
        m_settled.clear();
        for (auto& settled : waiting)
            settled();
    }

    GtkWindow* m_window;
    GtkWidget* m_content;
    int m_width { 0 };
    int m_height { 0 };
    std::function<void()> m_geometry_changed;
    std::vector<std::function<void()>> m_settled;
    std::vector<guint> m_settle_timeouts;
};

struct Shell {
    const app::AppContext& context;
    const ShellHooks& hooks;
    std::unique_ptr<AssetServer> asset_server;
    std::string policy;
    GtkWindow* window { nullptr };
    WebKitWebView* view { nullptr };
    std::unique_ptr<GtkMainWindow> main_window;
};

Shell* live_shell = nullptr;

bool page_is_on_app_origin(WebKitWebView* view)
{
    const char* uri = webkit_web_view_get_uri(view);
    return uri && bridge::is_app_origin_url(uri);
}

// ---- the app origin, answered from the embedded table ----

void answer_app_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto* shell = static_cast<Shell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const assets::AssetRow* row = assets::find_asset(assets::embedded_asset_rows(), path ? path : "/");
    auto content = row ? assets::decompress(*row) : Result<std::string>(make_error("the page is missing"));
    if (!content) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, content.error().c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }

    auto* text = new std::string(std::move(content).value());
    GBytesPtr bytes(g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer owner) { delete static_cast<std::string*>(owner); }, text));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(text->size())));
    std::string type(assets::content_type_for(row->path));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    if (row->path == assets::page_path)
        soup_message_headers_append(headers, "Content-Security-Policy", shell->policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- the bridge ----

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

void run_plugin_operation(Shell& shell, const std::string& name, const Json& args, const Reply& reply)
{
    if (!app::is_permitted(shell.context, name))
        return reply(make_error(app::not_allowed_text(name)));
    if (name == bridge::open_dialog_operation) {
        auto options = bridge::decode_open_dialog_options(args);
        if (!options)
            return reply(std::move(options).take_error());
        return run_open_dialog(shell.window, *options, [reply](Json answer) { reply(std::move(answer)); });
    }
    if (name == bridge::save_dialog_operation) {
        auto options = bridge::decode_save_dialog_options(args);
        if (!options)
            return reply(std::move(options).take_error());
        return run_save_dialog(shell.window, *options, [reply](Json answer) { reply(std::move(answer)); });
    }
    const auto& identity = shell.context.identity;
    if (name == "plugin:app|name")
        return reply(Json(identity.product_name));
    if (name == "plugin:app|version")
        return reply(Json(identity.version));
    if (name == "plugin:app|identifier")
        return reply(Json(identity.identifier));
    reply(make_error("Command " + name + " not found"));
}

gboolean on_bridge_message(
    WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply, gpointer data)
{
    auto* shell = static_cast<Shell*>(data);
    UniqueHandle<WebKitScriptMessageReply*, ReplyUnref> reply_ref(webkit_script_message_reply_ref(raw_reply));
    // Keep the reply and the script context alive until the command answers, possibly much later.
    struct Holder {
        UniqueHandle<WebKitScriptMessageReply*, ReplyUnref> reply;
        GObjectPtr<JSCContext> context;
    };
    auto holder = std::make_shared<Holder>(Holder {
        std::move(reply_ref), GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) });
    Reply reply = [holder](Result<Json> result) {
        if (!holder->reply)
            return;
        if (result) {
            auto text = dump_json(*result);
            auto value = adopt(jsc_value_new_string(holder->context.get(), text.c_str()));
            webkit_script_message_reply_return_value(holder->reply.get(), value.get());
        } else {
            webkit_script_message_reply_return_error_message(holder->reply.get(), result.error().c_str());
        }
        holder->reply.reset();
    };

    // The message signal names no frame or origin: the page must be ours, and it never navigates away.
    if (!page_is_on_app_origin(shell->view)) {
        reply(make_error("the bridge answers only the application's own page"));
        return TRUE;
    }
    if (!jsc_value_is_string(message)) {
        reply(make_error("malformed bridge message"));
        return TRUE;
    }
    GCharPtr text(jsc_value_to_string(message));
    auto parsed = parse_json(text.get());
    if (!parsed || !parsed->is_object() || !parsed->contains("name") || !(*parsed)["name"].is_string()) {
        reply(make_error("malformed bridge message"));
        return TRUE;
    }
    auto name = (*parsed)["name"].get<std::string>();
    Json args = parsed->contains("args") ? (*parsed)["args"] : Json::object();
    if (app::is_plugin_operation(name))
        run_plugin_operation(*shell, name, args, reply);
    else
        shell->hooks.handle_command(name, args, *shell->main_window, reply);
    return TRUE;
}

// ---- navigation: the page stays on its own origin ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // Subframe loads come here too: a frame of another origin is refused like a main-frame navigation.
        auto* action
            = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || !bridge::is_app_origin_url(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return FALSE;
    }
    return FALSE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer)
{
    // Text fields keep their editing menu; elsewhere a page menu (reload, back) has no place in a player.
    return !webkit_hit_test_result_context_is_editable(hit);
}

// The page's confirmations (deleting a playlist, a track) ask in the program's own name; WebKit's default prompt is
// titled with the page's address. Other dialog kinds keep WebKit's handling.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer)
{
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM)
        return FALSE;
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWidget* question = gtk_message_dialog_new(GTK_IS_WINDOW(window) ? GTK_WINDOW(window) : nullptr,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(question), "KELVO PLAY");
    gtk_dialog_add_buttons(GTK_DIALOG(question), "Отмена", GTK_RESPONSE_CANCEL, "OK", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_OK);
    const gint response = gtk_dialog_run(GTK_DIALOG(question));
    gtk_widget_destroy(question);
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer)
{
    webkit_web_view_load_uri(view, (std::string(app::app_origin) + "/").c_str());
}

#ifdef KELVO_TEST_AUTOMATION
bool started_for_automation()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::string argument;
    while (std::getline(text, argument, '\0')) {
        if (argument == "--automation")
            return true;
    }
    return false;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data)
{
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    auto* shell = static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(shell->context.identity.package_name).c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}
#endif

std::string bridge_script(const AssetServer& server)
{
    Json config = Json::object();
    config["assetBase"] = server.base_url();
    return std::string(assets::bridge_script_text()) + "(" + dump_json(config) + ");\n";
}

std::vector<std::string> asset_scope_roots(const app::AppContext& context)
{
    std::vector<std::string> roots;
    if (auto data = local_data_directory(context.identity.identifier))
        roots.push_back(*data + "/music");
    if (auto resources = resource_directory())
        roots.push_back(*resources + "/music");
    return roots;
}

} // namespace

Result<int> run_shell(const app::AppContext& context, const ShellHooks& hooks)
{
    // Rounded window shapes need X11; elsewhere the corners stay square.
    gdk_set_allowed_backends("x11,*");
    g_set_prgname(std::string(context.identity.package_name).c_str());
    g_set_application_name(std::string(context.identity.product_name).c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return make_error("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");

    auto data_directory = KELVO_TRY(local_data_directory(context.identity.identifier));
    auto cache_directory = KELVO_TRY(local_cache_directory(context.identity.identifier));

    Shell shell { context, hooks, nullptr, {}, nullptr, nullptr, nullptr };
    shell.asset_server = KELVO_TRY(AssetServer::create(asset_scope_roots(context), std::string(app::app_origin)));
    std::vector<std::string_view> script_hashes { assets::bridge_script_hash() };
    for (auto hash : assets::page_inline_script_hashes())
        script_hashes.push_back(hash);
    shell.policy = app::content_security_policy(shell.asset_server->origin(), script_hashes);

    // Local storage and IndexedDB live in fixed per-user folders, so they survive every restart.
    auto data_manager
        = adopt(webkit_website_data_manager_new("base-data-directory", (data_directory + "/webview").c_str(),
            "base-cache-directory", (cache_directory + "/webview").c_str(), nullptr));
    auto web_context = adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    webkit_web_context_set_cache_model(web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    std::string scheme(app::app_scheme);
    webkit_web_context_register_uri_scheme(web_context.get(), scheme.c_str(), answer_app_request, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    bool automation = false;
#ifdef KELVO_TEST_AUTOMATION
    automation = started_for_automation();
    if (automation) {
        webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
        g_signal_connect(web_context.get(), "automation-started", G_CALLBACK(on_automation_started), &shell);
    }
#endif

    auto content = adopt(webkit_user_content_manager_new());
    auto script_text = bridge_script(*shell.asset_server);
    WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "kelvo", nullptr);
    g_signal_connect(content.get(), "script-message-with-reply-received::kelvo", G_CALLBACK(on_bridge_message), &shell);

    const auto& record = context.window;
    shell.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(shell.window, std::string(record.title).c_str());
    std::string package(context.identity.package_name);
    gtk_window_set_icon_name(shell.window, package.c_str());
    if (auto resources = resource_directory())
        gtk_window_set_icon_from_file(shell.window, (*resources + "/" + package + ".png").c_str(), nullptr);
    gtk_window_set_default_size(shell.window, record.width, record.height);
    GdkGeometry limits {};
    limits.min_width = record.min_width;
    limits.min_height = record.min_height;
    gtk_window_set_geometry_hints(shell.window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(shell.window, record.decorations);
    gtk_window_set_resizable(shell.window, record.resizable);
    if (record.centred)
        gtk_window_set_position(shell.window, GTK_WIN_POS_CENTER);
    g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

    // A player goes on to the next track by itself, with sound: playback is not tied to a fresh user gesture.
    auto policies = adopt(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    shell.view
        = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(), "user-content-manager",
            content.get(), "website-policies", policies.get(), "is-controlled-by-automation", automation, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
    // One flat page needs no GPU compositing; without it the web process keeps no render buffers or GL driver.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, automation);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, automation);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
    if (!automation) {
        g_signal_connect(shell.view, "context-menu", G_CALLBACK(on_context_menu), &shell);
        // Automation answers the page's prompts through WebDriver; only people get the program's own.
        g_signal_connect(shell.view, "script-dialog", G_CALLBACK(on_script_dialog), &shell);
    }
    g_signal_connect_swapped(shell.view, "close", G_CALLBACK(gtk_widget_destroy), shell.window);
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));

    shell.main_window = std::make_unique<GtkMainWindow>(shell.window, GTK_WIDGET(shell.view));
    live_shell = &shell;
    webkit_web_view_load_uri(shell.view, (std::string(app::app_origin) + "/").c_str());
    gtk_widget_show_all(GTK_WIDGET(shell.window));
    gtk_window_present(shell.window);
    if (hooks.setup)
        hooks.setup(*shell.main_window);

    gtk_main();
    live_shell = nullptr;
    return 0;
}

void post_to_main_thread(std::function<void()> task)
{
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            if (live_shell)
                (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void emit_event(std::string_view name, const Json& payload)
{
    if (!live_shell || !page_is_on_app_origin(live_shell->view))
        return;
    auto script
        = "window.__KELVO_DELIVER__(" + dump_json(std::string(name)) + "," + dump_json(dump_json(payload)) + ")";
    webkit_web_view_evaluate_javascript(
        live_shell->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

} // namespace kelvo::platform
