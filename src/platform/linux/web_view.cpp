#include "platform/linux/web_view.hpp"

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/page_scheme.hpp"
#include "platform/linux/web_process_environment.hpp"

#include <memory>
#include <optional>
#include <string>

#ifdef KELVO_TEST_AUTOMATION
#include <fstream>
#include <sstream>
#endif

namespace kelvo::platform {

// The view's signal handlers, with access to the view's configuration.
struct WebViewSignals {
    // ---- the bridge's message channel ----

    struct ReplyUnref {
        void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
    };

    static gboolean on_message(
        WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply, gpointer data)
    {
        auto* self = static_cast<WebView*>(data);
        // Keep the reply and the script context alive until the message is answered, possibly much later.
        struct Holder {
            UniqueHandle<WebKitScriptMessageReply*, ReplyUnref> reply;
            GObjectPtr<JSCContext> context;
        };
        auto holder = std::make_shared<Holder>(
            Holder { UniqueHandle<WebKitScriptMessageReply*, ReplyUnref>(webkit_script_message_reply_ref(raw_reply)),
                GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) });
        Reply reply = [holder](Result<std::string> result) {
            if (!holder->reply)
                return;
            if (result) {
                auto value = adopt(jsc_value_new_string(holder->context.get(), result->c_str()));
                webkit_script_message_reply_return_value(holder->reply.get(), value.get());
            } else {
                webkit_script_message_reply_return_error_message(holder->reply.get(), result.error().c_str());
            }
            holder->reply.reset();
        };
        std::optional<std::string> text;
        if (jsc_value_is_string(message)) {
            GCharPtr value(jsc_value_to_string(message));
            text = value.get();
        }
        self->m_hooks.on_message(self->current_url(), text, std::move(reply));
        return TRUE;
    }

    // ---- the view stays on the page ----

    static gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        auto* self = static_cast<WebView*>(data);
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // Subframe loads come here too: a frame of another origin is refused like a main-frame navigation.
            auto* action
                = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (!uri || !self->m_hooks.is_own_page(uri)) {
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

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer)
    {
        // Text fields keep their editing menu; elsewhere a page menu (reload, back) has no place in a player.
        return !webkit_hit_test_result_context_is_editable(hit);
    }

    // The page's confirmations (deleting a playlist, a track) ask in the program's own name; WebKit's default prompt
    // is titled with the page's address. Other dialog kinds keep WebKit's handling.
    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data)
    {
        auto* self = static_cast<WebView*>(data);
        if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM)
            return FALSE;
        GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
        GtkWidget* question = gtk_message_dialog_new(GTK_IS_WINDOW(window) ? GTK_WINDOW(window) : nullptr,
            static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
            GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
        gtk_window_set_title(GTK_WINDOW(question), self->m_config.application_name.c_str());
        gtk_dialog_add_buttons(GTK_DIALOG(question), "Отмена", GTK_RESPONSE_CANCEL, "OK", GTK_RESPONSE_OK, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_OK);
        const gint response = gtk_dialog_run(GTK_DIALOG(question));
        gtk_widget_destroy(question);
        webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
        return TRUE;
    }

    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
    {
        auto* self = static_cast<WebView*>(data);
        self->load(self->m_config.start_url);
    }

#ifdef KELVO_TEST_AUTOMATION
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data)
    {
        return static_cast<WebView*>(data)->m_view;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
    {
        auto* self = static_cast<WebView*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->m_config.program_name.c_str());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
    }
#endif
};

namespace {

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
#endif

} // namespace

WebView::WebView(const ShellConfig& config, const ShellHooks& hooks)
    : m_config(config)
    , m_hooks(hooks)
{
}

WebView::~WebView()
{
    if (m_content)
        g_signal_handlers_disconnect_by_data(m_content.get(), this);
    if (m_context)
        g_signal_handlers_disconnect_by_data(m_context.get(), this);
}

