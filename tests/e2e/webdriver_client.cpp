/*
 * Starts a WebDriver program on a loopback port and talks to it in JSON over blocking HTTP. A
 * session call prefixes its path with the session id and hands it to the server object, which
 * sends the request, parses the answer and unwraps its "value". Failures travel as exceptions: a
 * transport failure is a plain std::runtime_error, while an answer that is not JSON or has a
 * status outside 2xx is a WebDriverError. The session keeps a reference to the server, so the
 * server must outlive it. An empty session id marks a closed session.
 */
#include "webdriver_client.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace kelvo::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::adopt;
using platform::GBytesPtr;
using platform::GErrorPtr;

namespace {

std::string lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can become.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A port that was free a moment ago. The driver binds it right after; a lost race shows as a driver that never
// becomes ready, and start() then tries another port.
unsigned free_loopback_port()
{
    GErrorPtr error;
    auto socket = adopt(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error.out()));
    if (!socket)
        throw std::runtime_error(std::string("no socket: ") + error.get()->message);
    // Port 0 lets the kernel pick an unused port; the number is known only after the bind, so it
    // is read back from the socket's local address.
    auto any_port = adopt(g_inet_socket_address_new_from_string("127.0.0.1", 0));
    if (!g_socket_bind(socket.get(), G_SOCKET_ADDRESS(any_port.get()), FALSE, error.out()))
        throw std::runtime_error(std::string("cannot bind a loopback port: ") + error.get()->message);
    auto bound = adopt(g_socket_get_local_address(socket.get(), error.out()));
    if (!bound)
        throw std::runtime_error(std::string("no local address: ") + error.get()->message);
    return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
}

// Turns {"value":{"error":"no such window","message":"gone"}} into "no such window: gone". An
// answer whose "value" is not an object is dumped whole, so that nothing is lost from the report.
std::string describe_value(const Json& answer)
{
    if (answer.is_object() && answer.contains("value") && answer["value"].is_object()) {
        const auto& value = answer["value"];
        std::string text = value.value("error", std::string("unknown error"));
        if (value.contains("message") && value["message"].is_string())
            text += ": " + value["message"].get<std::string>();
        return text;
    }
    return answer.dump();
}

} // namespace

// ---- HTTP ----

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    // request() stores header names in lower case, so only the wanted name needs converting. With
    // repeated headers the first one wins.
    auto wanted = lower(std::string(name));
    for (const auto& [key, value] : headers) {
        if (key == wanted)
            return value;
    }
    return std::nullopt;
}

HttpClient::HttpClient(unsigned timeout_seconds)
    : m_session(adopt(soup_session_new_with_options("timeout", timeout_seconds, "idle-timeout", 0u, nullptr)))
{
    // Without this call libsoup would follow the system's proxy settings; a null resolver makes it
    // connect directly.
    soup_session_set_proxy_resolver(m_session.get(), nullptr);
}

HttpResponse HttpClient::request(std::string_view method, const std::string& url, const HttpHeaders& headers,
    const std::optional<std::string>& json_body)
{
    auto message = adopt(soup_message_new(std::string(method).c_str(), url.c_str()));
    if (!message)
        throw std::runtime_error("not a URL: " + url);
    SoupMessageHeaders* request_headers = soup_message_get_request_headers(message.get());
    // Replacing rather than appending means that a name given twice is sent once, with its last
    // value.
    for (const auto& [name, value] : headers)
        soup_message_headers_replace(request_headers, name.c_str(), value.c_str());
    if (json_body) {
        GBytesPtr body(g_bytes_new(json_body->data(), json_body->size()));
        soup_message_set_request_body_from_bytes(message.get(), "application/json; charset=utf-8", body.get());
    }

    GErrorPtr error;
    GBytesPtr body(soup_session_send_and_read(m_session.get(), message.get(), nullptr, error.out()));
    // Null means that no complete answer arrived. An HTTP error status such as 404 still yields a
    // body and returns normally, so callers must check the status themselves.
    if (!body)
        throw std::runtime_error(std::string(method) + " " + url + ": " + error.get()->message);

    HttpResponse response;
    response.status = soup_message_get_status(message.get());
    soup_message_headers_foreach(
        soup_message_get_response_headers(message.get()),
        [](const char* name, const char* value, gpointer data) {
            // A lambda without captures converts to the C callback type, so the response reaches
            // it through the data pointer.
            static_cast<HttpResponse*>(data)->headers.emplace_back(lower(name), value);
        },
        &response);
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
    // GLib may return null for an empty body; size is then 0, and the empty literal gives assign()
    // a valid pointer.
    response.body.assign(bytes ? bytes : "", size);
    return response;
}

// ---- the driver ----

WebDriverError::WebDriverError(unsigned status, std::string error, const std::string& message)
    : std::runtime_error("WebDriver " + std::to_string(status) + ": " + message)
    , m_status(status)
    , m_error(std::move(error))
{
}

