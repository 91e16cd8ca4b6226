#pragma once

// A small W3C WebDriver client for the end-to-end tests: plain HTTP on loopback through libsoup's synchronous API,
// JSON through nlohmann. Failures throw: a test that cannot talk to the driver has nothing left to check.

#include "base/json.hpp"
#include "child_process.hpp"
#include "platform/linux/gobject_ptr.hpp"

#include <libsoup/soup.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::e2e {

struct HttpResponse {
    unsigned status { 0 };
    // Names in lower case, in the order they came.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One libsoup session. Never uses a proxy: every request of these tests stays on 127.0.0.1.
class HttpClient {
public:
    explicit HttpClient(unsigned timeout_seconds = 120);

    // Throws std::runtime_error when no answer arrives (refused connection, time-out, malformed URL).
    HttpResponse request(std::string_view method, const std::string& url, const HttpHeaders& headers = {},
        const std::optional<std::string>& json_body = std::nullopt);

private:
    platform::GObjectPtr<SoupSession> m_session;
};

class WebDriverError : public std::runtime_error {
public:
    WebDriverError(unsigned status, std::string error, const std::string& message);
    unsigned status() const { return m_status; }
    const std::string& error() const { return m_error; }

private:
    unsigned m_status;
    std::string m_error;
};

// A WebKitWebDriver process listening on a free loopback port.
class WebDriverServer {
public:
    // Starts /usr/bin/WebKitWebDriver (or `program`) and waits until GET /status reports it ready.
    static std::unique_ptr<WebDriverServer> start(
        const std::string& log_path, const std::string& program = "/usr/bin/WebKitWebDriver");

    const std::string& base_url() const { return m_base_url; }
    pid_t pid() const { return m_process.pid(); }

    // One WebDriver command: the answer's "value", or WebDriverError with the driver's error code and message.
    Json command(std::string_view method, const std::string& path, const std::optional<Json>& body = std::nullopt);

private:
    WebDriverServer(ChildProcess process, std::string base_url);

    ChildProcess m_process;
    std::string m_base_url;
    HttpClient m_http;
};

struct WindowRect {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
};

// One WebDriver session: the browser the driver starts for it is the program under test.
class WebDriverSession {
public:
    WebDriverSession(WebDriverServer& server, const Json& capabilities);
    ~WebDriverSession();
    WebDriverSession(const WebDriverSession&) = delete;
    WebDriverSession& operator=(const WebDriverSession&) = delete;

    const std::string& id() const { return m_id; }

    Json execute(const std::string& script, const Json& args = Json::array());
    // The script's last argument is the callback that ends it: arguments[arguments.length - 1](result).
    Json execute_async(const std::string& script, const Json& args = Json::array());

    std::string url();
    std::string title();
    WindowRect window_rect();

    // Ends the session. A browser that exits on its own makes the driver answer 404 or drop the connection; both
    // count as closed. Safe to call twice.
    void close();

private:
    Json command(std::string_view method, const std::string& path, const std::optional<Json>& body = std::nullopt);

    WebDriverServer& m_server;
    std::string m_id;
};

} // namespace kelvo::e2e