std::unique_ptr<WebView> WebView::create(const ShellConfig& config, const ShellHooks& hooks)
{
    std::unique_ptr<WebView> self(new WebView(config, hooks));

    // The view paints without compositing, so the page never hands the window GPU buffers. With buffer sharing on,
    // WebKit checks the display's GL for it while the view is built, which loads the GL driver (and LLVM with it)
    // before the page's processes can start.
    set_for_web_processes("WEBKIT_DISABLE_DMABUF_RENDERER", "1", UserSetting::Keep);

    // Local storage and the object database live in fixed per-user folders, so they survive every restart.
    auto data_manager
        = adopt(webkit_website_data_manager_new("base-data-directory", (config.data_directory + "/webview").c_str(),
            "base-cache-directory", (config.cache_directory + "/webview").c_str(), nullptr));
    self->m_context = adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    webkit_web_context_set_cache_model(self->m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    register_page_scheme(self->m_context.get(), config.page_scheme, hooks.answer_page);

#ifdef KELVO_TEST_AUTOMATION
    self->m_automation = started_for_automation();
    if (self->m_automation) {
        webkit_web_context_set_automation_allowed(self->m_context.get(), TRUE);
        g_signal_connect(
            self->m_context.get(), "automation-started", G_CALLBACK(WebViewSignals::on_automation_started), self.get());
    }
#endif

    self->m_content = adopt(webkit_user_content_manager_new());
    WebKitUserScript* script = webkit_user_script_new(config.bridge_script.c_str(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(self->m_content.get(), script);
    webkit_user_script_unref(script);
    const auto& channel = config.message_channel;
    webkit_user_content_manager_register_script_message_handler_with_reply(
        self->m_content.get(), channel.c_str(), nullptr);
    const auto signal = "script-message-with-reply-received::" + channel;
    g_signal_connect(self->m_content.get(), signal.c_str(), G_CALLBACK(WebViewSignals::on_message), self.get());

    // A player goes on to the next track by itself, with sound: playback is not tied to a fresh user gesture.
    auto policies = adopt(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    self->m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->m_context.get(),
        "user-content-manager", self->m_content.get(), "website-policies", policies.get(),
        "is-controlled-by-automation", self->m_automation, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(self->m_view);
    // One flat page needs no GPU compositing; without it the web process keeps no render buffers or GL driver.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, self->m_automation);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, self->m_automation);
    g_signal_connect(self->m_view, "decide-policy", G_CALLBACK(WebViewSignals::on_decide_policy), self.get());
    g_signal_connect(
        self->m_view, "web-process-terminated", G_CALLBACK(WebViewSignals::on_web_process_terminated), self.get());
    if (!self->m_automation) {
        g_signal_connect(self->m_view, "context-menu", G_CALLBACK(WebViewSignals::on_context_menu), self.get());
        // Automation answers the page's prompts through WebDriver; only people get the program's own.
        g_signal_connect(self->m_view, "script-dialog", G_CALLBACK(WebViewSignals::on_script_dialog), self.get());
    }
    // Asking for the stored databases starts the storage side now, while the window and the page come up, so the
    // page's first read of its library does not wait for it.
    webkit_website_data_manager_fetch(
        webkit_web_context_get_website_data_manager(self->m_context.get()),
        static_cast<WebKitWebsiteDataTypes>(
            WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES | WEBKIT_WEBSITE_DATA_LOCAL_STORAGE),
        nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
            GList* found
                = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
            g_list_free_full(found, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        },
        nullptr);
    return self;
}

std::string WebView::current_url() const
{
    const char* uri = webkit_web_view_get_uri(m_view);
    return uri ? uri : "";
}

bool WebView::shows_own_page() const
{
    const char* uri = webkit_web_view_get_uri(m_view);
    return uri && m_hooks.is_own_page(uri);
}

void WebView::load(const std::string& url) { webkit_web_view_load_uri(m_view, url.c_str()); }

void WebView::run_script(std::string_view script)
{
    if (!shows_own_page())
        return;
    const std::string text(script);
    webkit_web_view_evaluate_javascript(m_view, text.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

} // namespace kelvo::platform
