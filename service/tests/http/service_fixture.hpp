/*
 * Starts a server for a test, sends it HTTP requests and turns the answers into something the test
 * can check. A RunningService opens the database, then the audio folder, binds the server and runs
 * it on its own thread; its destructor stops the server and joins that thread. Requests go over
 * real sockets, and JSON answers come back as a Reply. A failed connection throws, while an answer
 * that should be JSON and is not marks the test failed and leaves the body empty.
 */
#pragma once

// The real server on a free loopback port with a database in a temp folder, and a client that talks to it.

#include "base/json.hpp"
#include "http/server.hpp"
#include "store/store_test_support.hpp"

#include <httplib.h>
#include <memory>
#include <string>
#include <thread>

namespace kelvo::service::testing {

inline constexpr auto page_origin = "app://localhost";

struct Reply {
    int status {};
    Json body;
    httplib::Headers headers;

    // httplib::Headers ignores case in names. A missing header reads as an empty string, so
    // has_header() is what tells absent from empty.
    std::string header(const std::string& name) const
    {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
    bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
};

class RunningService {
public:
    explicit RunningService(http::ServerOptions options = default_options())
    {
        store = database.open();
        audio = std::make_unique<AudioFiles>(checked(AudioFiles::open(folder.path() / "audio")));
        server = std::make_unique<http::Server>(*store, *audio, std::move(options));
        // Port 0 lets the system pick a free port, so tests can run side by side. Binding comes
        // before the thread starts, so the port is known before any request is made.
        port = checked(server->bind("127.0.0.1", 0));
        m_thread = std::thread([this] { EXPECT_TRUE(server->run().ok()); });
        // run() works on the other thread, so the constructor waits until the server reports
        // itself running; otherwise the first request could come too early.
        while (!server->running())
            std::this_thread::yield();
    }
    ~RunningService()
    {
        // Stopping is what lets run() return. Joining first would wait for ever, and destroying a
        // thread that is still joinable ends the process.
        server->stop();
        m_thread.join();
    }
    // The server thread holds this, so the object must stay where it is; deleting the copies also
    // removes the implicit moves.
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;

    static http::ServerOptions default_options() { return { .allowed_origins = { page_origin } }; }

    Reply request(const std::string& method, const std::string& path, const std::string& body = "",
        httplib::Headers headers = {}, const std::string& content_type = "application/json") const
    {
        // A new client for each call, so no connection carries over from one request to the next.
        httplib::Client client("127.0.0.1", port);
        httplib::Request request;
        request.method = method;
        request.path = path;
        request.headers = std::move(headers);
        // With an empty body the content_type argument goes unused and no Content-Type is added.
        if (!body.empty()) {
            request.body = body;
            request.set_header("Content-Type", content_type);
        }
        auto result = client.send(request);
        if (!result)
            throw std::runtime_error(method + " " + path + ": " + httplib::to_string(result.error()));
        Reply reply { result->status, Json(), result->headers };
        auto parsed = parse_json(result->body);
        // ADD_FAILURE does not stop the test, so the status and headers are still returned for the
        // caller's own checks.
        if (!parsed.ok())
            ADD_FAILURE() << method << ' ' << path << " answered no JSON: «" << result->body << "»";
        else
            reply.body = std::move(parsed).value();
        return reply;
    }

    Reply post(const std::string& path, const Json& body, httplib::Headers headers = {}) const
    {
        return request("POST", path, dump_json(body), std::move(headers));
    }

    Reply get(const std::string& path, const std::string& token = "") const
    {
        httplib::Headers headers;
        if (!token.empty())
            headers.emplace("Authorization", "Bearer " + token);
        return request("GET", path, "", std::move(headers));
    }

    // Registers an account and answers its token.
    std::string register_account(const std::string& login, const std::string& password = "correct horse")
    {
        auto reply = post("/register", { { "name", "" }, { "login", login }, { "password", password }, { "ref", "" } });
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.body.value("token", "");
    }

    // Declaration order matters: members are destroyed from the last up, so the server goes before
    // the audio files and the store it was built on, and the folder goes last.
    TempFolder folder;
    TestDatabase database { folder.path() / "service.sqlite3" };
    std::unique_ptr<Store> store;
    std::unique_ptr<AudioFiles> audio;
    std::unique_ptr<http::Server> server;
    int port {};

private:
    std::thread m_thread;
};

// The Russian text of an error answer: there must be one.
inline std::string error_text(const Reply& reply)
{
    // A caller may ignore the returned text and make the call for these checks alone.
    EXPECT_TRUE(reply.body.is_object() && reply.body.contains("error") && reply.body["error"].is_string())
        << reply.body;
    auto text = reply.body.value("error", "");
    EXPECT_FALSE(text.empty());
    return text;
}

// The whole answer as it came: for bodies that are not JSON (audio, pages).
inline httplib::Response fetch(
    const RunningService& service, const std::string& method, const std::string& path, httplib::Headers headers = {})
{
    httplib::Client client("127.0.0.1", service.port);
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = std::move(headers);
    auto result = client.send(request);
    if (!result)
        throw std::runtime_error(method + " " + path + ": " + httplib::to_string(result.error()));
    return *result;
}

// POST /upload with a multipart form, as the page publishes a file; no token sends none.
inline Reply upload(
    const RunningService& service, const std::string& token, const httplib::MultipartFormDataItems& form)
{
    httplib::Client client("127.0.0.1", service.port);
    httplib::Headers headers;
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    // httplib writes the multipart body and its boundary header itself; request() sends one plain
    // body and could not do this.
    auto result = client.Post("/upload", headers, form);
    if (!result)
        throw std::runtime_error("POST /upload: " + httplib::to_string(result.error()));
    Reply reply { result->status, Json(), result->headers };
    auto parsed = parse_json(result->body);
    if (!parsed.ok())
        ADD_FAILURE() << "POST /upload answered no JSON: «" << result->body << "»";
    else
        reply.body = std::move(parsed).value();
    return reply;
}

} // namespace kelvo::service::testing
