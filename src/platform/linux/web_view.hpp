#pragma once

// The web view and its context: the page's own scheme, fixed storage folders, the bridge script
// and its message channel, and the rules that keep the view on the page (navigation, new windows, the context menu,
// confirmations asked in the program's own name).

#include "base/result.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/shell.hpp"

#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <webkit2/webkit2.h>

namespace kelvo::platform {

class WebView {
public:
    // Builds the view; the hooks answer the page's scheme and the bridge's messages. Needs GTK initialised.
    static std::unique_ptr<WebView> create(const ShellConfig& config, const ShellHooks& hooks);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    GtkWidget* widget() const { return GTK_WIDGET(m_view); }
    // The address the view shows now; empty before the first load.
    std::string current_url() const;
    // Whether the view shows the page's own address.
    bool shows_own_page() const;
    void load(const std::string& url);
    // Runs `script` in the page; results are not awaited.
    void run_script(std::string_view script);

private:
    WebView(const ShellConfig& config, const ShellHooks& hooks);

    const ShellConfig& m_config;
    const ShellHooks& m_hooks;
    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitUserContentManager> m_content;
    WebKitWebView* m_view { nullptr }; // the window owns it once it holds it
    bool m_automation { false };

    friend struct WebViewSignals;
};

} // namespace kelvo::platform