WebDriverServer::WebDriverServer(ChildProcess process, std::string base_url)
    : m_process(std::move(process))
    , m_base_url(std::move(base_url))
{
}

std::unique_ptr<WebDriverServer> WebDriverServer::start(const std::string& log_path, const std::string& program)
{
    std::string failure;
    // Each attempt takes a new port and a new process, with up to about 10 seconds of polling
    // before the next one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto port = std::to_string(free_loopback_port());
        auto process = ChildProcess::start(Launch {
            .argv = { program, "--port=" + port, "--host=127.0.0.1" },
            .unset_environment = {},
            .set_environment = {},
            .stdout_path = log_path,
            .stderr_path = log_path,
        });
        std::unique_ptr<WebDriverServer> server(new WebDriverServer(std::move(process), "http://127.0.0.1:" + port));
        // A short time-out of its own, instead of the 120-second default of m_http, keeps one
        // stalled probe from using up the whole polling window.
        HttpClient probe(2);
        for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
            // A zero wait only polls. The break leaves the inner loop alone, so an early exit
            // leads straight to the next attempt.
            if (server->m_process.wait(0ms)) {
                failure = "the driver exited: " + server->m_process.wait(0ms)->describe();
                break;
            }
            try {
                auto answer = parse_json(probe.request("GET", server->m_base_url + "/status").body);
                if (answer && (*answer)["value"].value("ready", false))
                    return server;
            } catch (const std::exception& error) {
                // Refused connections are normal while the driver starts. The text is kept only
                // for the final exception, and a "value" that is not an object also lands here and
                // is retried.
                failure = error.what();
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    throw std::runtime_error("WebKitWebDriver did not become ready: " + failure);
}

Json WebDriverServer::command(std::string_view method, const std::string& path, const std::optional<Json>& body)
{
    std::optional<std::string> text;
    if (body)
        text = dump_json(*body);
    auto response = m_http.request(method, m_base_url + path, {}, text);
    auto answer = parse_json(response.body);
    // Parsing comes before the status check, so a body that is not JSON is reported as malformed
    // even with status 200.
    if (!answer)
        throw WebDriverError(response.status, "malformed answer", response.body);
    if (response.status < 200 || response.status > 299) {
        // The code goes to error() for callers to compare, and is empty when "value" is not an
        // object; the readable text goes to what().
        std::string code = (*answer)["value"].is_object() ? (*answer)["value"].value("error", std::string()) : "";
        throw WebDriverError(response.status, code, describe_value(*answer));
    }
    return (*answer)["value"];
}

// ---- the session ----

WebDriverSession::WebDriverSession(WebDriverServer& server, const Json& capabilities)
    : m_server(server)
{
    Json body = Json::object();
    body["capabilities"] = capabilities;
    auto value = m_server.command("POST", "/session", body);
    // at() throws if the driver sent no session id, so a constructed session starts with one.
    m_id = value.at("sessionId").get<std::string>();
}

WebDriverSession::~WebDriverSession()
{
    try {
        // close() can rethrow driver errors, and an exception leaving a destructor would terminate
        // the test program.
        close();
    } catch (const std::exception&) {
        // Nothing more can be done for a session that is already gone.
    }
}

Json WebDriverSession::command(std::string_view method, const std::string& path, const std::optional<Json>& body)
{
    if (m_id.empty())
        throw std::runtime_error("the WebDriver session is closed");
    return m_server.command(method, "/session/" + m_id + path, body);
}

Json WebDriverSession::execute(const std::string& script, const Json& args)
{
    // The arguments stay nested as one JSON array under "args", which the script sees as its
    // arguments.
    return command("POST", "/execute/sync", Json { { "script", script }, { "args", args } });
}

Json WebDriverSession::execute_async(const std::string& script, const Json& args)
{
    return command("POST", "/execute/async", Json { { "script", script }, { "args", args } });
}

std::string WebDriverSession::url() { return command("GET", "/url").get<std::string>(); }

std::string WebDriverSession::title() { return command("GET", "/title").get<std::string>(); }

WindowRect WebDriverSession::window_rect()
{
    auto value = command("GET", "/window/rect");
    return WindowRect { value.at("x").get<int>(), value.at("y").get<int>(), value.at("width").get<int>(),
        value.at("height").get<int>() };
}

void WebDriverSession::close()
{
    if (m_id.empty())
        return;
    // The id is cleared before the request, so even if the request throws, a later close() or the
    // destructor sends nothing more.
    auto id = std::exchange(m_id, std::string());
    try {
        // WebDriverError derives from std::runtime_error, so its handler must come first;
        // otherwise a status such as 500 would be swallowed as a dropped connection.
        m_server.command("DELETE", "/session/" + id);
    } catch (const WebDriverError& error) {
        // The program exits when its session ends; the driver may report the session as unknown by then.
        if (error.status() != 404)
            throw;
    } catch (const std::runtime_error&) {
        // The connection dropped while the program went away: the session is over either way.
    }
}

} // namespace kelvo::e2e
